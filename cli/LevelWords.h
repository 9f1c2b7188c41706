#pragma once
// Whether the profile and level words of the command line say what to write for each codec a
// file holds: MPEG-2's names (-p main -l high, --code) are no H.264 level, and an H.264 level
// (-l 4.1) is no MPEG-2 one. A file they do not fit fails on its own, so a batch of both kinds is
// safe: each file is relabelled only by words meant for it.

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "StreamReport.h"

namespace stavrin::cli {

// The video streams a patch would read in `probe`, each with its label ("track 1", "the
// stream") and its codec.
struct VideoStream {
  std::string label;
  Codec codec;
  const StreamSurvey* survey;  // none when the head showed none of its bytes
  StreamRates rates;           // what the container's index states
};
std::vector<VideoStream> VideoStreamsOf(const StreamReport& probe);

// Why the words cannot relabel the video of `probe` (the file read before the patch); none when
// they fit every video stream in it.
std::optional<std::string> LevelWordsMisfit(const CommandLine& commandLine,
                                            const StreamReport& probe);

}  // namespace stavrin::cli
