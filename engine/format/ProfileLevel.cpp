/*
 * Decodes an MPEG-2 profile_and_level_indication byte into profile and level table entries, and
 * names profile and level codes for display. A byte without the escape bit splits into a 3-bit
 * profile code and a 4-bit level code. A byte with it is looked up whole in a short list of
 * escaped values. A pair that decodes is then defined or not according to whether the whole byte
 * has an entry in kProfileLevelBounds.
 */
#include "format/ProfileLevel.h"

namespace stavrin {
namespace {

// The top bit of the byte; when it is set, the other seven bits are not split into profile and
// level fields.
constexpr std::uint8_t kEscapeBit = 0x80;

// Checks kLevelHighP before the patch levels; nullptr for a code neither has.
const LevelEntry* FindLevel(std::int32_t levelCode) {
  if (levelCode == kLevelHighP.code) {
    return &kLevelHighP;
  }
  return FindPatchLevel(levelCode);
}

// The escaped values (Table 8-3 and the amendments that brought the 4:2:2 and multi-view
// profiles); every other escaped value is reserved.
struct EscapedValue {
  std::uint8_t indication;
  const ProfileEntry* profile;
  std::int32_t levelCode;
};
constexpr std::array<EscapedValue, 6> kEscapedValues{{
    {0x82, &kProfile422, kLevelHigh},
    {0x85, &kProfile422, kLevelMain},
    {0x8A, &kProfileMultiView, kLevelHigh},
    {0x8B, &kProfileMultiView, kLevelHigh1440},
    {0x8D, &kProfileMultiView, kLevelMain},
    {0x8E, &kProfileMultiView, kLevelLow},
}};

}  // namespace

const ProfileEntry* FindPatchProfile(std::int32_t profileCode) {
  for (const ProfileEntry& profile : kPatchProfiles) {
    if (profile.code == profileCode) {
      return &profile;
    }
  }
  return nullptr;
}

const LevelEntry* FindPatchLevel(std::int32_t levelCode) {
  for (const LevelEntry& level : kPatchLevels) {
    if (level.code == levelCode) {
      return &level;
    }
  }
  return nullptr;
}

const char* ProfileCodeName(std::int32_t profileCode) {
  const ProfileEntry* profile = FindPatchProfile(profileCode);
  return profile ? profile->displayName : "reserved";
}

const char* LevelCodeName(std::int32_t levelCode) {
  const LevelEntry* level = FindLevel(levelCode);
  return level ? level->displayName : "reserved";
}

ProfileAndLevel DecodeProfileAndLevel(std::uint8_t indication) {
  ProfileAndLevel decoded;
  // Example: 0x48 has no escape bit, so its profile code is (0x48 >> 4) & 0x7 = 4 and its level
  // code 0x48 & 0xF = 8.
  decoded.escape = (indication & kEscapeBit) != 0;
  if (decoded.escape) {
    // The loop does not break, so a later match would win; the listed values differ, so at most
    // one matches. An escaped byte not in the list leaves profile and level null.
    for (const EscapedValue& value : kEscapedValues) {
      if (value.indication == indication) {
        decoded.profile = value.profile;
        decoded.level = FindLevel(value.levelCode);
      }
    }
  } else {
    decoded.profile = FindPatchProfile((indication >> 4) & 0x7);
    decoded.level = FindLevel(indication & 0xF);
  }
  // The definition stays at its default when either half is unknown, and also for the High P
  // level, which no bounds entry is consulted for.
  if (decoded.profile == nullptr || decoded.level == nullptr || decoded.level == &kLevelHighP) {
    return decoded;  // kUnknown
  }
  decoded.definition = ProfileAndLevel::Definition::kNotDefined;
  // limits points into the static bounds table, so it stays valid after the call.
  for (const ProfileLevelBounds& bounds : kProfileLevelBounds) {
    if (bounds.indication == indication) {
      decoded.definition = ProfileAndLevel::Definition::kDefined;
      decoded.limits = &bounds.limits;
    }
  }
  return decoded;
}

}  // namespace stavrin
