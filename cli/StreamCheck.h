#pragma once
// Judgements on a scanned stream: does it fit a profile and a level, and is it an elementary
// stream at all. Shared by the report and by the warning given before a patch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StreamReport.h"

namespace stavrin::cli {

struct FitCheck {
  std::string name;                   // the profile or level judged, e.g. "Main", "4:2:2"
  std::optional<bool> fits;           // nullopt: unknown (no limits, or no picture format)
  std::vector<std::string> problems;  // why it does not fit
};

struct StreamChecks {
  std::optional<FitCheck> declaredProfile;  // from the first sequence extension
  std::optional<FitCheck> declaredLevel;
  std::optional<FitCheck> chosenProfile;  // when a profile was chosen
  std::optional<FitCheck> chosenLevel;    // when a level was chosen
};

StreamChecks CheckStream(const StreamReport& report, std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode);

// Plain warnings: not an elementary stream, no sequence header, a truncated extension.
std::vector<std::string> StreamWarnings(const StreamReport& report);

// Before a patch: each way in which the chosen profile and level are below what the stream
// needs, as "Main level: 1920x1080 > 720x576" and the like.
std::vector<std::string> BelowStreamNeeds(const StreamReport& report, std::int32_t profileCode,
                                          std::int32_t levelCode);

}  // namespace stavrin::cli
