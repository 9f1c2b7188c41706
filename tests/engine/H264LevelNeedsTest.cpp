// An H.264 SPS's fields a level limits, read from real parameter sets, and the guard that
// judges them against a level: each limit just inside and just beyond, the lowest level that
// fits, when a relabel would change a decoder's reordering, and hostile bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/h264/Level.h"
#include "format/h264/LevelNeeds.h"
#include "format/h264/SpsFields.h"

namespace stavrin {
namespace {

// SPSs as libx264 writes them (checked against ffmpeg -bsf:v trace_headers).
// 1920x1080p30, High 4.1, NAL HRD 20 Mbit/s, CPB 25 Mbit.
// 1920x1080i29.97 (MBAFF), High 4.0.
// 1920x1080p25 4:2:2, High 4:2:2 4.0.
// 1280x720p60, High 3.2.
// 3840x2160p30, Constrained Baseline 5.1.
// 352x288p25, Constrained Baseline 1.3, CBR NAL HRD.
// Written by hand: 720x576 fields (not MBAFF) cropped to 704, High 10 3.0, 10-bit, scaling
// lists (one in full, one "use default", an 8x8 one in full), pic_order_cnt_type 1, extended
// SAR, colour description, chroma location, a VCL HRD of two SchedSels, no
// bitstream_restriction, and an escape.
constexpr std::uint8_t k1080p30Nal[] = {0x67, 0x64, 0x00, 0x29, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27,
                                        0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00,
                                        0x03, 0x00, 0xf1, 0x91, 0x00, 0x00, 0x4c, 0x4b, 0x40, 0x00,
                                        0x0b, 0xeb, 0xc2, 0x93, 0x0c, 0x01, 0xe3, 0x06, 0x32, 0xc0};
constexpr std::uint8_t k1080i[] = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x04,
                                   0x4f, 0xde, 0x02, 0x20, 0x00, 0x00, 0x7d, 0x20, 0x00,
                                   0x1d, 0x4c, 0x03, 0xe2, 0xc5, 0xb2, 0xc0};
constexpr std::uint8_t k1080p422[] = {0x67, 0x7a, 0x00, 0x28, 0xbc, 0xd9, 0x40, 0x78, 0x02,
                                      0x27, 0xe2, 0x70, 0x11, 0x00, 0x00, 0x03, 0x00, 0x01,
                                      0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x18, 0x31, 0x96};
constexpr std::uint8_t k720p60[] = {0x67, 0x64, 0x00, 0x20, 0xac, 0xd9, 0x40, 0x50, 0x05,
                                    0xbb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00,
                                    0x00, 0x07, 0x80, 0xf1, 0x83, 0x19, 0x60};
constexpr std::uint8_t k2160p30Baseline[] = {0x67, 0x42, 0xc0, 0x33, 0xda, 0x00, 0xf0, 0x01, 0x0f,
                                             0xb0, 0x11, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00,
                                             0x03, 0x00, 0x3c, 0x0f, 0x18, 0x32, 0xa0};
constexpr std::uint8_t kCifBaselineCbr[] = {0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x60, 0x96, 0xc0,
                                            0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03,
                                            0x00, 0xc9, 0x81, 0x80, 0x04, 0x93, 0xc0, 0x06, 0x1a,
                                            0xe4, 0xc3, 0x00, 0x78, 0xa1, 0x52, 0x40};
// Hand-written set. Besides its row in kSamples, the tests expect sps id 3 and a fixed frame rate
// from it, and 45 × 36 = 1620 macroblocks.
constexpr std::uint8_t kFieldsHigh10[] = {
    0x67, 0x6e, 0x00, 0x1e, 0x22, 0x6d, 0x69, 0xa6, 0x9a, 0x69, 0xa6, 0x9a, 0x84, 0x45, 0x34,
    0xd3, 0x4d, 0x34, 0xd3, 0x4d, 0x34, 0xd3, 0x4d, 0x34, 0xd3, 0x4d, 0x34, 0xd3, 0x4d, 0x34,
    0xd3, 0x4d, 0x34, 0xd3, 0x4d, 0x34, 0xd3, 0x4c, 0x65, 0x38, 0xe2, 0x10, 0x58, 0x0c, 0x82,
    0x41, 0x68, 0x48, 0xca, 0x5f, 0xff, 0x00, 0x40, 0x00, 0x2d, 0xe5, 0x05, 0x06, 0x06, 0xa7,
    0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0xa8, 0x4c, 0x00, 0x13, 0x88,
    0x00, 0x01, 0x38, 0x80, 0x00, 0x0e, 0xa6, 0x00, 0x00, 0xea, 0x61, 0xbd, 0xef, 0x85};

// What ReadSpsFields is expected to find in nal. Optional members are absent when the set carries
// no such structure, and lowest is the name LowestLevelThatFits must return when no container
// rates are given.
struct Sample {
  const char* name;
  // A view over one of the constexpr arrays above, which live for the whole run.
  std::span<const std::uint8_t> nal;
  std::uint8_t profileIdc;
  std::uint8_t levelIdc;
  std::uint32_t chromaFormatIdc;
  std::uint32_t widthMbs;
  std::uint32_t heightMbs;
  bool frameMbsOnly;
  std::uint32_t maxNumRefFrames;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t numUnitsInTick;
  std::uint32_t timeScale;
  std::optional<H264Hrd> nalHrd;
  std::optional<H264Hrd> vclHrd;
  std::optional<H264BitstreamRestriction> restriction;
  const char* lowest;  // the level FFmpeg's h264_metadata level=auto picks, unless noted
};

// Worked example: 1080p30 has 120 × 68 macroblocks, which is 1920 × 1088 cropped to 1080, and
// timing 1/60, two ticks a frame, so 30 frames a second. Heights count frame rows even for fields:
// 36 × 16 = 576. HRD values are written shifted; for example, 4687 << 6 = 299,968 bit/s and 3125
// << 7 = 400,000 bits.
const Sample kSamples[] = {
    {"1080p30", k1080p30Nal, 100, 41, 1, 120, 68, true, 4, 1920, 1080, 1, 60,
     H264Hrd{20'000'000, 25'000'000}, std::nullopt, H264BitstreamRestriction{2, 4}, "4"},
    {"1080i", k1080i, 100, 40, 1, 120, 68, false, 4, 1920, 1080, 1001, 60000, std::nullopt,
     std::nullopt, H264BitstreamRestriction{2, 4}, "4"},
    {"1080p422", k1080p422, 122, 40, 2, 120, 68, true, 4, 1920, 1080, 1, 50, std::nullopt,
     std::nullopt, H264BitstreamRestriction{2, 4}, "4"},
    {"720p60", k720p60, 100, 32, 1, 80, 45, true, 4, 1280, 720, 1, 120, std::nullopt, std::nullopt,
     H264BitstreamRestriction{2, 4}, "3.2"},
    {"2160p30", k2160p30Baseline, 66, 51, 1, 240, 135, true, 1, 3840, 2160, 1, 60, std::nullopt,
     std::nullopt, H264BitstreamRestriction{0, 1}, "5.1"},
    {"cif", kCifBaselineCbr, 66, 13, 1, 22, 18, true, 3, 352, 288, 1, 50,
     H264Hrd{4687u << 6, 3125u << 7}, std::nullopt, H264BitstreamRestriction{0, 3}, "1.3"},
    // FFmpeg says 4: with no bitstream_restriction it takes the DPB for 16 frames, where a
    // decoder takes the level's MaxDpbFrames (5 at 3.0) and the SPS asks for 3.
    {"fields", kFieldsHigh10, 110, 30, 1, 45, 36, false, 3, 704, 576, 1, 50, std::nullopt,
     H264Hrd{15000u << 7, 30000u << 7}, std::nullopt, "3"},
};

TEST(H264SpsFieldsTest, ReadsRealParameterSets) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const std::optional<H264SpsFields> sps = ReadSpsFields(s.nal);
    ASSERT_TRUE(sps.has_value());
    EXPECT_EQ(sps->profileIdc, s.profileIdc);
    EXPECT_EQ(sps->levelIdc, s.levelIdc);
    EXPECT_EQ(sps->chromaFormatIdc, s.chromaFormatIdc);
    EXPECT_EQ(sps->widthMbs, s.widthMbs);
    EXPECT_EQ(sps->heightMbs, s.heightMbs);
    EXPECT_EQ(sps->frameMbsOnly, s.frameMbsOnly);
    EXPECT_EQ(sps->maxNumRefFrames, s.maxNumRefFrames);
    EXPECT_EQ(sps->width, s.width);
    EXPECT_EQ(sps->height, s.height);
    // Every sample carries VUI timing, and ASSERT stops before timing is dereferenced.
    ASSERT_TRUE(sps->timing.has_value());
    EXPECT_EQ(sps->timing->numUnitsInTick, s.numUnitsInTick);
    EXPECT_EQ(sps->timing->timeScale, s.timeScale);
    // Presence must match before values are compared, so a missing HRD is reported once rather
    // than as a failed read.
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
    ASSERT_EQ(sps->restriction.has_value(), s.restriction.has_value());
    if (s.restriction) {
      EXPECT_EQ(sps->restriction->maxNumReorderFrames, s.restriction->maxNumReorderFrames);
      EXPECT_EQ(sps->restriction->maxDecFrameBuffering, s.restriction->maxDecFrameBuffering);
    }
  }
  // spsId and fixedFrameRate are checked on the hand-written set only.
  const std::optional<H264SpsFields> fields = ReadSpsFields(kFieldsHigh10);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->spsId, 3u);
  EXPECT_TRUE(fields->timing->fixedFrameRate);
}

