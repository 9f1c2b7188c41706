#pragma once
// -l auto: the level a patch writes when the user leaves it to the stream. Each video stream of
// a container is a stream of its own: an SD program beside an HD one keeps its lower level.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JobNames.h"
#include "StreamReport.h"

namespace stavrin::cli {

// The lowest level the stream's picture formats fit, and the lines that say which and why each
// lower one does not (or why none fits). Where a container's video streams differ, each gets its
// own in `streamLevelCodes`, and `levelCode` is the highest of them (for a stream the probe did
// not reach).
struct LevelChoice {
  std::optional<std::int32_t> levelCode;
  std::map<StreamKey, std::int32_t> streamLevelCodes;
  std::vector<std::string> lines;
};

LevelChoice ChooseLevel(const StreamReport& probe, const JobNames& names, std::int32_t profileCode);

}  // namespace stavrin::cli
