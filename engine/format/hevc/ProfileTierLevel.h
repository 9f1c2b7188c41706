#pragma once
// profile_tier_level() of an HEVC VPS or SPS (ITU-T H.265, 7.3.3), and where each level_idc lies
// so it can be rewritten in place. Every field a relabel touches is byte-aligned: the general
// part is 12 bytes, the sub-layers' 2-bit present flags are padded to 16 bits, a sub-layer's
// profile is 11 bytes and its level 1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Level.h"
#include "Profile.h"

namespace stavrin {

constexpr std::uint8_t kHevcVpsType = 32;
constexpr std::uint8_t kHevcSpsType = 33;

// nal_unit_type of a NAL unit whose header begins with `firstByte`.
constexpr std::uint8_t HevcNalType(std::uint8_t firstByte) {
  return static_cast<std::uint8_t>((firstByte >> 1) & 0x3f);
}

// nuh_layer_id of the 2-byte NAL unit header `first`, `second`.
constexpr std::uint8_t HevcLayerId(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint8_t>(((first & 1) << 5) | (second >> 3));
}

// A NAL unit's bytes without its emulation-prevention bytes (each 0x03 after two zeros), and for
// each byte kept its index in the escaped unit, so a place found in one is a place in the other.
struct HevcUnescaped {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> escapedIndex;
};
HevcUnescaped UnescapeHevcNal(std::span<const std::uint8_t> escaped);

struct HevcSubLayerPtl {
  bool profilePresent = false;
  bool levelPresent = false;
  HevcProfile profile;  // when profilePresent
  HevcTier tier = HevcTier::kMain;
  std::uint8_t levelIdc = 0;       // when levelPresent
  std::size_t levelIdcOffset = 0;  // when levelPresent
};

struct HevcProfileTierLevel {
  HevcProfile profile;
  HevcTier tier = HevcTier::kMain;
  std::uint8_t levelIdc = 0;
  std::size_t levelIdcOffset = 0;          // of general_level_idc, in the bytes read
  std::vector<HevcSubLayerPtl> subLayers;  // sub-layers 0 to maxNumSubLayersMinus1 - 1
  std::size_t end = 0;                     // the offset just after the structure
};

// The profile_tier_level(1, `maxNumSubLayersMinus1`) at `offset` of the unescaped `bytes`, its
// offsets counted in `bytes`; none when it runs past their end or maxNumSubLayersMinus1 exceeds 6.
std::optional<HevcProfileTierLevel> ReadProfileTierLevel(std::span<const std::uint8_t> bytes,
                                                         std::size_t offset,
                                                         unsigned maxNumSubLayersMinus1);

// Where a parameter set's profile_tier_level() begins in its payload (the bytes after the 2-byte
// NAL unit header), and for how many sub-layers.
struct HevcPtlPlace {
  std::size_t offset = 0;
  unsigned maxNumSubLayersMinus1 = 0;
};

// A VPS: after vps_video_parameter_set_id to vps_reserved_0xffff_16bits, 4 bytes in.
std::optional<HevcPtlPlace> HevcVpsPtlPlace(std::span<const std::uint8_t> payload);

// An SPS: after its first byte. None for a layer above the base whose
// sps_ext_or_max_sub_layers_minus1 is 7, for it takes its profile, tier and level from the VPS.
std::optional<HevcPtlPlace> HevcSpsPtlPlace(std::span<const std::uint8_t> payload,
                                            std::uint8_t nuhLayerId);

// `ptl` as read from a parameter set's unescaped `payload`, its offsets moved to those in the
// escaped NAL unit of `nalSize` bytes (the 2-byte header first) the payload came from.
HevcProfileTierLevel HevcPtlInNal(HevcProfileTierLevel ptl, const HevcUnescaped& payload,
                                  std::size_t nalSize);

// A VPS or SPS opened for reading: its payload unescaped, and its profile_tier_level() read from
// it, the offsets already those of the level bytes in the escaped unit. The fields after the
// profile_tier_level begin at `ptlEnd` of the payload.
struct HevcParameterSet {
  HevcUnescaped payload;
  HevcProfileTierLevel ptl;
  unsigned maxNumSubLayersMinus1 = 0;
  std::size_t ptlEnd = 0;
};
// The escaped `nal` (header first) opened, when it is a unit of `type` (a VPS or an SPS) whose
// profile_tier_level lies whole in it.
std::optional<HevcParameterSet> OpenHevcParameterSet(std::span<const std::uint8_t> nal,
                                                     std::uint8_t type);

// The profile_tier_level() of the escaped VPS or SPS `nal` (header first), its offsets those of
// the level bytes in `nal` itself; none for another NAL unit or one too short.
std::optional<HevcProfileTierLevel> ReadParameterSetPtl(std::span<const std::uint8_t> nal);

// Whether a level byte (general_level_idc or sub_layer_level_idc) can be rewritten in its escaped
// NAL unit from `from` to `to` without adding or removing an emulation-prevention byte: both above
// 3, so no run of zeros nor a byte after 00 00 03 changes. Every level of the table is.
constexpr bool HevcLevelByteRewritable(std::uint8_t from, std::uint8_t to) {
  return from > 3 && to > 3;
}

}  // namespace stavrin
