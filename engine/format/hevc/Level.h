#pragma once
// The levels of HEVC and the limits each sets: ITU-T H.265 (08/2021), Annex A, Table A.8 (general
// tier and level limits) and Table A.9 (tier and level limits for the video profiles), one row per
// level. general_level_idc is 30 times the level: 4.1 is 123. 255 (level 8.5) sets no limits and
// is not in the table.

#include <cstdint>
#include <span>
#include <string_view>

namespace stavrin {

// general_tier_flag: 0 Main, 1 High.
enum class HevcTier : std::uint8_t { kMain, kHigh };

struct HevcLevel {
  std::string_view name;    // "4.1"
  std::uint8_t levelIdc;    // 123
  std::uint32_t maxLumaPs;  // luma samples a picture
  // In units of the profile's CpbVclFactor or CpbNalFactor bits (1000 and 1100 for Main); High
  // tier 0 where the level has none.
  std::uint32_t maxCpbMain;
  std::uint32_t maxCpbHigh;
  std::uint16_t maxSliceSegmentsPerPicture;
  std::uint8_t maxTileRows;
  std::uint8_t maxTileCols;
  std::uint32_t maxLumaSr;  // luma samples a second
  // In units of the profile's BrVclFactor or BrNalFactor bit/s; High tier 0 where it has none.
  std::uint32_t maxBrMain;
  std::uint32_t maxBrHigh;
  std::uint8_t minCrBaseMain;
  std::uint8_t minCrBaseHigh;

  bool HasTier(HevcTier tier) const { return tier == HevcTier::kMain || maxBrHigh != 0; }
  std::uint32_t MaxCpb(HevcTier tier) const {
    return tier == HevcTier::kHigh ? maxCpbHigh : maxCpbMain;
  }
  std::uint32_t MaxBr(HevcTier tier) const {
    return tier == HevcTier::kHigh ? maxBrHigh : maxBrMain;
  }
  std::uint8_t MinCrBase(HevcTier tier) const {
    return tier == HevcTier::kHigh ? minCrBaseHigh : minCrBaseMain;
  }
};

// Every level, lowest first.
std::span<const HevcLevel> HevcLevels();

// The level `levelIdc` (general_level_idc or sub_layer_level_idc) numbers; none for a value the
// table does not have, 255 (no limits) among them.
const HevcLevel* HevcLevelOfIdc(std::uint8_t levelIdc);

// The level a name gives: "4.1", "4" or "4.0"; none for anything else. A bare number is a name,
// not a level_idc ("6" is level 6, not 6 / 30), so a level_idc goes through HevcLevelOfIdc.
const HevcLevel* HevcLevelNamed(std::string_view text);

}  // namespace stavrin
