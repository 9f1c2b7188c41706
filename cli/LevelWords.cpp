#include "LevelWords.h"

#include <utility>
#include <vector>

#include "TextFormat.h"

namespace stavrin::cli {
namespace {

// The video streams a patch would read, each with its label: "track 1", "stream 0xE0".
std::vector<std::pair<std::string, Codec>> VideoStreams(const StreamReport& probe) {
  std::vector<std::pair<std::string, Codec>> streams;
  if (!probe.container) {
    streams.emplace_back("the stream", probe.codec);
    return streams;
  }
  for (const auto& [key, stream] : probe.container->streams) {
    if (stream.Scannable() && stream.selected) {
      streams.emplace_back(StreamKeyLabel(key, probe.format), stream.coding.codec);
    }
  }
  return streams;
}

}  // namespace

std::optional<std::string> LevelWordsMisfit(const CommandLine& commandLine,
                                            const StreamReport& probe) {
  const bool mpeg2Words = commandLine.profileCode || commandLine.levelCode || commandLine.code;
  for (const auto& [label, codec] : VideoStreams(probe)) {
    const std::string is = label + " is " + std::string(CodecName(codec));
    if (codec == Codec::kH264) {
      if (commandLine.profileCode || commandLine.code) {
        return std::string(commandLine.code ? "--code" : "-p") + " names an MPEG-2 profile, and " +
               is + ", whose profile stavrin keeps: give its level alone, -l 4.1";
      }
      if (commandLine.levelCode) {
        return "-l names an MPEG-2 level, and " + is + ": give an H.264 level, -l 4.1";
      }
      if (commandLine.levelAuto) {
        return is + ", and -l auto chooses MPEG-2 levels only: give a level, -l 4.1";
      }
      if (!commandLine.h264Level) {
        return is + ": give a level: -l 4.1 or -l auto";
      }
    } else if (codec == Codec::kMpeg2Video || codec == Codec::kMpeg1Video) {
      if (commandLine.h264Level && !mpeg2Words) {
        return "-l names an H.264 level, and " + is +
               ": give an MPEG-2 level, -l main or -l high (or none, for Main@Main)";
      }
    }
  }
  return std::nullopt;
}

}  // namespace stavrin::cli