TEST(H264SpsFieldsTest, LowestLevelThatFitsAgreesWithFfmpegsGuess) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const std::optional<H264SpsFields> sps = ReadSpsFields(s.nal);
    ASSERT_TRUE(sps.has_value());
    // Uses empty rates and the set's own profile, so the choice rests on the SPS alone, its VUI
    // timing included.
    const H264Level* lowest = LowestLevelThatFits(*sps, {}, sps->profileIdc);
    ASSERT_NE(lowest, nullptr);
    EXPECT_EQ(lowest->name, s.lowest);
    // The level picked must also pass CheckLevel, so both functions judge a level the same way.
    EXPECT_TRUE(CheckLevel(*sps, *lowest, {}).Fits());
  }
}

// Every prefix of a real SPS, and every single-bit change, reads as nothing or as fields inside
// the bounds the reader promises, and the guard takes whatever it reads.
TEST(H264SpsFieldsTest, DamagedUnitsReadAsNothingOrSaneFields) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    // Every proper prefix, the empty one included, must read as nothing.
    for (std::size_t size = 0; size < s.nal.size(); ++size) {
      EXPECT_FALSE(ReadSpsFields(s.nal.first(size)).has_value()) << size;
    }
    std::vector<std::uint8_t> bytes(s.nal.begin(), s.nal.end());
    // Starts at bit 8, so the NAL header byte is never flipped; every other bit is flipped once.
    for (std::size_t bit = 8; bit < bytes.size() * 8; ++bit) {
      // Counts bits most significant first: for example, bit 13 is byte 1's 0x04, since 13 / 8 = 1
      // and 0x80 >> 5 = 0x04.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      // Whatever reads must stay inside these bounds, and LowestLevelThatFits must return on it;
      // the rates are given so the rate limits are judged too.
      if (const auto sps = ReadSpsFields(bytes)) {
        EXPECT_GE(sps->widthMbs, 1u);
        EXPECT_LE(sps->widthMbs, 4096u);
        EXPECT_LE(sps->heightMbs, 8192u);
        EXPECT_LE(sps->maxNumRefFrames, 16u);
        EXPECT_LE(sps->width, sps->widthMbs * 16);
        EXPECT_GE(sps->width, 1u);
        EXPECT_LE(sps->height, sps->heightMbs * 16);
        EXPECT_GE(sps->height, 1u);
        (void)LowestLevelThatFits(*sps, {FrameRate{60, 1}, 1'000'000}, sps->profileIdc);
      }
      // Flips the bit back, so each trial differs from the real set in one bit only.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  // A header byte of 0x68, a picture parameter set's, is not read as an SPS.
  const std::uint8_t notSps[] = {0x68, 0xee, 0x3c, 0x80};
  EXPECT_FALSE(ReadSpsFields(notSps).has_value());
  // sps id coded with 40 leading zeros
  const std::uint8_t longCode[] = {0x67, 0x64, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
  EXPECT_FALSE(ReadSpsFields(longCode).has_value());
}

// Fields of a 4.1-sized High stream, to bend one limit at a time.
H264SpsFields Fields(std::uint32_t widthMbs, std::uint32_t heightMbs) {
  // High at level 4.1 with one reference frame, and a picture of exactly widthMbs × heightMbs
  // macroblocks with no crop. No timing or HRD is set, so only the limit a case bends is in play.
  H264SpsFields sps;
  sps.profileIdc = 100;
  sps.levelIdc = 41;
  sps.widthMbs = widthMbs;
  sps.heightMbs = heightMbs;
  sps.maxNumRefFrames = 1;
  sps.width = widthMbs * 16;
  sps.height = heightMbs * 16;
  return sps;
}

// Two ticks per frame: for example, FramesPerSecond(30) gives 1/60 with a fixed rate, the same
// timing as the 1080p30 sample.
H264Timing FramesPerSecond(std::uint32_t fps) {
  return {1, fps * 2, true};
}

TEST(H264LevelNeedsTest, EachLimitJustInsideAndJustBeyond) {
  // needed and allowed are what the finding for limit must report; needed above allowed means the
  // limit is exceeded.
  struct Case {
    const char* name;
    H264SpsFields sps;
    StreamRates rates;
    const char* level;
    H264Limit limit;
    std::uint64_t needed;
    std::uint64_t allowed;
  };
  // Takes the fields by value and returns the changed copy, so base stays as built.
  auto with = [](H264SpsFields sps, auto change) {
    change(sps);
    return sps;
  };
  const H264SpsFields base = Fields(120, 68);  // 8160 macroblocks
  // Frame size: 128 × 64 = 8192 is MaxFS at 4.1, and 3 × 2731 = 8193 is one over. For the width
  // rows, 257 × 31 = 7967 stays under MaxFS, so only the width fails; the height rows mirror that.
  // Macroblock rate: 8192 × 30 = 245,760; at 30001/1000 frames a second it is 245,768.2, rounded
  // up to 245,769.
  const Case cases[] = {
      {"frame size at MaxFS", Fields(128, 64), {}, "4.1", H264Limit::kFrameSize, 8192, 8192},
      {"frame size over", Fields(3, 2731), {}, "4.1", H264Limit::kFrameSize, 8193, 8192},
      {"width at its side", Fields(256, 32), {}, "4.1", H264Limit::kWidth, 256, 256},
      {"width over", Fields(257, 31), {}, "4.1", H264Limit::kWidth, 257, 256},
      {"height at its side", Fields(32, 256), {}, "4.1", H264Limit::kHeight, 256, 256},
      {"height over", Fields(31, 257), {}, "4.1", H264Limit::kHeight, 257, 256},
      {"macroblock rate at MaxMBPS",
       with(Fields(128, 64), [](auto& s) { s.timing = FramesPerSecond(30); }),
       {},
       "4.1",
       H264Limit::kMacroblockRate,
       245760,
       245760},
      {"container's rate over, rounded up",
       Fields(128, 64),
       {FrameRate{30001, 1000}, {}},
       "4.1",
       H264Limit::kMacroblockRate,
       245769,
       245760},
      {"VUI timing before the container's",
       with(Fields(128, 64), [](auto& s) { s.timing = FramesPerSecond(30); }),
       {FrameRate{60, 1}, {}},
       "4.1",
       H264Limit::kMacroblockRate,
       245760,
       245760},
      // Two fields a frame: 60 ticks a second are 30 frames, not 60.
      {"field coding counts frames",
       with(base,
            [](auto& s) {
              // The 60 ticks a second count as 30 frames, so the rate is 8160 × 30 = 244,800, not
              // twice that.
              s.frameMbsOnly = false;
              s.timing = FramesPerSecond(30);
            }),
       {},
       "4.1",
       H264Limit::kMacroblockRate,
       244800,
       245760},
      {"1080i at 29.97",
       with(base,
            [](auto& s) {
              // 8160 × 60000 / (2 × 1001) = 244,555.4, rounded up to 244,556, which is within
              // level 4's 245,760.
              s.frameMbsOnly = false;
              s.timing = H264Timing{1001, 60000, false};
            }),
       {},
       "4",
       H264Limit::kMacroblockRate,
       244556,
       245760},
      {"NAL bit rate at High's",
       with(base,
            [](auto& s) {
              // High's NAL bit-rate limit at 4.1 is 75,000,000, or 1500 × 50,000. A CPB of 1 keeps
              // the CPB limit out of the way.
              s.nalHrd = H264Hrd{75'000'000, 1};
            }),
       {},
       "4.1",
       H264Limit::kNalBitRate,
       75'000'000,
       75'000'000},
      {"NAL bit rate over",
       with(base,
            [](auto& s) {
              s.nalHrd = H264Hrd{75'000'001, 1};
            }),
       {},
       "4.1",
       H264Limit::kNalBitRate,
       75'000'001,
       75'000'000},
      {"NAL CPB over",
       with(base,
            [](auto& s) {
              // 93,750,000 is 1500 × 62,500; a bit rate of 1 leaves only the CPB in question.
              s.nalHrd = H264Hrd{1, 93'750'001};
            }),
       {},
       "4.1",
       H264Limit::kNalCpbSize,
       93'750'001,
       93'750'000},
      {"VCL bit rate over",
       with(base,
            [](auto& s) {
              // The VCL limits here are 1250 per unit: 62,500,000 for the bit rate and 78,125,000
              // for the CPB.
              s.vclHrd = H264Hrd{62'500'001, 1};
            }),
       {},
       "4.1",
       H264Limit::kVclBitRate,
       62'500'001,
       62'500'000},
      {"VCL CPB at High's",
       with(base,
            [](auto& s) {
              s.vclHrd = H264Hrd{1, 78'125'000};
            }),
       {},
       "4.1",
       H264Limit::kVclCpbSize,
       78'125'000,
       78'125'000},
      {"Main's NAL factor",
       with(base,
            [](auto& s) {
              // Main's factor is 1200, so its limit is 1200 × 50,000 = 60,000,000.
              s.profileIdc = 77;
              s.nalHrd = H264Hrd{60'000'001, 1};
            }),
       {},
       "4.1",
       H264Limit::kNalBitRate,
       60'000'001,
       60'000'000},
      {"High 10's VCL factor",
       with(base,
            [](auto& s) {
              // High 10's VCL limit, 150,000,000, is 3000 × 50,000.
              s.profileIdc = 110;
              s.vclHrd = H264Hrd{150'000'000, 1};
            }),
       {},
       "4.1",
       H264Limit::kVclBitRate,
       150'000'000,
       150'000'000},
      {"High 4:2:2's NAL CPB",
       with(base,
            [](auto& s) {
              // High 4:2:2's factor of 4800 gives a CPB limit of 4800 × 62,500 = 300,000,000.
              s.profileIdc = 122;
              s.nalHrd = H264Hrd{1, 300'000'001};
            }),
       {},
       "4.1",
       H264Limit::kNalCpbSize,
       300'000'001,
       300'000'000},
      {"container's peak rate with no HRD",
       base,
       {{}, 75'000'001},
       "4.1",
       H264Limit::kContainerBitRate,
       75'000'001,
       75'000'000},
      // 32768 / 8160: 4 frames of 1080p at 4.1.
      {"DPB by max_dec_frame_buffering",
       with(base,
            [](auto& s) {
              // When max_dec_frame_buffering is present it sets what is needed; here 4 is asked
              // for and 4 is allowed.
              s.restriction = H264BitstreamRestriction{0, 4};
            }),
       {},
       "4.1",
       H264Limit::kDpbFrames,
       4,
       4},
      {"DPB by max_dec_frame_buffering over",
       with(base,
            [](auto& s) {
              // The restriction decides: 5 frames are needed even though max_num_ref_frames is
              // only 4.
              s.maxNumRefFrames = 4;
              s.restriction = H264BitstreamRestriction{0, 5};
            }),
       {},
       "4.1",
       H264Limit::kDpbFrames,
       5,
       4},
      {"DPB by max_num_ref_frames",
       with(base, [](auto& s) { s.maxNumRefFrames = 4; }),
       {},
       "4.1",
       H264Limit::kDpbFrames,
       4,
       4},
      {"DPB by max_num_ref_frames over",
       with(base, [](auto& s) { s.maxNumRefFrames = 5; }),
       {},
       "4.1",
       H264Limit::kDpbFrames,
       5,
       4},
      {"DPB capped at 16 frames",
       with(Fields(11, 9), [](auto& s) { s.maxNumRefFrames = 16; }),
       {},
       "4.1",
       H264Limit::kDpbFrames,
       16,
       16},
      {"fields at 4.1",
       with(base, [](auto& s) { s.frameMbsOnly = false; }),
       {},
       "4.1",
       H264Limit::kFrameMbsOnly,
       1,
       1},
      {"fields at 4.2",
       with(base, [](auto& s) { s.frameMbsOnly = false; }),
       {},
       "4.2",
       H264Limit::kFrameMbsOnly,
       1,
       0},
      {"fields at 2",
       with(Fields(22, 18), [](auto& s) { s.frameMbsOnly = false; }),
       {},
       "2",
       H264Limit::kFrameMbsOnly,
       1,
       0},
      {"no direct 8x8 inference at 2.2",
       with(Fields(22, 18), [](auto& s) { s.direct8x8Inference = false; }),
       {},
       "2.2",
       H264Limit::kDirect8x8,
       1,
       1},
      {"no direct 8x8 inference at 3",
       with(Fields(22, 18), [](auto& s) { s.direct8x8Inference = false; }),
       {},
       "3",
       H264Limit::kDirect8x8,
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const H264Level* level = H264LevelNamed(c.level);
    ASSERT_NE(level, nullptr);
    // CheckLevel gives one finding per limit it judges. For field coding and direct 8x8 inference,
    // allowed is 1 or 0, so fields pass at 4.1 and fail at 4.2 and 2. The 11 × 9 picture would
    // take 330 frames by size, but the count is capped at 16.
    const H264LevelCheck check = CheckLevel(c.sps, *level, c.rates);
    const H264LevelFinding* found = nullptr;
    for (const H264LevelFinding& finding : check.findings) {
      if (finding.limit == c.limit) {
        // A limit reported twice fails the row, since each limit is judged once.
        EXPECT_EQ(found, nullptr) << "judged twice";
        found = &finding;
      }
    }
    // Every row's limit must be reported, whether it is met or not.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->needed, c.needed);
    EXPECT_EQ(found->allowed, c.allowed);
    // The other limits hold, or (8193 macroblocks keep no side short) fail along with it.
    EXPECT_EQ(check.Fits(), !found->Exceeds());
  }
}

TEST(H264LevelNeedsTest, WhatCannotBeJudgedIsSaid) {
  const H264SpsFields sps = Fields(120, 68);
  // With no timing and no container rates, the macroblock rate and NAL bit rate cannot be judged
  // and are listed as unknown, in that order; five other limits are listed as unchecked.
  const H264LevelCheck bare = CheckLevel(sps, *H264LevelNamed("4.1"), {});
  EXPECT_EQ(bare.unknown,
            (std::vector<H264Limit>{H264Limit::kMacroblockRate, H264Limit::kNalBitRate}));
  EXPECT_EQ(bare.unchecked.size(), 5u);
  // With 25 frames a second and 10 Mbit/s, nothing is unknown, and 8160 × 25 = 204,000 macroblocks
  // a second fits.
  const H264LevelCheck given =
      CheckLevel(sps, *H264LevelNamed("4.1"), {FrameRate{25, 1}, 10'000'000});
  EXPECT_TRUE(given.unknown.empty());
  EXPECT_TRUE(given.Fits());
}

TEST(H264LevelNeedsTest, LowestLevelThatFits) {
  // 11 × 9 = 99 macroblocks in Baseline; at 15 frames a second that is 1485 a second.
  H264SpsFields qcif = Fields(11, 9);
  qcif.profileIdc = 66;
  // 22 × 18 coded as fields; levels up to 2 refuse fields, so 2.1 is the lowest that fits.
  H264SpsFields cifFields = Fields(22, 18);
  cifFields.frameMbsOnly = false;
  const struct {
    const char* name;
    H264SpsFields sps;
    StreamRates rates;
    const char* lowest;  // nullptr: none
  } cases[] = {
      {"QCIF15 at 64 kbit/s", qcif, {FrameRate{15, 1}, 64'000}, "1"},
      // 1b sits between 1 and 1.1: 100 kbit/s is over 1's 76.8 and within 1b's 153.6.
      {"QCIF15 at 100 kbit/s", qcif, {FrameRate{15, 1}, 100'000}, "1b"},
      // Levels up to 2 code frames only.
      {"CIF fields", cifFields, {FrameRate{25, 1}, {}}, "2.1"},
      {"beyond 6.2", Fields(1056, 1), {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const H264Level* lowest = LowestLevelThatFits(c.sps, c.rates, c.sps.profileIdc);
    ASSERT_EQ(lowest != nullptr, c.lowest != nullptr);
    if (lowest != nullptr) {
      EXPECT_EQ(lowest->name, c.lowest);
    }
  }
  // The factors are those of the profile asked for: 25 Mbit/s fits 3.2 in High, 4.1 in Main.
  H264SpsFields hd = Fields(80, 45);
  hd.nalHrd = H264Hrd{25'000'000, 1};
  // The result is dereferenced at once, so both calls must find a level.
  EXPECT_EQ(LowestLevelThatFits(hd, {}, 100)->name, "3.2");
  EXPECT_EQ(LowestLevelThatFits(hd, {}, 77)->name, "4.1");
}

// ReorderChangesAtLevel is expected to be true only when the target level gives a decoder fewer
// DPB frames. The hand-written set has no bitstream_restriction, so its DPB follows the level; the
// 1080p30 restriction fixes its DPB whatever the level.
TEST(H264LevelNeedsTest, ReorderChangesOnlyWhenTheLevelSizesTheDpb) {
  const std::optional<H264SpsFields> fields = ReadSpsFields(kFieldsHigh10);  // 1620 macroblocks
  const std::optional<H264SpsFields> restricted = ReadSpsFields(k1080p30Nal);
  ASSERT_TRUE(fields && restricted);
  const H264SpsFields tiny = Fields(11, 9);  // 4 frames at 1, 9 at 1.1, 16 from 1.2 on
  const struct {
    const H264SpsFields* sps;
    const char* from;
    const char* to;
    bool changes;
  } cases[] = {
      {&*fields, "4", "3", true},     // 16 frames (20, capped) to 5
      {&*fields, "3.1", "3", true},   // 11 to 5
      {&*fields, "3", "4", false},    // more room changes nothing a decoder must output
      {&*fields, "3", "2.2", false},  // 5 and 5
      {&*restricted, "4.1", "3.2", false}, {&tiny, "5.1", "1.2", false},  // 16 and 16
      {&tiny, "1.1", "1", true},                                          // 9 to 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    // The names are taken as valid: H264LevelNamed's result is dereferenced without a check.
    EXPECT_EQ(ReorderChangesAtLevel(*c.sps, *H264LevelNamed(c.from), *H264LevelNamed(c.to)),
              c.changes);
  }
}

}  // namespace
}  // namespace stavrin
