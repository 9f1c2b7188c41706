#pragma once
// What the report warns of in a scanned stream: is it an elementary stream at all, what of it
// could not be read or judged, and what a patch would refuse.

#include <string>
#include <vector>

#include "StreamReport.h"

namespace stavrin::cli {

// Plain warnings: not an elementary stream, no sequence header, a truncated extension, formats
// that could not be judged.
std::vector<std::string> StreamWarnings(const StreamReport& report);
// Those of them that concern the container: a refusal, scrambled packets, continuity breaks.
std::vector<std::string> ContainerWarnings(const StreamReport& report);

}  // namespace stavrin::cli
