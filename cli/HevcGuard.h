#pragma once
// What an HEVC stream needs of a level, judged from the fields of its SPSs (no decoding): the
// lines --info gives, the level -l auto chooses, what a relabel to a lower level breaks, and the
// one case that refuses: a High tier stream relabelled to a level that has no High tier.

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StreamReport.h"
#include "format/hevc/Level.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin::cli {

// For --info: each distinct SPS's picture, the lowest level it fits in its tier and how it fares
// at the level it declares.
// Each takes `rates`, what the container's index states of the stream, for an SPS without them.
std::vector<std::string> HevcNeedsLines(const StreamSurvey& survey, const StreamRates& rates);

// For --check: each SPS that exceeds the level it declares, with the limits it exceeds.
std::vector<std::string> HevcDeclaredExceeded(const StreamSurvey& survey, const StreamRates& rates);

// What a patch of the HEVC streams of `probe` writes: -l auto's choice or the level given, the
// lines to say, and why the file fails where it does.
struct HevcPlan {
  std::optional<std::uint8_t> levelIdc;
  std::vector<std::string> lines;
  std::optional<std::string> failure;
};
HevcPlan PlanHevc(const CommandLine& commandLine, const StreamReport& probe,
                  const std::string& shown);

}  // namespace stavrin::cli
