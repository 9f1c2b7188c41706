/*
 * Lists the video streams a patch would read and checks the command line's profile and level words
 * against each stream's codec. VideoStreamsOf gives one entry for a bare stream, or one entry per
 * container stream that is both scannable and selected. LevelWordsMisfit walks that list and
 * returns the message for the first stream the words do not fit.
 */
#include "LevelWords.h"

#include <utility>
#include <vector>

#include "TextFormat.h"

namespace stavrin::cli {
std::vector<VideoStream> VideoStreamsOf(const StreamReport& probe) {
  std::vector<VideoStream> streams;
  if (!probe.container) {
    // A bare stream: the report's own survey, with empty rates.
    streams.push_back({"the stream", probe.codec, &probe.survey, {}});
    return streams;
  }
  for (const auto& [key, stream] : probe.container->streams) {
    if (stream.Scannable() && stream.selected) {
      const auto survey = probe.videoSurveys.find(key);
      // The survey is null when the probe's videoSurveys has no entry for this key.
      streams.push_back({StreamKeyLabel(key, probe.format), stream.coding.codec,
                         survey == probe.videoSurveys.end() ? nullptr : &survey->second,
                         stream.rates});
    }
  }
  return streams;
}

std::optional<std::string> LevelWordsMisfit(const CommandLine& commandLine,
                                            const StreamReport& probe) {
  // True when any MPEG-2 word was given: a profile, an MPEG-2 level or --code.
  const bool mpeg2Words = commandLine.profileCode || commandLine.levelCode || commandLine.code;
  for (const auto& [label, codec, survey, rates] : VideoStreamsOf(probe)) {
    const std::string is = label + " is " + std::string(CodecName(codec));
    if (codec == Codec::kHevc) {
      if (commandLine.profileCode || commandLine.code) {
        return std::string(commandLine.code ? "--code" : "-p") + " names an MPEG-2 profile, and " +
               is + ", whose profile stavrin keeps: give its level alone, -l 4.1";
      }
      if (commandLine.levelCode) {
        return "-l names an MPEG-2 level, and " + is + ": give an HEVC level, -l 4.1";
      }
      // A level parsed as H.264 but not as HEVC is refused here, along with the list of HEVC
      // levels.
      if (commandLine.h264Level && !commandLine.hevcLevel) {
        return "-l names a level HEVC does not have, and " + is +
               ": give one of 1, 2, 2.1, 3, 3.1, 4, 4.1, 5, 5.1, 5.2, 6, 6.1, 6.2";
      }
      // HEVC and H.264 streams need a level or -l auto; MPEG-2 streams may take none.
      if (!commandLine.hevcLevel && !commandLine.levelAuto) {
        return is + ": give a level: -l 4.1 or -l auto";
      }
    } else if (codec == Codec::kH264) {
      if (commandLine.profileCode || commandLine.code) {
        return std::string(commandLine.code ? "--code" : "-p") + " names an MPEG-2 profile, and " +
               is + ", whose profile stavrin keeps: give its level alone, -l 4.1";
      }
      if (commandLine.levelCode) {
        return "-l names an MPEG-2 level, and " + is + ": give an H.264 level, -l 4.1";
      }
      if (!commandLine.h264Level && !commandLine.levelAuto) {
        return is + ": give a level: -l 4.1 or -l auto";
      }
    } else if (codec == Codec::kMpeg2Video || codec == Codec::kMpeg1Video) {
      // For MPEG-2 or MPEG-1 video, an H.264 level is refused only when no MPEG-2 word came with
      // it.
      if (commandLine.h264Level && !mpeg2Words) {
        return "-l names an H.264 level, and " + is +
               ": give an MPEG-2 level, -l main or -l high (or none, for Main@Main)";
      }
    }
  }
  // Also reached when the probe lists no video stream at all.
  return std::nullopt;
}

}  // namespace stavrin::cli
