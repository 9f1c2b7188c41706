#include "ProfileLevel.h"

namespace stavrin::cli {

std::map<std::string, std::int32_t> ProfileOptions() {
  std::map<std::string, std::int32_t> options;
  for (const ProfileEntry& profile : kPatchProfiles) {
    options.emplace(profile.optionName, profile.code);
  }
  return options;
}

std::map<std::string, std::int32_t> LevelOptions() {
  std::map<std::string, std::int32_t> options;
  for (const LevelEntry& level : kPatchLevels) {
    options.emplace(level.optionName, level.code);
  }
  return options;
}

}  // namespace stavrin::cli
