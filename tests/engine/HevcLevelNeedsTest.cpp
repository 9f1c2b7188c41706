// An HEVC SPS's fields a level limits, read from real parameter sets, and the guard that judges
// them against a level and tier: each limit just inside and just beyond, the DPB's size by the
// picture's, High tier below level 4, the lowest level that fits, and hostile bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "HevcParameterSets.h"
#include "format/hevc/Level.h"
#include "format/hevc/LevelNeeds.h"
#include "format/hevc/SpsFields.h"

namespace stavrin {
namespace {

// Each row is a real SPS, the fields its reader must return and the lowest fitting level. Both the
// reading test and the lowest-level test walk the same rows.
struct Sample {
  const char* name;
  std::span<const std::uint8_t> nal;
  std::uint32_t chromaFormatIdc;
  // These are the coded dimensions before the conformance window. width and height are the
  // dimensions after the crop; the 4:4:4 and sub-layers rows code 1088 rows and show 1080.
  std::uint32_t codedWidth;
  std::uint32_t codedHeight;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bitDepth;  // luma and chroma alike
  std::uint32_t maxDecPicBufferingMinus1;
  std::uint32_t maxNumReorderPics;
  std::uint32_t maxLatencyIncreasePlus1;
  // These are num_units_in_tick and time_scale. For example, {1001, 30000} gives 29.97 pictures a
  // second.
  HevcTiming timing;
  // These are empty when the SPS carries no HRD of that kind.
  std::optional<HevcHrd> nalHrd;
  std::optional<HevcHrd> vclHrd;
  const char* lowest;  // in the SPS's own tier: the level FFmpeg's hevc_metadata level=auto
                       // picks, unless noted
};

// In the sub-layers row, 19531 << 8 is 4999936 bit/s and 31250 << 7 is 4000000 bits of CPB.
const Sample kSamples[] = {
    {"720p50", k720p50HighTierSps, 1, 1280, 720, 1280, 720, 8, 4, 2, 5, {1, 50}, {}, {}, "4"},
    // FFmpeg says 4: it reads no SPS HRD, and 40 Mbit/s is over 4.1's 22 in the Main tier.
    {"1080p25",
     k1080p25NalHrdSps,
     1,
     1920,
     1080,
     1920,
     1080,
     8,
     4,
     2,
     5,
     {1, 25},
     HevcHrd{40'000'000, 40'000'000},
     {},
     "5.1"},
    {"4:2:2",
     k1080p30Main422Sps,
     2,
     1920,
     1080,
     1920,
     1080,
     10,
     4,
     2,
     5,
     {1001, 30000},
     {},
     {},
     "4"},
    {"360p", k360p30Main10Sps, 1, 640, 360, 640, 360, 10, 4, 2, 5, {1, 30}, {}, {}, "2.1"},
    // FFmpeg says 5: it judges no sample rate, and 60 pictures of 2160p are over 5's MaxLumaSr.
    {"2160p60", k2160p60Sps, 1, 3840, 2160, 3840, 2160, 8, 4, 2, 4, {1, 60}, {}, {}, "5.1"},
    {"4:4:4", k1080p24Main444Sps, 3, 1920, 1088, 1920, 1080, 8, 4, 2, 4, {1, 24}, {}, {}, "4"},
    // No pictures for FFmpeg to guess from: 2088960 samples 59.94 times a second are over 4's
    // MaxLumaSr and within 4.1's.
    {"sub-layers",
     kSubLayersSps,
     1,
     1920,
     1088,
     1920,
     1080,
     10,
     4,
     2,
     5,
     {1001, 60000},
     {},
     HevcHrd{19531u << 8, 31250u << 7},
     "4.1"},
};

TEST(HevcSpsFieldsTest, ReadsRealParameterSets) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    // The reader takes the whole NAL unit, header included.
    const std::optional<HevcSpsFields> sps = ReadHevcSpsFields(s.nal);
    ASSERT_TRUE(sps.has_value());
    EXPECT_EQ(sps->chromaFormatIdc, s.chromaFormatIdc);
    EXPECT_EQ(sps->codedWidth, s.codedWidth);
    EXPECT_EQ(sps->codedHeight, s.codedHeight);
    EXPECT_EQ(sps->width, s.width);
    EXPECT_EQ(sps->height, s.height);
    EXPECT_EQ(sps->bitDepthLuma, s.bitDepth);
    EXPECT_EQ(sps->bitDepthChroma, s.bitDepth);
    EXPECT_EQ(sps->maxDecPicBufferingMinus1, s.maxDecPicBufferingMinus1);
    EXPECT_EQ(sps->maxNumReorderPics, s.maxNumReorderPics);
    EXPECT_EQ(sps->maxLatencyIncreasePlus1, s.maxLatencyIncreasePlus1);
    // Every sample carries VUI timing, so a missing value is a read failure, not a case to skip.
    ASSERT_TRUE(sps->timing.has_value());
    EXPECT_EQ(sps->timing->numUnitsInTick, s.timing.numUnitsInTick);
    EXPECT_EQ(sps->timing->timeScale, s.timing.timeScale);
    // The optional's presence is compared before any dereference, so a wrongly present or absent
    // HRD stops the case.
    ASSERT_EQ(sps->nalHrd.has_value(), s.nalHrd.has_value());
    if (s.nalHrd) {
      EXPECT_EQ(sps->nalHrd->bitRate, s.nalHrd->bitRate);
      EXPECT_EQ(sps->nalHrd->cpbSize, s.nalHrd->cpbSize);
    }
    ASSERT_EQ(sps->vclHrd.has_value(), s.vclHrd.has_value());
    if (s.vclHrd) {
      EXPECT_EQ(sps->vclHrd->bitRate, s.vclHrd->bitRate);
      EXPECT_EQ(sps->vclHrd->cpbSize, s.vclHrd->cpbSize);
    }
    // None of the samples is coded as fields.
    EXPECT_FALSE(sps->fieldSeq);
  }
}

