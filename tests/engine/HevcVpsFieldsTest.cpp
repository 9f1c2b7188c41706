// An HEVC VPS's fields: its profile_tier_level(), the DPB of its highest sub-layer, and the timing
// and HRD a stream may give here instead of in its SPS; and hostile bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "HevcParameterSets.h"
#include "format/hevc/VpsFields.h"

namespace stavrin {
namespace {

// One VPS and the fields its reader should give; timing and nalHrd stay empty where the VPS states
// none.
struct Sample {
  const char* name;
  std::span<const std::uint8_t> nal;
  std::uint32_t vpsId;
  unsigned maxSubLayersMinus1;
  std::uint8_t levelIdc;
  std::uint32_t maxDecPicBufferingMinus1;
  std::uint32_t maxNumReorderPics;
  std::optional<HevcTiming> timing;
  std::optional<HevcHrd> nalHrd;
};

const Sample kSamples[] = {
    {"libx265", k720p50HighTierVps, 0, 0, 153, 4, 2, std::nullopt, std::nullopt},
    {"sub-layers", kSubLayersVps, 0, 2, 93, 4, 2, std::nullopt, std::nullopt},
    // The highest sub-layer's HRD: 15625 << 6 bit/s and 31250 << 6 bits.
    {"timing", kTimingVps, 1, 1, 120, 5, 3, HevcTiming{1, 50}, HevcHrd{1'000'000, 2'000'000}},
};

TEST(HevcVpsFieldsTest, ReadsParameterSets) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const std::optional<HevcVpsFields> vps = ReadHevcVpsFields(s.nal);
    ASSERT_TRUE(vps.has_value());
    EXPECT_EQ(vps->vpsId, s.vpsId);
    EXPECT_EQ(vps->maxSubLayersMinus1, s.maxSubLayersMinus1);
    EXPECT_EQ(vps->ptl.levelIdc, s.levelIdc);
    // levelIdcOffset indexes the escaped unit as given, so the byte found there must be the level
    // itself.
    EXPECT_EQ(s.nal[vps->ptl.levelIdcOffset], s.levelIdc);
    EXPECT_EQ(vps->maxDecPicBufferingMinus1, s.maxDecPicBufferingMinus1);
    EXPECT_EQ(vps->maxNumReorderPics, s.maxNumReorderPics);
    ASSERT_EQ(vps->timing.has_value(), s.timing.has_value());
    if (s.timing) {
      EXPECT_EQ(vps->timing->numUnitsInTick, s.timing->numUnitsInTick);
      EXPECT_EQ(vps->timing->timeScale, s.timing->timeScale);
    }
    ASSERT_EQ(vps->nalHrd.has_value(), s.nalHrd.has_value());
    if (s.nalHrd) {
      EXPECT_EQ(vps->nalHrd->bitRate, s.nalHrd->bitRate);
      EXPECT_EQ(vps->nalHrd->cpbSize, s.nalHrd->cpbSize);
    }
    // None of the samples carries a VCL HRD, so each read must leave vclHrd empty.
    EXPECT_FALSE(vps->vclHrd.has_value());
  }
  // An SPS is not a VPS, so reading one as a VPS gives nothing.
  EXPECT_FALSE(ReadHevcVpsFields(k720p50HighTierSps).has_value());
}

// Every prefix, and every single-bit change, reads as nothing or as fields inside the bounds the
// reader promises.
TEST(HevcVpsFieldsTest, DamagedUnitsReadAsNothingOrSaneFields) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    // Every prefix shorter than the whole unit reads as nothing, down to the empty one.
    for (std::size_t size = 0; size < s.nal.size(); ++size) {
      EXPECT_FALSE(ReadHevcVpsFields(s.nal.first(size)).has_value()) << size;
    }
    std::vector<std::uint8_t> bytes(s.nal.begin(), s.nal.end());
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      // Flips one bit, most significant first: bit 9 toggles 0x40 of byte 1.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      if (const auto vps = ReadHevcVpsFields(bytes)) {
        // The bounds a read promises even from damaged bytes: at most 7 sub-layers, a DPB of at
        // most 16 pictures, and no more reordered pictures than the DPB holds.
        EXPECT_LE(vps->maxSubLayersMinus1, 6u);
        EXPECT_LE(vps->maxDecPicBufferingMinus1, 15u);
        EXPECT_LE(vps->maxNumReorderPics, vps->maxDecPicBufferingMinus1);
        // ASSERT rather than EXPECT, because the next line indexes bytes with this offset.
        ASSERT_LT(vps->ptl.levelIdcOffset, bytes.size());
        EXPECT_EQ(bytes[vps->ptl.levelIdcOffset], vps->ptl.levelIdc);
        if (vps->timing) {
          EXPECT_NE(vps->timing->numUnitsInTick, 0u);
          EXPECT_NE(vps->timing->timeScale, 0u);
        }
      }
      // Flipping the same bit back restores the unit, so each pass damages exactly one bit.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
}

}  // namespace
}  // namespace stavrin
