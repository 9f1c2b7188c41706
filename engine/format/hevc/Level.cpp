/*
 * Holds the level limits as one constant table and finds rows in it by general_level_idc or by
 * name. Every pointer handed out points into that table, so it stays valid for the whole run and
 * is never freed.
 */
#include "Level.h"

#include <array>

namespace stavrin {

namespace {

// Tables A.8 and A.9, in the order of the levels.
// clang-format off
constexpr std::array<HevcLevel, 13> kLevels = {{
    // name idc  MaxLumaPs  MaxCPB Main/High  Slices Rows Cols   MaxLumaSr  MaxBR Main/High  MinCrBase
    {"1",    30,    36864,    350,      0,    16,  1,  1,     552960,    128,      0, 2, 2},
    {"2",    60,   122880,   1500,      0,    16,  1,  1,    3686400,   1500,      0, 2, 2},
    {"2.1",  63,   245760,   3000,      0,    20,  1,  1,    7372800,   3000,      0, 2, 2},
    {"3",    90,   552960,   6000,      0,    30,  2,  2,   16588800,   6000,      0, 2, 2},
    {"3.1",  93,   983040,  10000,      0,    40,  3,  3,   33177600,  10000,      0, 2, 2},
    {"4",   120,  2228224,  12000,  30000,    75,  5,  5,   66846720,  12000,  30000, 4, 4},
    {"4.1", 123,  2228224,  20000,  50000,    75,  5,  5,  133693440,  20000,  50000, 4, 4},
    {"5",   150,  8912896,  25000, 100000,   200, 11, 10,  267386880,  25000, 100000, 6, 4},
    {"5.1", 153,  8912896,  40000, 160000,   200, 11, 10,  534773760,  40000, 160000, 8, 4},
    {"5.2", 156,  8912896,  60000, 240000,   200, 11, 10, 1069547520,  60000, 240000, 8, 4},
    {"6",   180, 35651584,  60000, 240000,   600, 22, 20, 1069547520,  60000, 240000, 8, 4},
    {"6.1", 183, 35651584, 120000, 480000,   600, 22, 20, 2139095040, 120000, 480000, 8, 4},
    {"6.2", 186, 35651584, 240000, 800000,   600, 22, 20, 4278190080, 240000, 800000, 6, 4},
}};
// clang-format on

}  // namespace

// The span views the static table, so callers may keep it. LowestLevelThatFits walks it in this
// order and stops at the first level that fits.
std::span<const HevcLevel> HevcLevels() {
  return kLevels;
}

const HevcLevel* HevcLevelOfIdc(std::uint8_t levelIdc) {
  // A linear scan over all 13 rows; an idc that no row carries, such as 255 or 0, yields nullptr.
  for (const HevcLevel& level : kLevels) {
    if (level.levelIdc == levelIdc) {
      return &level;
    }
  }
  return nullptr;
}

const HevcLevel* HevcLevelNamed(std::string_view text) {
  // Only a three-character name ending in ".0" is trimmed. "4.0" becomes "4", while "4.00" stays
  // as given and then matches no row.
  if (text.size() == 3 && text.ends_with(".0")) {
    text.remove_suffix(2);  // "4.0" is level 4
  }
  // Names compare exactly, so " 4" or "4.1 " find nothing.
  for (const HevcLevel& level : kLevels) {
    if (level.name == text) {
      return &level;
    }
  }
  return nullptr;
}

}  // namespace stavrin
