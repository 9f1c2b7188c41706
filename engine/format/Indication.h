#pragma once
// What a stream declares of itself, or what a container's copy of it says: its codec's profile
// and level and, where the codec has them, flags beside them. Copies carry one; each codec
// reads, writes and words its own, and everything between compares them whole.

#include <compare>
#include <cstdint>

#include "Codec.h"

namespace stavrin {

struct Indication {
  Codec codec = Codec::kMpeg2Video;
  // MPEG-2: the two halves of profile_and_level_indication, the escape bit with the profile.
  std::uint8_t profile = 0;
  std::uint8_t level = 0;
  std::uint8_t flags = 0;  // none for MPEG-2

  auto operator<=>(const Indication&) const = default;
};

// What a copy holds: the whole indication, the profile alone, or the profile and level without
// the flags beside them (an H.264 copy that keeps no constraint flags).
enum class CopyHolds : std::uint8_t { kProfileAndLevel, kProfile, kProfileAndLevelWithoutFlags };

// What a copy that holds `holds` says of a stream that declares `declared`: the same, or for a
// copy of the profile alone, what the codec's copies of the profile say of it.
Indication CopyValue(CopyHolds holds, const Indication& declared);

}  // namespace stavrin
