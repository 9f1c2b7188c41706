/*
 * Turns the SPS fields a survey gathered for each H.264 stream into words and decisions: the needs
 * lines for --info, the exceeded limits for --check, the level -l auto picks and the plan a patch
 * follows. Each public function walks survey.parameterSetFields(), one entry per indication and
 * SPS, and measures the SPS against a level through CheckLevel or LowestLevelThatFits, with the
 * container's rates standing in for what the SPS leaves out. PlanH264 ties them together: it keeps
 * only the H.264 streams, lets H264AutoLevel choose for -l auto, then runs GuardH264 on each
 * stream. Nothing is printed here; every result is returned as strings.
 */
#include "H264Guard.h"

#include <cstdio>

#include "LevelWords.h"
#include "TextFormat.h"
#include "format/h264/LevelNeeds.h"

namespace stavrin::cli {
namespace {

// Names each limit as it is printed before its figures; "?" is returned only for a value the
// switch does not list.
std::string LimitText(H264Limit limit) {
  switch (limit) {
    case H264Limit::kFrameSize:
      return "frame size (macroblocks)";
    case H264Limit::kWidth:
      return "width (macroblocks)";
    case H264Limit::kHeight:
      return "height (macroblocks)";
    case H264Limit::kMacroblockRate:
      return "macroblock rate (per second)";
    case H264Limit::kNalBitRate:
      return "NAL HRD bit rate (bit/s)";
    case H264Limit::kNalCpbSize:
      return "NAL HRD CPB size (bits)";
    case H264Limit::kVclBitRate:
      return "VCL HRD bit rate (bit/s)";
    case H264Limit::kVclCpbSize:
      return "VCL HRD CPB size (bits)";
    case H264Limit::kContainerBitRate:
      return "peak bit rate (bit/s)";
    case H264Limit::kDpbFrames:
      return "DPB (frames)";
    case H264Limit::kFrameMbsOnly:
      return "field coding";
    case H264Limit::kDirect8x8:
      return "direct_8x8_inference_flag 0";
  }
  return "?";
}

// Each limit of `level` the SPS exceeds: "frame size (macroblocks) 3,600, level 3 allows 1,620".
std::vector<std::string> Exceeded(const H264SpsFields& sps, const StreamRates& rates,
                                  const H264Level& level) {
  std::vector<std::string> exceeded;
  // Only findings whose Exceeds() holds become text, so limits CheckLevel could not judge are left
  // out of these lines.
  for (const H264LevelFinding& finding : CheckLevel(sps, level, rates).findings) {
    if (finding.Exceeds()) {
      exceeded.push_back(LimitText(finding.limit) + " " + GroupDigits(finding.needed) + ", level " +
                         std::string(level.name) + " allows " + GroupDigits(finding.allowed));
    }
  }
  return exceeded;
}

// Frames per second to three places at most: 25, 29.97.
std::string FramesPerSecondText(double rate) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.3f", rate);
  std::string text = digits;
  // The "%.3f" output always holds a decimal point, which stops the strip there: 100.000 becomes
  // "100", and 0 becomes "0." and then "0".
  text.erase(text.find_last_not_of('0') + 1);  // 25.000 -> 25., 29.970 -> 29.97
  if (text.back() == '.') {
    text.pop_back();
  }
  return text + " frames/s";
}

}  // namespace

