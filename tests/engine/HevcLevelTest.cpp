// HEVC's level table and profile names: lookups by name and level_idc, the tiers each level has,
// the table's limits rising with the level, and the profiles the constraint flags tell apart with
// the factors each scales a level's limits by.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "format/hevc/Level.h"
#include "format/hevc/Profile.h"

namespace stavrin {
namespace {

// Names accept an optional .0 but no other spelling. "4.10", "4.", "04" and bare level_idc text
// such as "41" or "123" find nothing.
TEST(HevcLevelTest, LevelsByNameAndLevelIdc) {
  const struct {
    const char* text;
    const char* level;  // nullptr: none
  } names[] = {
      {"4.1", "4.1"},   {"4", "4"},       {"4.0", "4"},     {"6.0", "6"},
      {"6.2", "6.2"},   {"1", "1"},       {"1.1", nullptr}, {"4.10", nullptr},
      {"41", nullptr},  {"123", nullptr},  // a level_idc, not a name
      {"8.5", nullptr}, {"", nullptr},    {"4.", nullptr},  {"04", nullptr},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.text);
    const HevcLevel* level = HevcLevelNamed(c.text);
    ASSERT_EQ(level != nullptr, c.level != nullptr);
    if (level != nullptr) {
      EXPECT_EQ(level->name, c.level);
    }
  }
  const struct {
    std::uint8_t idc;
    const char* level;
  } idcs[] = {{30, "1"},    {63, "2.1"},   {123, "4.1"},  {153, "5.1"},  {186, "6.2"},
              {0, nullptr}, {41, nullptr}, {51, nullptr}, {255, nullptr}};
  // Only level_idc values in the table match. 0, 41, 51 and 255 find nothing.
  for (const auto& c : idcs) {
    SCOPED_TRACE(static_cast<int>(c.idc));
    const HevcLevel* level = HevcLevelOfIdc(c.idc);
    ASSERT_EQ(level != nullptr, c.level != nullptr);
    if (level != nullptr) {
      EXPECT_EQ(level->name, c.level);
    }
  }
}

// Each name is the level_idc over 30, and a higher level allows no less of anything: a slip in
// a row of the table shows as a limit that falls.
TEST(HevcLevelTest, TableRisesWithTheLevel) {
  const HevcLevel* previous = nullptr;
  for (const HevcLevel& level : HevcLevels()) {
    SCOPED_TRACE(std::string(level.name));
    // Rebuilds the name from level_idc. For example, 123 / 30 = 4 and 123 % 30 = 3, and 3 / 3 = 1
    // gives "4.1"; 120 has no remainder and gives "4".
    std::string tenths = std::to_string(level.levelIdc / 30);
    if (level.levelIdc % 30 != 0) {
      tenths.push_back('.');
      tenths.push_back(static_cast<char>('0' + level.levelIdc % 30 / 3));
    }
    EXPECT_EQ(level.name, tenths);
    // Only levels from level_idc 120 up, level 4, have a High tier.
    EXPECT_EQ(level.HasTier(HevcTier::kHigh), level.levelIdc >= 120);
    EXPECT_TRUE(level.HasTier(HevcTier::kMain));
    if (level.HasTier(HevcTier::kHigh)) {
      EXPECT_GT(level.maxBrHigh, level.maxBrMain);
      EXPECT_GT(level.maxCpbHigh, level.maxCpbMain);
      EXPECT_LE(level.minCrBaseHigh, level.minCrBaseMain);
    } else {
      // A level without a High tier holds zero for its High CPB.
      EXPECT_EQ(level.maxCpbHigh, 0u);
    }
    // Each row must rise in level_idc and allow no less of any limit than the row before.
    if (previous != nullptr) {
      EXPECT_GT(level.levelIdc, previous->levelIdc);
      EXPECT_GE(level.maxLumaPs, previous->maxLumaPs);
      EXPECT_GE(level.maxLumaSr, previous->maxLumaSr);
      EXPECT_GE(level.maxBrMain, previous->maxBrMain);
      EXPECT_GE(level.maxCpbMain, previous->maxCpbMain);
      EXPECT_GE(level.maxSliceSegmentsPerPicture, previous->maxSliceSegmentsPerPicture);
      EXPECT_GE(level.maxTileRows, previous->maxTileRows);
      EXPECT_GE(level.maxTileCols, previous->maxTileCols);
      EXPECT_GE(level.maxBrHigh, previous->maxBrHigh);
    }
    previous = &level;
  }
}

// Flag n sets bit 47 − n of the 48 constraint bits, so flag 0 is the top bit. For example, flag 2
// sets bit 45.
std::uint64_t Constraints(std::initializer_list<HevcConstraint> flags) {
  std::uint64_t bits = 0;
  for (const HevcConstraint flag : flags) {
    bits |= std::uint64_t{1} << (47 - static_cast<unsigned>(flag));
  }
  return bits;
}

HevcProfile Profile(std::uint8_t idc, std::initializer_list<HevcConstraint> flags) {
  HevcProfile profile;
  profile.idc = idc;
  // Sets the compatibility flag for the profile's own idc at bit 31 − idc, so idc 1 gives 1 << 30.
  // An idc of 32 or more has no flag to set.
  profile.compatibility = idc < 32 ? 1u << (31 - idc) : 0;
  profile.constraints = Constraints(flags);
  return profile;
}

using C = HevcConstraint;

TEST(HevcProfileTest, NamesAndFactorsByIdcAndConstraintFlags) {
  // profile_idc stays 0 with only compatibility flag 2 set, and the case expects "Main 10" from
  // that flag alone.
  HevcProfile compatibleOnly;
  compatibleOnly.compatibility = 1u << (31 - 2);
  HevcProfile otherSpace = Profile(1, {});
  // profile_space 1 yields the name "profile_space 1" and Main's factors.
  otherSpace.space = 1;
  const struct {
    const char* name;
    HevcProfile profile;
    std::uint32_t cpbVcl;
    std::uint32_t cpbNal;
    std::uint32_t hbr;
    std::uint32_t maxDpbPicBuf;
  } cases[] = {
      {"Main", Profile(1, {C::kProgressiveSource, C::kFrameOnly}), 1000, 1100, 1, 6},
      // lower_bit_rate is a reserved bit in Main: set, it doubles nothing.
      {"Main", Profile(1, {C::kLowerBitRate}), 1000, 1100, 1, 6},
      {"Main 10", Profile(2, {}), 1000, 1100, 1, 6},
      {"Main 10 Still Picture", Profile(2, {C::kOnePictureOnly}), 1000, 1100, 1, 6},
      {"Main Still Picture", Profile(3, {}), 1000, 1100, 1, 6},
      {"Main 10", compatibleOnly, 1000, 1100, 1, 6},
      {"Main 12", Profile(4, {C::kMax12Bit, C::kMax422Chroma, C::kMax420Chroma, C::kLowerBitRate}),
       1500, 1650, 1, 6},
      {"Main 4:2:2 10",
       Profile(4, {C::kMax12Bit, C::kMax10Bit, C::kMax422Chroma, C::kLowerBitRate}), 1667, 1833, 1,
       6},
      // The Intra profiles leave lower_bit_rate free: clear, MaxBR doubles.
      {"Main 4:2:2 10 Intra", Profile(4, {C::kMax12Bit, C::kMax10Bit, C::kMax422Chroma, C::kIntra}),
       1667, 1833, 2, 6},
      {"Main 4:2:2 10 Intra",
       Profile(4, {C::kMax12Bit, C::kMax10Bit, C::kMax422Chroma, C::kIntra, C::kLowerBitRate}),
       1667, 1833, 1, 6},
      {"Main 4:4:4 16 Still Picture", Profile(4, {C::kIntra, C::kOnePictureOnly}), 4000, 4400, 2,
       6},
      {"Monochrome 12",
       Profile(4, {C::kMax12Bit, C::kMax422Chroma, C::kMax420Chroma, C::kMaxMonochrome,
                   C::kLowerBitRate}),
       1000, 1100, 1, 6},
      // Range extensions flags no profile sets: the family, with Main's factors.
      {"Format Range Extensions", Profile(4, {}), 1000, 1100, 1, 6},
      {"High Throughput 4:4:4 14", Profile(5, {C::kMax14Bit, C::kLowerBitRate}), 3500, 3850, 6, 6},
      {"High Throughput 4:4:4 16 Intra", Profile(5, {C::kIntra}), 4000, 4400, 24, 6},
      {"High Throughput 4:4:4 16 Intra", Profile(5, {C::kIntra, C::kLowerBitRate}), 4000, 4400, 12,
       6},
      {"Screen-Extended Main",
       Profile(9, {C::kMax14Bit, C::kMax12Bit, C::kMax10Bit, C::kMax8Bit, C::kMax422Chroma,
                   C::kMax420Chroma, C::kLowerBitRate}),
       1000, 1100, 1, 7},
      {"Screen-Extended High Throughput 4:4:4",
       Profile(11, {C::kMax14Bit, C::kMax12Bit, C::kMax10Bit, C::kMax8Bit, C::kLowerBitRate}), 2000,
       2200, 6, 7},
      {"Multiview Main", Profile(6, {}), 1000, 1100, 1, 6},
      {"profile_idc 20", Profile(20, {}), 1000, 1100, 1, 6},
      {"profile_idc 0", HevcProfile{}, 1000, 1100, 1, 6},
      {"profile_space 1", otherSpace, 1000, 1100, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HevcProfileName(c.profile), c.name);
    // The factors are the CPB scale for VCL and NAL, the HbrFactor that multiplies MaxBR, and the
    // picture count of a full-size DPB.
    const HevcProfileFactors factors = HevcFactorsOf(c.profile);
    EXPECT_EQ(factors.cpbVcl, c.cpbVcl);
    EXPECT_EQ(factors.cpbNal, c.cpbNal);
    EXPECT_EQ(factors.hbr, c.hbr);
    EXPECT_EQ(factors.maxDpbPicBuf, c.maxDpbPicBuf);
  }
  EXPECT_EQ(HevcTierName(HevcTier::kMain), "Main tier");
  EXPECT_EQ(HevcTierName(HevcTier::kHigh), "High tier");
}

}  // namespace
}  // namespace stavrin