TEST(HevcSpsFieldsTest, LowestLevelThatFitsAgreesWithFfmpegsGuess) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const std::optional<HevcSpsFields> sps = ReadHevcSpsFields(s.nal);
    ASSERT_TRUE(sps.has_value());
    // Empty rates leave the SPS's own timing and HRD as the only sources for the rate limits.
    const HevcLevel* lowest = LowestLevelThatFits(*sps, {}, sps->ptl.tier);
    ASSERT_NE(lowest, nullptr);
    EXPECT_EQ(lowest->name, s.lowest);
    // The level chosen must also pass CheckLevel, which keeps the search and the per-level check
    // in agreement.
    EXPECT_TRUE(CheckLevel(*sps, *lowest, sps->ptl.tier, {}).Fits());
  }
  // In the High tier 40 Mbit/s fits 4.1's 55.
  const std::optional<HevcSpsFields> hrd = ReadHevcSpsFields(k1080p25NalHrdSps);
  ASSERT_TRUE(hrd.has_value());
  // In Main tier the same SPS needed 5.1.
  EXPECT_EQ(LowestLevelThatFits(*hrd, {}, HevcTier::kHigh)->name, "4.1");
}

// Every prefix of a real SPS, and every single-bit change, reads as nothing or as fields inside
// the bounds the reader promises, and the guard takes whatever it reads.
TEST(HevcSpsFieldsTest, DamagedUnitsReadAsNothingOrSaneFields) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    // Every strict prefix, starting from the empty span, must read as nothing. A reader that
    // guessed at missing bits would fail here.
    for (std::size_t size = 0; size < s.nal.size(); ++size) {
      EXPECT_FALSE(ReadHevcSpsFields(s.nal.first(size)).has_value()) << size;
    }
    std::vector<std::uint8_t> bytes(s.nal.begin(), s.nal.end());
    // Bits are flipped most significant first within each byte. For example, bit 9 flips 0x40 of
    // byte 1.
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      (void)ReadParameterSetPtl(bytes);
      // Whatever still parses must stay within the ranges the reader promises, whichever bit was
      // flipped.
      if (const auto sps = ReadHevcSpsFields(bytes)) {
        EXPECT_GE(sps->codedWidth, 1u);
        EXPECT_LE(sps->codedWidth, 32768u);
        EXPECT_GE(sps->codedHeight, 1u);
        EXPECT_LE(sps->codedHeight, 32768u);
        EXPECT_GE(sps->width, 1u);
        EXPECT_LE(sps->width, sps->codedWidth);
        EXPECT_GE(sps->height, 1u);
        EXPECT_LE(sps->height, sps->codedHeight);
        EXPECT_LE(sps->chromaFormatIdc, 3u);
        EXPECT_LE(sps->bitDepthLuma, 16u);
        EXPECT_LE(sps->bitDepthChroma, 16u);
        EXPECT_LE(sps->maxDecPicBufferingMinus1, 15u);
        EXPECT_LE(sps->maxNumReorderPics, sps->maxDecPicBufferingMinus1);
        // The level offset must point into the unit at the very byte holding levelIdc, so a
        // relabel writes the right byte.
        ASSERT_LT(sps->ptl.levelIdcOffset, bytes.size());
        EXPECT_EQ(bytes[sps->ptl.levelIdcOffset], sps->ptl.levelIdc);
        // Each parsed SPS is run through both tiers with a rate and a bit rate, only to show the
        // search takes any fields; the result is ignored.
        for (const HevcTier tier : {HevcTier::kMain, HevcTier::kHigh}) {
          (void)LowestLevelThatFits(*sps, {FrameRate{60, 1}, 1'000'000}, tier);
        }
      }
      // The flip is undone, so each trial differs from the real unit in exactly one bit.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  // sps_seq_parameter_set_id coded with 40 leading zeros
  std::vector<std::uint8_t> longCode(std::begin(k360p30Main10Sps),
                                     std::begin(k360p30Main10Sps) + 18);
  // Each 03 after two zeros is an escape the reader drops, so the zeros run on unbroken into the
  // closing ff. The unit must read as nothing rather than yield a huge id.
  longCode.insert(longCode.end(),
                  {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0xff});
  EXPECT_FALSE(ReadHevcSpsFields(longCode).has_value());
  // A VPS handed to the SPS reader also reads as nothing.
  EXPECT_FALSE(ReadHevcSpsFields(k720p50HighTierVps).has_value());
}