std::vector<std::string> H264NeedsLines(const StreamSurvey& survey, const StreamRates& rates) {
  std::vector<std::string> lines;
  for (const auto& [indication, sps] : survey.parameterSetFields()) {
    std::string picture = std::to_string(sps.width) + "x" + std::to_string(sps.height) + " (" +
                          GroupDigits(sps.FrameSizeMbs()) + " macroblocks" +
                          (sps.frameMbsOnly ? "" : ", fields") + ")";
    // Whence the rates the level is judged by: the SPS's own win over the container's.
    if (sps.timing) {
      // Frame rate from VUI timing is timeScale / (2 × numUnitsInTick): 60000 / (2 × 1001) gives
      // 29.97, and 50 / (2 × 1) gives 25.
      picture += ", " +
                 FramesPerSecondText(static_cast<double>(sps.timing->timeScale) /
                                     (2.0 * sps.timing->numUnitsInTick)) +
                 " (VUI timing)";
    } else if (rates.frameRate && rates.frameRate->denominator != 0) {
      // Reached only when the SPS has no VUI timing and the container states a rate whose
      // denominator is nonzero; the suffix tells whether that rate came from the most common
      // sample duration.
      picture += ", " + FramesPerSecondText(rates.frameRate->Value()) +
                 (rates.frameRateOfMostCommon ? " (container, its most common sample duration)"
                                              : " (container)");
    }
    // A NAL HRD's bit rate is shown first; the container's peak is shown only when the SPS has
    // neither a NAL nor a VCL HRD, so a VCL HRD alone adds nothing to this line.
    if (sps.nalHrd) {
      picture += ", NAL HRD " + GroupDigits(sps.nalHrd->bitRate) + " bit/s";
    } else if (!sps.vclHrd && rates.peakBitRate) {
      picture += ", peak " + GroupDigits(*rates.peakBitRate) + " bit/s (container)";
    }
    picture += ", " + std::to_string(sps.maxNumRefFrames) + " reference frames";
    if (sps.restriction) {
      picture += ", DPB " + std::to_string(sps.restriction->maxDecFrameBuffering) + " frames";
    }
    lines.push_back(picture);
    // Judged with the SPS's own profileIdc; a null result prints "none".
    const H264Level* lowest = LowestLevelThatFits(sps, rates, sps.profileIdc);
    std::string fits = "lowest level it fits: " +
                       (lowest != nullptr ? std::string(lowest->name) : std::string("none"));
    // The declared part is added only when indication.level names a level in the table; the "not
    // known" list names the limits CheckLevel could not judge.
    if (const H264Level* declared = H264LevelOfIdc(indication.level)) {
      const H264LevelCheck check = CheckLevel(sps, *declared, rates);
      fits += "; declared " + std::string(declared->name) + ": " +
              (check.Fits() ? std::string("fits") : std::string("exceeds it"));
      if (!check.unknown.empty()) {
        fits += " (not known: ";
        for (std::size_t i = 0; i < check.unknown.size(); ++i) {
          fits += (i > 0 ? ", " : "") + LimitText(check.unknown[i]);
        }
        fits += ")";
      }
    }
    lines.push_back(fits);
  }
  return lines;
}

// SPSs whose declared level is not in the table are skipped, and an SPS gives one line only when
// at least one limit is exceeded.
std::vector<std::string> H264DeclaredExceeded(const StreamSurvey& survey,
                                              const StreamRates& rates) {
  std::vector<std::string> found;
  for (const auto& [indication, sps] : survey.parameterSetFields()) {
    const H264Level* declared = H264LevelOfIdc(indication.level);
    if (declared == nullptr) {
      continue;
    }
    const std::vector<std::string> exceeded = Exceeded(sps, rates, *declared);
    if (!exceeded.empty()) {
      found.push_back("an SPS declares level " + std::string(declared->name) + " and needs more (" +
                      Joined(exceeded, "; ") + ")");
    }
  }
  return found;
}

const H264Level* H264AutoLevel(const StreamSurvey& survey, const StreamRates& rates,
                               std::string& why) {
  // An empty survey cannot be judged, so this returns null instead of choosing some level.
  if (survey.parameterSetFields().empty()) {
    why = "no SPS could be read to choose a level from";
    return nullptr;
  }
  const H264Level* chosen = nullptr;
  for (const auto& [indication, sps] : survey.parameterSetFields()) {
    const H264Level* lowest = LowestLevelThatFits(sps, rates, sps.profileIdc);
    if (lowest == nullptr) {
      why = "no level fits its SPS (" + std::to_string(sps.width) + "x" +
            std::to_string(sps.height) + ")";
      return nullptr;
    }
    // The result is the highest of the per-SPS lowest levels, so that every SPS fits it: if one
    // SPS fits 3 and another only 3.1, then 3.1 is chosen. A single SPS that fits no level fails
    // the whole stream.
    if (chosen == nullptr || lowest > chosen) {  // the table is in order
      chosen = lowest;
    }
  }
  return chosen;
}

