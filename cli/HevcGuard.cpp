/*
 * Gives HEVC streams the same treatment: needs lines for --info, exceeded limits for --check, and
 * a plan for a patch with -l auto's choice. Every SPS comes from survey.hevcParameterSetFields()
 * and is judged in the tier its profile-tier-level states, with the container's rates filling in
 * what the SPS lacks. The tier itself is never reported as an exceeded limit. Instead PlanHevc
 * refuses a relabel to a level that has no High tier when a stream's parameter-set indications
 * carry nonzero flags, and it does not consult --force-level for that refusal.
 */
#include "HevcGuard.h"

#include "LevelWords.h"
#include "TextFormat.h"
#include "format/hevc/LevelNeeds.h"

namespace stavrin::cli {
namespace {

std::string LimitText(HevcLimit limit) {
  switch (limit) {
    case HevcLimit::kTier:
      return "High tier";
    case HevcLimit::kPictureSize:
      return "picture size (luma samples)";
    case HevcLimit::kWidth:
      return "width (luma samples)";
    case HevcLimit::kHeight:
      return "height (luma samples)";
    case HevcLimit::kLumaSampleRate:
      return "luma sample rate (per second)";
    case HevcLimit::kNalBitRate:
      return "NAL HRD bit rate (bit/s)";
    case HevcLimit::kNalCpbSize:
      return "NAL HRD CPB size (bits)";
    case HevcLimit::kVclBitRate:
      return "VCL HRD bit rate (bit/s)";
    case HevcLimit::kVclCpbSize:
      return "VCL HRD CPB size (bits)";
    case HevcLimit::kContainerBitRate:
      return "peak bit rate (bit/s)";
    case HevcLimit::kDpbSize:
      return "DPB (pictures)";
  }
  return "?";
}

// The tier every level check in this file uses, read from the SPS's profile-tier-level.
HevcTier TierOf(const HevcSpsFields& sps) {
  return sps.ptl.tier;
}

// Each limit of `level` the SPS exceeds, the tier aside (a relabel refuses that).
std::vector<std::string> Exceeded(const HevcSpsFields& sps, const StreamRates& rates,
                                  const HevcLevel& level) {
  std::vector<std::string> exceeded;
  for (const HevcLevelFinding& finding : CheckLevel(sps, level, TierOf(sps), rates).findings) {
    // The tier finding is dropped here, so neither --check nor the relabel warning reports it.
    if (finding.Exceeds() && finding.limit != HevcLimit::kTier) {
      exceeded.push_back(LimitText(finding.limit) + " " + GroupDigits(finding.needed) + ", level " +
                         std::string(level.name) + " allows " + GroupDigits(finding.allowed));
    }
  }
  return exceeded;
}

}  // namespace

std::vector<std::string> HevcNeedsLines(const StreamSurvey& survey, const StreamRates& rates) {
  std::vector<std::string> lines;
  for (const auto& [indication, sps] : survey.hevcParameterSetFields()) {
    // DPB is maxDecPicBufferingMinus1 + 1, so a stored 5 is printed as 6 pictures.
    std::string picture = std::to_string(sps.width) + "x" + std::to_string(sps.height) + " (" +
                          GroupDigits(sps.PictureSize()) + " luma samples), " +
                          std::to_string(sps.bitDepthLuma) + " bits, DPB " +
                          std::to_string(sps.maxDecPicBufferingMinus1 + 1) + " pictures";
    // Unlike the H.264 lines, no frame rate is shown and there is no fallback to the container's
    // peak bit rate.
    if (sps.nalHrd) {
      picture += ", NAL HRD " + GroupDigits(sps.nalHrd->bitRate) + " bit/s";
    }
    lines.push_back(picture);
    // The lowest level is searched within the SPS's own tier, and the line names that tier.
    const HevcLevel* lowest = LowestLevelThatFits(sps, rates, TierOf(sps));
    std::string fits = "lowest level it fits: " +
                       (lowest != nullptr ? std::string(lowest->name) : std::string("none")) +
                       " (" + std::string(HevcTierName(TierOf(sps))) + ")";
    // Added only when the declared idc names a level in the table.
    if (const HevcLevel* declared = HevcLevelOfIdc(indication.level)) {
      const HevcLevelCheck check = CheckLevel(sps, *declared, TierOf(sps), rates);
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

// SPSs whose declared level is not in the table are skipped.
std::vector<std::string> HevcDeclaredExceeded(const StreamSurvey& survey,
                                              const StreamRates& rates) {
  std::vector<std::string> found;
  for (const auto& [indication, sps] : survey.hevcParameterSetFields()) {
    const HevcLevel* declared = HevcLevelOfIdc(indication.level);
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

HevcPlan PlanHevc(const CommandLine& commandLine, const StreamReport& probe,
                  const std::string& shown) {
  HevcPlan plan;
  plan.levelIdc = commandLine.hevcLevel;
  std::vector<VideoStream> streams = VideoStreamsOf(probe);
  std::erase_if(streams, [](const VideoStream& s) { return s.codec != Codec::kHevc; });
  if (streams.empty()) {
    return plan;
  }
  // Without an SPS to measure, a stream cannot be given a level, so the whole file fails rather
  // than being relabelled.
  if (commandLine.levelAuto) {
    const HevcLevel* chosen = nullptr;
    for (const VideoStream& stream : streams) {
      if (stream.survey == nullptr || stream.survey->hevcParameterSetFields().empty()) {
        plan.failure = shown + ": -l auto cannot choose a level for " + stream.label +
                       ": no SPS could be read to choose a level from";
        return plan;
      }
      for (const auto& [indication, sps] : stream.survey->hevcParameterSetFields()) {
        const HevcLevel* lowest = LowestLevelThatFits(sps, stream.rates, TierOf(sps));
        if (lowest == nullptr) {
          plan.failure = shown + ": -l auto cannot choose a level for " + stream.label +
                         ": no level fits its SPS (" + std::to_string(sps.width) + "x" +
                         std::to_string(sps.height) + ")";
          return plan;
        }
        // Levels are compared by levelIdc, and the higher one is kept, so the level chosen fits
        // every SPS of every HEVC stream.
        chosen = chosen == nullptr || lowest->levelIdc > chosen->levelIdc ? lowest : chosen;
      }
    }
    // chosen is non-null here: the stream list is not empty, and any stream without an SPS has
    // already returned.
    plan.levelIdc = chosen->levelIdc;
    plan.lines.push_back(shown + ": level " + std::string(chosen->name) +
                         " chosen, the lowest its SPSs fit");
  }
  // With no level, or an idc that is not in the table, no guard runs.
  const HevcLevel* target = plan.levelIdc ? HevcLevelOfIdc(*plan.levelIdc) : nullptr;
  if (target == nullptr) {
    return plan;
  }
  for (const VideoStream& stream : streams) {
    if (stream.survey == nullptr) {
      continue;
    }
    std::vector<std::string> exceeded;
    for (const auto& [indication, sps] : stream.survey->hevcParameterSetFields()) {
      const std::vector<std::string> more = Exceeded(sps, stream.rates, *target);
      exceeded.insert(exceeded.end(), more.begin(), more.end());
    }
    // A nonzero flags value on an HEVC indication is treated as High tier, as the message says;
    // the plan fails at the first such stream whenever the target has no High tier.
    for (const auto& [indication, count] : stream.survey->parameterSets()) {
      if (indication.codec == Codec::kHevc && indication.flags != 0 &&
          !target->HasTier(HevcTier::kHigh)) {
        plan.failure = shown + ": " + stream.label + " is not relabelled to " +
                       std::string(target->name) + ": it is High tier, which level " +
                       std::string(target->name) + " does not have (High tier begins at level 4)";
        return plan;
      }
    }
    // Limits exceeded in the target tier only warn; the wording depends on --dry-run.
    if (!exceeded.empty()) {
      plan.lines.push_back(
          "warning: " + shown + ": " + stream.label + " needs more than level " +
          std::string(target->name) + " allows (" + Joined(exceeded, "; ") +
          (commandLine.dryRun ? "); would relabel anyway" : "); relabelling anyway"));
    }
  }
  return plan;
}

}  // namespace stavrin::cli
