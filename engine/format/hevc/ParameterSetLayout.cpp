/*
 * Turns a VPS's or SPS's parsed profile_tier_level into an Indication, storing the tier as 1 for
 * High and 0 for Main.
 */
#include "ParameterSetLayout.h"

namespace stavrin {

Indication HevcIndication(std::uint8_t profileIdc, bool highTier, std::uint8_t levelIdc) {
  return {Codec::kHevc, profileIdc, levelIdc, static_cast<std::uint8_t>(highTier ? 1 : 0)};
}

std::optional<Indication> ReadHevcIndication(std::span<const std::uint8_t> nal) {
  const std::optional<HevcProfileTierLevel> ptl = ReadParameterSetPtl(nal);
  if (!ptl) {
    return std::nullopt;
  }
  return HevcIndication(ptl->profile.idc, ptl->tier == HevcTier::kHigh, ptl->levelIdc);
}

}  // namespace stavrin
