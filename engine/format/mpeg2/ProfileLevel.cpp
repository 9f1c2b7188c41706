/*
 * Decodes a profile_and_level_indication byte against the tables of ProfileLevel.h and looks up
 * profile and level entries by code. An unescaped byte splits into a profile code and a level code
 * looked up separately; an escaped byte is matched whole against kEscapedIndications. A pair whose
 * halves are both known is then marked defined only if kProfileLevelBounds lists the byte.
 */
#include "format/mpeg2/ProfileLevel.h"

namespace stavrin {
namespace {

// Decoding also knows High-P (code 2), a level no patch writes; FindPatchLevel alone would leave
// it reserved.
const LevelEntry* FindLevel(std::int32_t levelCode) {
  if (levelCode == kLevelHighP.code) {
    return &kLevelHighP;
  }
  return FindPatchLevel(levelCode);
}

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
  decoded.escape = (indication & kEscapeBit) != 0;
  if (decoded.escape) {
    // An escaped byte is looked up whole, because its low half is not read as a plain level code:
    // 0x85 gives the 4:2:2 profile at Main level.
    for (const EscapedIndication& value : kEscapedIndications) {
      if (value.indication == indication) {
        decoded.profile = value.profile;
        decoded.level = FindLevel(value.levelCode);
      }
    }
  } else {
    decoded.profile = FindPatchProfile(ProfileCodeOf(indication));
    decoded.level = FindLevel(LevelCodeOf(indication));
  }
  // When either half is reserved, the definition stays kUnknown and limits stays null.
  if (decoded.profile == nullptr || decoded.level == nullptr) {
    return decoded;  // kUnknown
  }
  decoded.definition = ProfileAndLevel::Definition::kNotDefined;
  // The definition becomes kDefined only when the bounds table lists this exact byte: 0x58
  // (Simple@Main) is defined, while 0x54 (Simple@High) stays kNotDefined.
  for (const ProfileLevelBounds& bounds : kProfileLevelBounds) {
    if (bounds.indication == indication) {
      decoded.definition = ProfileAndLevel::Definition::kDefined;
      decoded.limits = &bounds.limits;
    }
  }
  return decoded;
}

bool IsReservedIndication(std::uint8_t indication) {
  const ProfileAndLevel decoded = DecodeProfileAndLevel(indication);
  return decoded.profile == nullptr || decoded.level == nullptr;
}

}  // namespace stavrin
