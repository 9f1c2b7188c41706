#pragma once
// What an HEVC video parameter set says of the stream as a whole: its profile_tier_level(), the
// DPB of its highest sub-layer, and the timing and HRD a stream may give here rather than in its
// SPS's VUI.

#include <cstdint>
#include <optional>
#include <span>

#include "HrdParameters.h"
#include "ProfileTierLevel.h"

namespace stavrin {

struct HevcVpsFields {
  HevcProfileTierLevel ptl;  // its offsets those in the escaped VPS
  std::uint32_t vpsId = 0;
  unsigned maxSubLayersMinus1 = 0;
  // Of the highest sub-layer.
  std::uint32_t maxDecPicBufferingMinus1 = 0;
  std::uint32_t maxNumReorderPics = 0;
  std::uint32_t maxLatencyIncreasePlus1 = 0;
  std::optional<HevcTiming> timing;
  // Of the first hrd_parameters(), when it is for layer set 0 (the base layer, all sub-layers).
  std::optional<HevcHrd> nalHrd;
  std::optional<HevcHrd> vclHrd;
};

// The fields of the VPS `nal` (2-byte header first, escaped). None when it is not a VPS, ends
// early, or a value lies outside the range the syntax allows.
std::optional<HevcVpsFields> ReadHevcVpsFields(std::span<const std::uint8_t> nal);

}  // namespace stavrin
