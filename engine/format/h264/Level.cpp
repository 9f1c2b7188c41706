/*
 * Keeps Table A-1 as an array ordered by level and answers lookups by level_idc, by name, and by
 * the way a profile writes a level. Level 1b is the special case. H264LevelDeclared reads
 * Baseline, Main and Extended's level_idc 11 with constraint_set3_flag as the table's 1b entry,
 * numbered 9. H264LevelBytesFor writes that form back. Table A-2's bit-rate factors and two Table
 * A-4 rules sit alongside.
 */
#include "Level.h"

#include <array>

namespace stavrin {

namespace {

// Table A-1, in the order of the levels.
// clang-format off
constexpr std::array<H264Level, 20> kLevels = {{
    // name idc   MaxMBPS   MaxFS MaxDpbMbs  MaxBR  MaxCPB MaxVmvR MinCR MaxMvsPer2Mb
    {"1",   10,      1485,     99,    396,     64,    175,   64, 2,  0},
    {"1b",   9,      1485,     99,    396,    128,    350,   64, 2,  0},
    {"1.1", 11,      3000,    396,    900,    192,    500,  128, 2,  0},
    {"1.2", 12,      6000,    396,   2376,    384,   1000,  128, 2,  0},
    {"1.3", 13,     11880,    396,   2376,    768,   2000,  128, 2,  0},
    {"2",   20,     11880,    396,   2376,   2000,   2000,  128, 2,  0},
    {"2.1", 21,     19800,    792,   4752,   4000,   4000,  256, 2,  0},
    {"2.2", 22,     20250,   1620,   8100,   4000,   4000,  256, 2,  0},
    {"3",   30,     40500,   1620,   8100,  10000,  10000,  256, 2, 32},
    {"3.1", 31,    108000,   3600,  18000,  14000,  14000,  512, 4, 16},
    {"3.2", 32,    216000,   5120,  20480,  20000,  20000,  512, 4, 16},
    {"4",   40,    245760,   8192,  32768,  20000,  25000,  512, 4, 16},
    {"4.1", 41,    245760,   8192,  32768,  50000,  62500,  512, 2, 16},
    {"4.2", 42,    522240,   8704,  34816,  50000,  62500,  512, 2, 16},
    {"5",   50,    589824,  22080, 110400, 135000, 135000,  512, 2, 16},
    {"5.1", 51,    983040,  36864, 184320, 240000, 240000,  512, 2, 16},
    {"5.2", 52,   2073600,  36864, 184320, 240000, 240000,  512, 2, 16},
    {"6",   60,   4177920, 139264, 696320, 240000, 240000, 8192, 2, 16},
    {"6.1", 61,   8355840, 139264, 696320, 480000, 480000, 8192, 2, 16},
    {"6.2", 62,  16711680, 139264, 696320, 800000, 800000, 8192, 2, 16},
}};
// clang-format on

constexpr std::uint8_t kOneBAsLevel11 = 11;

// Linear scan; level_idc values in the table are distinct, so the first match is the only one.
const H264Level* ByLevelIdc(std::uint8_t levelIdc) {
  for (const H264Level& level : kLevels) {
    if (level.levelIdc == levelIdc) {
      return &level;
    }
  }
  return nullptr;
}

// Relies on 1b being the second entry of kLevels; reordering the table changes what this returns.
const H264Level* OneB() {
  return &kLevels[1];
}

}  // namespace

const H264Level* H264LevelOfIdc(std::uint8_t levelIdc) {
  return ByLevelIdc(levelIdc);
}

std::span<const H264Level> H264Levels() {
  return kLevels;
}

const H264Level* H264LevelDeclared(std::uint8_t profileIdc, std::uint8_t levelIdc,
                                   bool constraintSet3) {
  // Example: in profile 77, level_idc 11 with the flag set is 1b, without the flag it is 1.1, and
  // 9 is no level. In profile 100, 9 is 1b and 11 is 1.1 whatever the flag.
  if (OneBByConstraintFlag(profileIdc)) {
    if (levelIdc == kOneBAsLevel11 && constraintSet3) {
      return OneB();
    }
    if (levelIdc == OneB()->levelIdc) {
      return nullptr;  // 9 is 1b only in the other profiles
    }
  }
  return ByLevelIdc(levelIdc);
}

const H264Level* H264LevelNamed(std::string_view text) {
  // Only a three-character "N.0" is trimmed, so "4.0" matches "4".
  if (text.size() == 3 && text.ends_with(".0")) {
    text.remove_suffix(2);  // "4.0" is level 4
  }
  for (const H264Level& level : kLevels) {
    if (level.name == text) {
      return &level;
    }
  }
  // A level_idc as a number: "41" is 4.1, "9" is 1b.
  if (text.empty() || text.size() > 2 || text.front() == '0') {
    return nullptr;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return nullptr;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Matched by level_idc, so "9" gives 1b whatever the profile, and "11" gives 1.1.
  return ByLevelIdc(static_cast<std::uint8_t>(value));
}

H264LevelBytes H264LevelBytesFor(std::uint8_t profileIdc, std::uint8_t constraints,
                                 const H264Level& level) {
  // Outside Baseline, Main and Extended, the constraint flags are returned as given.
  if (!OneBByConstraintFlag(profileIdc)) {
    return {level.levelIdc, constraints};
  }
  // constraint_set3_flag is bit 4 of the flags byte, whose constraint_set0_flag is the top bit.
  constexpr std::uint8_t kConstraintSet3 = 0x10;
  if (level.IsOneB()) {
    // Example: Main with constraints 0x40 at 1b gives {11, 0x50}; the same at level 3 gives {30,
    // 0x40}.
    return {kOneBAsLevel11, static_cast<std::uint8_t>(constraints | kConstraintSet3)};
  }
  return {level.levelIdc, static_cast<std::uint8_t>(constraints & ~kConstraintSet3)};
}

namespace {

// Table A-2: the bits per second of MaxBR's unit (and bits of MaxCPB's) for each HRD.
struct BitRateFactors {
  std::uint32_t vcl;
  std::uint32_t nal;
};

// Any profile_idc not listed, known or not, gets Baseline, Main and Extended's factors.
BitRateFactors FactorsOf(std::uint8_t profileIdc) {
  switch (profileIdc) {
    case 100:
      return {1250, 1500};
    case 110:
      return {3000, 3600};
    case 122:
    case 244:
    case 44:
      return {4000, 4800};
    default:
      return {1000, 1200};
  }
}

}  // namespace

std::uint32_t H264NalBitRateFactor(std::uint8_t profileIdc) {
  return FactorsOf(profileIdc).nal;
}

std::uint32_t H264VclBitRateFactor(std::uint8_t profileIdc) {
  return FactorsOf(profileIdc).vcl;
}

bool H264LevelFramesOnly(const H264Level& level) {
  // Table A-4: frame_mbs_only_flag is 1 at levels up to 2 (1b included) and from 4.2 on.
  return level.levelIdc <= 20 || level.levelIdc >= 42;
}

// 1b's level_idc is 9, so it falls below 30 with the other levels up to 2.2.
bool H264LevelNeedsDirect8x8(const H264Level& level) {
  return level.levelIdc >= 30;
}

}  // namespace stavrin
