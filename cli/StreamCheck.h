#pragma once
// Judgements on a scanned stream: does it fit a profile and a level, and is it an elementary
// stream at all. Shared by the report and by the warning given before a patch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StreamReport.h"
#include "format/Conformance.h"

namespace stavrin::cli {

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
};

StreamChecks CheckStream(const StreamReport& report, std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode);

// Plain warnings: not an elementary stream, no sequence header, a truncated extension, formats
// that could not be judged.
std::vector<std::string> StreamWarnings(const StreamReport& report);
// Those of them that concern the container: a refusal, scrambled packets, continuity breaks.
std::vector<std::string> ContainerWarnings(const StreamReport& report);

// Before a patch: each way in which the chosen profile and level are below what the stream
// needs, as "Main level: 1920x1080 > 720x576" and the like, and whether the standard defines
// the pair at all.
std::vector<std::string> BelowStreamNeeds(const StreamReport& report, std::int32_t profileCode,
                                          std::int32_t levelCode);

}  // namespace stavrin::cli
