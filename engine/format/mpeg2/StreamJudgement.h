#pragma once
// The judgement of a surveyed stream against the profile and level table: each declared
// profile@level by the picture formats declared with it, and a chosen profile and level by every
// format. The report (text and JSON), the warning before a patch and -l auto all read this one
// judgement, so that they never disagree about a stream.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/mpeg2/Conformance.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin {

struct FitCheck {
  std::string name;  // the profile or level judged, e.g. "Main", "4:2:2"
  Judgement judgement;

  // nullopt: unknown (no bounds known, or no picture format).
  std::optional<bool> Fits() const;
};

// What one profile_and_level_indication declares, judged by the formats declared with it.
struct DeclaredCheck {
  std::uint8_t indication = 0;
  FitCheck profile;
  FitCheck level;
};

struct StreamChecks {
  // One for each profile_and_level_indication the sequence headers' extensions carry, in the
  // order first seen.
  std::vector<DeclaredCheck> declared;
  std::optional<FitCheck> chosenProfile;  // when a profile was chosen
  // When a level was chosen: judged at the chosen profile, or at Main, which a patch writes when
  // none is chosen.
  std::optional<FitCheck> chosenLevel;
  // The lowest level every format fits at the chosen profile (Main if none), and why each lower
  // one does not: what -l auto writes.
  LevelSearch lowestLevel;

  // Each way in which the chosen profile and level are below what the stream needs, as
  // "Main level: 1920x1080 > 720x576" and the like, and whether the standard defines the pair
  // at all. Empty when neither was chosen.
  std::vector<std::string> BelowNeeds() const;
};

StreamChecks CheckStream(std::span<const StreamSurvey::Format> formats,
                         std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode);
inline StreamChecks CheckStream(const StreamSurvey& survey, std::optional<std::int32_t> profileCode,
                                std::optional<std::int32_t> levelCode) {
  return CheckStream(survey.formats(), profileCode, levelCode);
}

}  // namespace stavrin
