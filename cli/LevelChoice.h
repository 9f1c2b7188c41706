#pragma once
// -l auto: the level a patch writes when the user leaves it to the stream.

#include <cstdint>
#include <optional>
#include <string>

#include "JobNames.h"
#include "StreamReport.h"

namespace stavrin::cli {

// The lowest level the stream's picture formats fit, and the line that says which and why each
// lower one does not (or why none fits).
struct LevelChoice {
  std::optional<std::int32_t> levelCode;
  std::string line;
};

LevelChoice ChooseLevel(const StreamReport& probe, const JobNames& names, std::int32_t profileCode);

}  // namespace stavrin::cli
