#pragma once
// Where HEVC's video and sequence parameter sets keep their levels: the profile_tier_level
// structure near each one's start, byte-aligned throughout. Offsets count the payload after the
// two-byte NAL unit header with the emulation-prevention bytes left out.

#include <cstdint>
#include <optional>
#include <span>

#include "ProfileTierLevel.h"
#include "format/Indication.h"

namespace stavrin {

// profile_tier_level begins after a VPS's id, flags, layer and sub-layer counts and 16 reserved
// bits; after an SPS's VPS id and sub-layer count.
inline constexpr std::uint8_t kVpsProfileTierLevelAt = 4;
inline constexpr std::uint8_t kSpsProfileTierLevelAt = 1;
// max_sub_layers_minus1 stands in bits 3-1 of this payload byte.
inline constexpr std::uint8_t kVpsSubLayersAt = 1;
inline constexpr std::uint8_t kSpsSubLayersAt = 0;
constexpr std::uint8_t SubLayersMinus1(std::uint8_t byte) {
  return (byte >> 1) & 0x7;
}
// An SPS of a layer above the base whose sub-layer count reads 7 takes its profile_tier_level
// from the VPS: it has none of its own.
inline constexpr std::uint8_t kMultiLayerSps = 7;

// In profile_tier_level: general_level_idc after the profile byte (space, tier, profile_idc), 4
// bytes of compatibility flags and 6 of constraint flags; then, with sub-layers, 16 bits of
// present flags (sub-layer i's profile_present_flag at bit 15 - 2i, level_present_flag at 14 - 2i)
// and for each sub-layer its 11 profile bytes and its level byte where the flags say.
inline constexpr std::uint8_t kGeneralLevelAt = 11;
inline constexpr std::uint8_t kSubLayerProfileBytes = 11;

// The indication of a profile_tier_level: general_profile_idc, general_level_idc and the tier
// (flags 1: High tier).
Indication HevcIndication(std::uint8_t profileIdc, bool highTier, std::uint8_t levelIdc);

// The indication of the VPS or SPS `nal` (its two header bytes first, escaped); none for another
// unit, one that ends before its general_level_idc, or an SPS without a profile_tier_level.
std::optional<Indication> ReadHevcIndication(std::span<const std::uint8_t> nal);

}  // namespace stavrin