// Exceeded limits are gathered from every SPS; the reorder refusal keeps the first SPS that
// triggers it and needs that SPS's declared level to be in the table.
H264Guard GuardH264(const StreamSurvey& survey, const StreamRates& rates, const H264Level& target) {
  H264Guard guard;
  for (const auto& [indication, sps] : survey.parameterSetFields()) {
    const std::vector<std::string> exceeded = Exceeded(sps, rates, target);
    guard.exceeded.insert(guard.exceeded.end(), exceeded.begin(), exceeded.end());
    const H264Level* declared = H264LevelOfIdc(indication.level);
    if (declared != nullptr && !guard.reorder && ReorderChangesAtLevel(sps, *declared, target)) {
      guard.reorder =
          "its SPS has no bitstream_restriction, so a decoder holds as many frames as the level "
          "allows before it outputs one: " +
          std::to_string(H264MaxDpbFrames(*declared, sps.FrameSizeMbs())) + " at " +
          std::string(declared->name) + ", " +
          std::to_string(H264MaxDpbFrames(target, sps.FrameSizeMbs())) + " at " +
          std::string(target.name) +
          ", and the frames would come out in another order (--force-level relabels it anyway)";
    }
  }
  return guard;
}

// levelIdc starts from the level the command line gives; with no H.264 stream the plan returns
// that level and adds no lines.
H264Plan PlanH264(const CommandLine& commandLine, const StreamReport& probe,
                  const std::string& shown) {
  H264Plan plan;
  plan.levelIdc = commandLine.h264Level;
  std::vector<VideoStream> streams = VideoStreamsOf(probe);
  std::erase_if(streams, [](const VideoStream& s) { return s.codec != Codec::kH264; });
  if (streams.empty()) {
    return plan;
  }
  if (commandLine.levelAuto) {
    const H264Level* chosen = nullptr;
    for (const VideoStream& stream : streams) {
      // This default stays as the reason for a stream that has no survey, since H264AutoLevel is
      // not called for it.
      std::string why = "none of its bytes were read";
      const H264Level* lowest =
          stream.survey != nullptr ? H264AutoLevel(*stream.survey, stream.rates, why) : nullptr;
      if (lowest == nullptr) {
        plan.failure = shown + ": -l auto cannot choose a level for " + stream.label + ": " + why;
        return plan;
      }
      // Across streams, as within one, the higher level wins, so every stream fits the level
      // chosen.
      chosen = chosen == nullptr || lowest > chosen ? lowest : chosen;
    }
    plan.levelIdc = chosen->levelIdc;
    plan.lines.push_back(shown + ": level " + std::string(chosen->name) +
                         " chosen, the lowest its SPSs fit");
  }
  // With no level, or an idc that is not in the table, there is nothing to guard against, and the
  // plan keeps only its levelIdc and any lines already added.
  const H264Level* target = plan.levelIdc ? H264LevelOfIdc(*plan.levelIdc) : nullptr;
  if (target == nullptr) {
    return plan;
  }
  for (const VideoStream& stream : streams) {
    // A stream whose bytes were not surveyed is neither warned about nor refused.
    if (stream.survey == nullptr) {
      continue;
    }
    const H264Guard guard = GuardH264(*stream.survey, stream.rates, *target);
    // The first stream refused ends the plan; warnings from earlier streams stay in plan.lines
    // next to the failure.
    if (guard.reorder && !commandLine.forceLevel) {
      plan.failure = shown + ": " + stream.label + " is not relabelled to " +
                     std::string(target->name) + ": " + *guard.reorder;
      return plan;
    }
    // A stream that exceeds the target only gets a warning; the wording depends on --dry-run.
    if (!guard.exceeded.empty()) {
      plan.lines.push_back(
          "warning: " + shown + ": " + stream.label + " needs more than level " +
          std::string(target->name) + " allows (" + Joined(guard.exceeded, "; ") +
          (commandLine.dryRun ? "); would relabel anyway" : "); relabelling anyway"));
    }
  }
  return plan;
}

}  // namespace stavrin::cli
