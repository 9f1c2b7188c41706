/*
 * Builds StreamChecks from the surveyed formats. Each distinct declared indication has its profile
 * and level judged against only the pictures declared with it. A chosen profile and level are
 * judged against every picture, and the lowest fitting level is searched at the chosen profile, or
 * at Main. BelowNeeds turns the chosen checks' problems into report lines.
 */
#include "format/mpeg2/StreamJudgement.h"

#include <algorithm>

namespace stavrin {
namespace {

// The picture formats; only those declared with `indication` when given.
std::vector<PictureFormat> PictureFormats(std::span<const StreamSurvey::Format> formats,
                                          std::optional<std::uint8_t> indication = std::nullopt) {
  std::vector<PictureFormat> pictures;
  for (const StreamSurvey::Format& format : formats) {
    // With no indication given, every format is kept.
    if (!indication || format.profileAndLevel == *indication) {
      pictures.push_back(format.picture);
    }
  }
  return pictures;
}

// Distinct indications in first-seen order, found by a linear search of the list built so far.
std::vector<std::uint8_t> DeclaredIndications(std::span<const StreamSurvey::Format> formats) {
  std::vector<std::uint8_t> indications;
  for (const StreamSurvey::Format& format : formats) {
    if (std::find(indications.begin(), indications.end(), format.profileAndLevel) ==
        indications.end()) {
      indications.push_back(format.profileAndLevel);
    }
  }
  return indications;
}

}  // namespace

// Only kFits counts as fitting and only kUnknown as unknown; every other verdict, kNotDefined
// included, counts as not fitting.
std::optional<bool> FitCheck::Fits() const {
  switch (judgement.verdict) {
    case Judgement::Verdict::kFits:
      return true;
    case Judgement::Verdict::kUnknown:
      return std::nullopt;
    default:
      return false;
  }
}

StreamChecks CheckStream(std::span<const StreamSurvey::Format> formats,
                         std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode) {
  StreamChecks checks;
  for (const std::uint8_t indication : DeclaredIndications(formats)) {
    const ProfileAndLevel declared = DecodeProfileAndLevel(indication);
    // Each indication is judged only by its own pictures, so a stream that switches from Main@Main
    // to Main@High is judged section by section.
    const std::vector<PictureFormat> pictures = PictureFormats(formats, indication);
    checks.declared.push_back({indication,
                               {declared.ProfileName(), JudgeProfile(declared.profile, pictures)},
                               {declared.LevelName(), JudgeLevel(indication, pictures)}});
  }
  const std::vector<PictureFormat> pictures = PictureFormats(formats);
  if (profileCode) {
    // FindPatchProfile gives nullptr for a code outside the patch table, and JudgeProfile receives
    // that nullptr.
    checks.chosenProfile = FitCheck{ProfileCodeName(*profileCode),
                                    JudgeProfile(FindPatchProfile(*profileCode), pictures)};
  }
  // A chosen level is judged as a full indication, at the chosen profile or at Main when none is
  // chosen, matching what a patch writes: level code 8 alone is judged as 0x48.
  const std::int32_t levelProfile = profileCode.value_or(kProfileMain);
  if (levelCode) {
    checks.chosenLevel =
        FitCheck{LevelCodeName(*levelCode),
                 JudgeLevel(ProfileAndLevelIndication(levelProfile, *levelCode), pictures)};
  }
  // This is filled even when no level was chosen.
  checks.lowestLevel = LowestFittingLevel(levelProfile, pictures);
  return checks;
}

std::vector<std::string> StreamChecks::BelowNeeds() const {
  std::vector<std::string> below;
  if (chosenProfile) {
    // Profile problems are taken as they are. Level problems get the level name in front, as "Main
    // level: ...", unless the verdict is kNotDefined.
    below = chosenProfile->judgement.problems;
  }
  if (chosenLevel) {
    for (const std::string& problem : chosenLevel->judgement.problems) {
      // "Simple@High is not defined by the standard" names its level already.
      below.push_back(chosenLevel->judgement.verdict == Judgement::Verdict::kNotDefined
                          ? problem
                          : chosenLevel->name + " level: " + problem);
    }
  }
  return below;
}

}  // namespace stavrin