// Fields of a Main 4.1-sized stream, to bend one limit at a time.
HevcSpsFields Fields(std::uint32_t width, std::uint32_t height) {
  // Sets profile_idc 1 and level_idc 123, which is 4.1 by the idc-over-30 naming, with no crop.
  // Everything else is left at its defaults, so each case adds only the limit it bends.
  HevcSpsFields sps;
  sps.ptl.profile.idc = 1;
  sps.ptl.levelIdc = 123;
  sps.codedWidth = width;
  sps.codedHeight = height;
  sps.width = width;
  sps.height = height;
  return sps;
}

HevcTiming PicturesPerSecond(std::uint32_t rate) {
  // One unit per tick and `rate` ticks a second make exactly `rate` pictures a second.
  return {1, rate};
}

TEST(HevcLevelNeedsTest, EachLimitJustInsideAndJustBeyond) {
  struct Case {
    const char* name;
    HevcSpsFields sps;
    StreamRates rates;
    const char* level;
    HevcTier tier;
    HevcLimit limit;
    std::uint64_t needed;
    std::uint64_t allowed;
  };
  // The lambda takes the fields by value, so each case edits its own copy and base stays
  // unchanged.
  auto with = [](HevcSpsFields sps, auto change) {
    change(sps);
    return sps;
  };
  const HevcSpsFields base = Fields(1920, 1080);
  const HevcTier main = HevcTier::kMain;
  const HevcTier high = HevcTier::kHigh;
  // Worked limits: 2048 × 1088 = 2228224 is exactly 4.1's MaxLumaPs and 1493² = 2229049 is just
  // over. 2048 × 1096 = 2244608 counts uncropped rows. ×60 gives 133693440, and 60.001 pictures a
  // second give 133695668.2, rounded up to 133695669.
  const Case cases[] = {
      {"picture size at MaxLumaPs",
       Fields(2048, 1088),
       {},
       "4.1",
       main,
       HevcLimit::kPictureSize,
       2228224,
       2228224},
      {"picture size over",
       Fields(1493, 1493),
       {},
       "4.1",
       main,
       HevcLimit::kPictureSize,
       2229049,
       2228224},
      // Sqrt(8 * 2228224) is 4222.06.
      {"width at its side", Fields(4222, 16), {}, "4.1", main, HevcLimit::kWidth, 4222, 4222},
      {"width over", Fields(4223, 16), {}, "4.1", main, HevcLimit::kWidth, 4223, 4222},
      {"height at its side", Fields(16, 4222), {}, "4.1", main, HevcLimit::kHeight, 4222, 4222},
      {"height over", Fields(16, 4223), {}, "4.1", main, HevcLimit::kHeight, 4223, 4222},
      // The picture counts as coded, before the conformance window.
      {"coded size, not cropped",
       with(Fields(2048, 1096), [](auto& s) { s.height = 1080; }),
       {},
       "4.1",
       main,
       HevcLimit::kPictureSize,
       2244608,
       2228224},
      {"sample rate at MaxLumaSr",
       with(Fields(2048, 1088), [](auto& s) { s.timing = PicturesPerSecond(60); }),
       {},
       "4.1",
       main,
       HevcLimit::kLumaSampleRate,
       133693440,
       133693440},
      {"container's rate over, rounded up",
       Fields(2048, 1088),
       {FrameRate{60001, 1000}, {}},
       "4.1",
       main,
       HevcLimit::kLumaSampleRate,
       133695669,
       133693440},
      {"VUI timing before the container's",
       with(Fields(2048, 1088), [](auto& s) { s.timing = PicturesPerSecond(60); }),
       {FrameRate{120, 1}, {}},
       "4.1",
       main,
       HevcLimit::kLumaSampleRate,
       133693440,
       133693440},
      // A tick is a picture: 50 ticks a second of fields are 50 pictures.
      {"fields by VUI timing",
       with(Fields(1920, 544),
            [](auto& s) {
              // With field_seq set each tick is one field picture, so 1920 × 544 × 50 = 52224000
              // samples a second.
              s.fieldSeq = true;
              s.timing = PicturesPerSecond(50);
            }),
       {},
       "4.1",
       main,
       HevcLimit::kLumaSampleRate,
       52224000,
       133693440},
      // A container's 25 frames of fields are 50 pictures.
      {"fields by the container's rate",
       with(Fields(1920, 544), [](auto& s) { s.fieldSeq = true; }),
       {FrameRate{25, 1}, {}},
       "4.1",
       main,
       HevcLimit::kLumaSampleRate,
       52224000,
       133693440},
      {"NAL bit rate at Main tier's",
       with(base,
            [](auto& s) {
              // The bit rate is exactly Main tier 4.1's, and a CPB of 1 keeps the CPB limit out of
              // question.
              s.nalHrd = HevcHrd{22'000'000, 1};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kNalBitRate,
       22'000'000,
       22'000'000},
      {"NAL bit rate over",
       with(base,
            [](auto& s) {
              s.nalHrd = HevcHrd{22'000'001, 1};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kNalBitRate,
       22'000'001,
       22'000'000},
      {"NAL bit rate in the High tier",
       with(base,
            [](auto& s) {
              // The bit rate is one over High tier 4.1's 55 Mbit/s.
              s.nalHrd = HevcHrd{55'000'001, 1};
            }),
       {},
       "4.1",
       high,
       HevcLimit::kNalBitRate,
       55'000'001,
       55'000'000},
      {"NAL CPB over",
       with(base,
            [](auto& s) {
              // This time the rate is 1 and the CPB carries the excess.
              s.nalHrd = HevcHrd{1, 22'000'001};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kNalCpbSize,
       22'000'001,
       22'000'000},
      {"VCL bit rate over",
       with(base,
            [](auto& s) {
              // VCL limits scale by 1000 where NAL limits scale by 1100, so 4.1's 22 Mbit/s for
              // the NAL HRD is 20 Mbit/s here.
              s.vclHrd = HevcHrd{20'000'001, 1};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kVclBitRate,
       20'000'001,
       20'000'000},
      {"VCL CPB in the High tier",
       with(base,
            [](auto& s) {
              s.vclHrd = HevcHrd{1, 50'000'000};
            }),
       {},
       "4.1",
       high,
       HevcLimit::kVclCpbSize,
       50'000'000,
       50'000'000},
      // Main 4:2:2 10 Intra without lower_bit_rate: CpbVclFactor 1667, HbrFactor 2.
      {"range extensions' bit rate",
       with(base,
            [](auto& s) {
              s.ptl.profile.idc = 4;
              s.ptl.profile.constraints = std::uint64_t{0b1101'0010} << 36;
              // Allowed is 20000 × 1667 × 2 = 66680000. The CPB takes no HbrFactor, so its limit
              // is 20000 × 1667 = 33340000.
              s.vclHrd = HevcHrd{66'680'001, 33'340'000};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kVclBitRate,
       66'680'001,
       66'680'000},
      {"range extensions' CPB",
       with(base,
            [](auto& s) {
              s.ptl.profile.idc = 4;
              s.ptl.profile.constraints = std::uint64_t{0b1101'0010} << 36;
              // The CPB is one over 33340000, and the rate of 1 keeps the bit rate inside.
              s.vclHrd = HevcHrd{1, 33'340'001};
            }),
       {},
       "4.1",
       main,
       HevcLimit::kVclCpbSize,
       33'340'001,
       33'340'000},
      {"container's peak rate with no HRD",
       base,
       {{}, 22'000'001},
       "4.1",
       main,
       HevcLimit::kContainerBitRate,
       22'000'001,
       22'000'000},
      // 1920x1080 is over three quarters of 4.1's MaxLumaPs: 6 pictures.
      {"DPB at its size",
       with(base, [](auto& s) { s.maxDecPicBufferingMinus1 = 5; }),
       {},
       "4.1",
       main,
       HevcLimit::kDpbSize,
       6,
       6},
      {"DPB over",
       with(base, [](auto& s) { s.maxDecPicBufferingMinus1 = 6; }),
       {},
       "4.1",
       main,
       HevcLimit::kDpbSize,
       7,
       6},
      {"DPB of small pictures",
       with(Fields(960, 540), [](auto& s) { s.maxDecPicBufferingMinus1 = 15; }),
       {},
       "4.1",
       main,
       HevcLimit::kDpbSize,
       16,
       16},
      {"High tier at 3.1", Fields(1280, 720), {}, "3.1", high, HevcLimit::kTier, 1, 0},
      {"High tier at 4", Fields(1280, 720), {}, "4", high, HevcLimit::kTier, 1, 1},
  };
  // Each case looks for the finding of its own limit among all the findings. A second finding for
  // the same limit is an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HevcLevel* level = HevcLevelNamed(c.level);
    ASSERT_NE(level, nullptr);
    // Findings are judged at the named level and the case's tier, with the case's container rates
    // as the fallback.
    const HevcLevelCheck check = CheckLevel(c.sps, *level, c.tier, c.rates);
    const HevcLevelFinding* found = nullptr;
    for (const HevcLevelFinding& finding : check.findings) {
      if (finding.limit == c.limit) {
        EXPECT_EQ(found, nullptr) << "judged twice";
        found = &finding;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->needed, c.needed);
    EXPECT_EQ(found->allowed, c.allowed);
    // The other limits hold, or (a side over is a picture over too) fail along with it.
    EXPECT_EQ(check.Fits(), !found->Exceeds());
  }
}

// The DPB limit is 6 pictures when pictures are as large as MaxLumaPs. Smaller pictures raise it
// by quarter, half and three-quarter steps, capped at 16.
TEST(HevcLevelNeedsTest, DpbSizeGrowsAsPicturesShrink) {
  const HevcLevel& level = *HevcLevelNamed("4.1");  // MaxLumaPs 2228224
  const struct {
    std::uint64_t pictureSize;
    std::uint32_t maxDpbPicBuf;
    std::uint32_t size;
  } cases[] = {
      {557056, 6, 16},  {557057, 6, 12},  // a quarter: 4 x 6, at most 16
      {1114112, 6, 12}, {1114113, 6, 8},  // a half: 2 x 6
      {1671168, 6, 8},  {1671169, 6, 6},  // three quarters: 4 x 6 / 3
      {2228224, 6, 6},  {557056, 7, 16},  // screen content: 7
      {1114112, 7, 14}, {1671168, 7, 9}, {1671169, 7, 7},
  };
  // Worked: maxDpbPicBuf 7 at three quarters gives 4 × 7 / 3 = 28/3, floored to 9. At a quarter it
  // gives 4 × 7 = 28, capped to 16.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pictureSize);
    EXPECT_EQ(HevcMaxDpbSize(level, c.pictureSize, c.maxDpbPicBuf), c.size);
  }
}

TEST(HevcLevelNeedsTest, WhatCannotBeJudgedIsSaid) {
  const HevcSpsFields sps = Fields(1920, 1080);
  // With no timing, HRD or rates, the sample rate and the NAL bit rate cannot be judged. They are
  // listed as unknown rather than passed.
  const HevcLevelCheck bare = CheckLevel(sps, *HevcLevelNamed("4.1"), HevcTier::kMain, {});
  EXPECT_EQ(bare.unknown,
            (std::vector<HevcLimit>{HevcLimit::kLumaSampleRate, HevcLimit::kNalBitRate}));
  EXPECT_EQ(bare.unchecked.size(), 4u);
  const HevcLevelCheck given =
      CheckLevel(sps, *HevcLevelNamed("4.1"), HevcTier::kMain, {FrameRate{25, 1}, 10'000'000});
  EXPECT_TRUE(given.unknown.empty());
  EXPECT_TRUE(given.Fits());
  // At a level without a High tier the tier alone is judged, not rates against nothing.
  const HevcLevelCheck noTier =
      CheckLevel(sps, *HevcLevelNamed("3.1"), HevcTier::kHigh, {FrameRate{25, 1}, 10'000'000});
  // The container's rate is not judged at all there, not even as a failure.
  for (const HevcLevelFinding& finding : noTier.findings) {
    EXPECT_NE(finding.limit, HevcLimit::kContainerBitRate);
  }
  EXPECT_TRUE(noTier.unknown.empty());
}

TEST(HevcLevelNeedsTest, LowestLevelThatFits) {
  const struct {
    const char* name;
    HevcSpsFields sps;
    StreamRates rates;
    HevcTier tier;
    const char* lowest;  // nullptr: none
  } cases[] = {
      {"QCIF15", Fields(176, 144), {FrameRate{15, 1}, 100'000}, HevcTier::kMain, "1"},
      // 128 kbit/s is level 1's MaxBR in units of 1100 bit/s for the NAL HRD.
      {"QCIF15 over level 1's rate",
       Fields(176, 144),
       {FrameRate{15, 1}, 140'801},
       HevcTier::kMain,
       "2"},
      {"QCIF15 in the High tier",
       Fields(176, 144),
       {FrameRate{15, 1}, 100'000},
       HevcTier::kHigh,
       "4"},
      {"720p50 in 3.1's pictures, over its rate",
       Fields(1280, 720),
       {FrameRate{50, 1}, {}},
       HevcTier::kMain,
       "4"},
      {"beyond 6.2", Fields(8448, 4320), {FrameRate{240, 1}, {}}, HevcTier::kMain, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // QCIF15 at 140801 bit/s is one over level 1's 128 × 1100 = 140800. In the High tier the
    // search starts at 4, the first level with that tier. 720p50 is 46080000 samples a second, and
    // 8448x4320 at 240 fits no level, so nullptr.
    const HevcLevel* lowest = LowestLevelThatFits(c.sps, c.rates, c.tier);
    ASSERT_EQ(lowest != nullptr, c.lowest != nullptr);
    if (lowest != nullptr) {
      EXPECT_EQ(lowest->name, c.lowest);
    }
  }
}

}  // namespace
}  // namespace stavrin
