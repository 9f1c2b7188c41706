#pragma once
// --check: what quality control asks of a file. Every copy of the indication says the same (each
// video stream's sequence extensions and the container's copies), the stream fits what it
// declares (the level's bounds and the profile's chroma formats, for every picture format), and,
// with --target, it meets what the destination takes. Each way it does not is a finding.

#include <string>
#include <vector>

#include "StreamReport.h"
#include "Targets.h"

namespace stavrin::cli {

struct Finding {
  std::string stream;  // "PID 0x100", "stream id 0xE0"; empty for the file or a bare stream
  std::string text;
  // A note: what could not be judged (a bit rate the stream does not state); the file is no
  // worse for it, and --check still passes.
  bool note = false;
};

// Findings that fail the check, notes apart.
bool AnyFailing(const std::vector<Finding>& findings);

std::vector<Finding> CheckFindings(const StreamReport& report, const Target* target);

// "clip.ts: PID 0x100: ...", "clip.ts: PID 0x100: note: ..."
std::string FindingLine(const std::string& shownPath, const Finding& finding);

}  // namespace stavrin::cli
