#pragma once
// What a copy of a stream's profile_and_level_indication says, whatever container holds it: the
// whole indication, or (in some codec configurations) the profile alone.

#include <cstdint>

#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {

// What a copy holds: the whole profile_and_level_indication, or the profile alone.
enum class CopyHolds : std::uint8_t { kProfileAndLevel, kProfile };

// What a copy that holds `holds` says of a stream that declares `indication`: the indication, or
// for a copy of the profile alone its profile's bits (0x10-0x50, and 0x80 for the 4:2:2 profile,
// the one escaped profile such a copy can name; any other escaped value stays whole, which no
// profile-only copy says).
constexpr std::uint8_t CopyValue(CopyHolds holds, std::uint8_t indication) {
  if (holds == CopyHolds::kProfileAndLevel) {
    return indication;
  }
  if ((indication & 0x80) == 0) {
    return ProfileBitsOf(indication);
  }
  return indication == 0x80 || indication == 0x82 || indication == 0x85 ? 0x80 : indication;
}

}  // namespace stavrin
