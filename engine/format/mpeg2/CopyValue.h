#pragma once
// MPEG-2's indication as a profile_and_level_indication byte, and what a copy of the profile
// alone says of it, whatever container holds the copy.

#include <cstdint>

#include "format/Indication.h"
#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {

// The indication of a profile_and_level_indication byte, and back.
constexpr Indication Mpeg2Indication(std::uint8_t profileAndLevel) {
  return {Codec::kMpeg2Video, static_cast<std::uint8_t>(ProfileCodeOf(profileAndLevel)),
          static_cast<std::uint8_t>(LevelCodeOf(profileAndLevel)), 0};
}
constexpr std::uint8_t ProfileAndLevelByte(const Indication& indication) {
  return ProfileAndLevelIndication(indication.profile, indication.level);
}

// What a copy of the profile alone says of the 4:2:2 profile (0x80).
constexpr Indication k422ProfileCopy = {Codec::kMpeg2Video, 0x8, 0x0, 0};

// What a copy that holds `holds` says of a stream that declares `indication`: the indication, or
// for a copy of the profile alone its profile's bits (0x10-0x50, and 0x80 for the 4:2:2 profile,
// the one escaped profile such a copy can name; any other escaped value stays whole, which no
// profile-only copy says).
constexpr std::uint8_t Mpeg2CopyValue(CopyHolds holds, std::uint8_t indication) {
  if (holds != CopyHolds::kProfile) {
    return indication;
  }
  if ((indication & 0x80) == 0) {
    return ProfileBitsOf(indication);
  }
  return indication == 0x80 || indication == 0x82 || indication == 0x85 ? 0x80 : indication;
}

}  // namespace stavrin
