#pragma once
// What an H.264 stream needs of a level, judged from the fields of its SPSs (no decoding): the
// lines --info gives, the level -l auto chooses, and what a relabel to a lower level breaks. One
// case refuses a relabel: an SPS without bitstream_restriction, where a decoder sizes its reorder
// buffer from the level, and the new level holds fewer frames of its size than the old.

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StreamReport.h"
#include "format/StreamRates.h"
#include "format/h264/Level.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin::cli {

// Each takes `rates`, what the container's index states of the stream, for an SPS that states
// no frame rate (VUI timing) or bit rate (an HRD) itself.

// For --info: each distinct SPS's picture, frame rate (and whence), HRD and DPB, the lowest level
// it fits and how it fares at the level it declares.
std::vector<std::string> H264NeedsLines(const StreamSurvey& survey, const StreamRates& rates);

// For --check: each SPS that exceeds the level it declares, with the limits it exceeds.
std::vector<std::string> H264DeclaredExceeded(const StreamSurvey& survey, const StreamRates& rates);

// -l auto: the lowest level every SPS of the stream fits; none when an SPS could not be read or
// no level fits (`why` says which).
const H264Level* H264AutoLevel(const StreamSurvey& survey, const StreamRates& rates,
                               std::string& why);

// A relabel to `target`: a warning for each limit an SPS exceeds there, and the refusal when a
// decoder would output the frames in another order.
struct H264Guard {
  std::vector<std::string> exceeded;
  std::optional<std::string> reorder;
};
H264Guard GuardH264(const StreamSurvey& survey, const StreamRates& rates, const H264Level& target);

// What a patch of the H.264 streams of `probe` (the file read before it) writes: -l auto's choice
// or the level given, the lines to say (the choice, each limit exceeded) and, when the guard
// refuses or no level can be chosen, why the file fails.
struct H264Plan {
  std::optional<std::uint8_t> levelIdc;
  std::vector<std::string> lines;
  std::optional<std::string> failure;
};
H264Plan PlanH264(const CommandLine& commandLine, const StreamReport& probe,
                  const std::string& shown);

}  // namespace stavrin::cli
