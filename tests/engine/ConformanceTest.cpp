// The profile and level table and the judgements made with it, against the figures of the
// standard's tables rather than the engine's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "format/mpeg2/Conformance.h"
#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {
namespace {

using Problems = std::vector<std::string>;

// Builds one picture format for the judgements, defaulting to 4:2:0, 1,000,000 bit/s and a VBV of
// 16384 bits, which stay under every bound the cases below reach. The frame rate code is set to 3
// whatever rate is passed; only UnknownFrameRateLeavesRateBoundsUnjudged overrides it.
PictureFormat Picture(std::uint32_t width, std::uint32_t height, FrameRate rate,
                      ChromaFormat chroma = ChromaFormat::k420, std::uint64_t bitRate = 1'000'000,
                      std::uint64_t vbvBits = 16384) {
  PictureFormat picture;
  picture.width = width;
  picture.height = height;
  picture.frameRateCode = 3;
  picture.frameRate = rate;
  picture.chroma = chroma;
  picture.bitRate = bitRate;
  picture.vbvBits = vbvBits;
  return picture;
}

// Rates are exact ratios, so 29.97 fps is 30000/1001 and a bound met at 30 fps is also met at
// 29.97.
constexpr FrameRate k25{25, 1};
constexpr FrameRate k2997{30000, 1001};
constexpr FrameRate k30{30, 1};
constexpr FrameRate k50{50, 1};
constexpr FrameRate k60{60, 1};

// One row of the level table test: `name` becomes the test name, `indication` is the
// profile-and-level byte judged, and `problems` lists the expected reasons in the order JudgeLevel
// reports them.
struct LevelCase {
  const char* name;
  std::uint8_t indication;
  PictureFormat picture;
  Problems problems;  // empty: fits
};

class LevelBoundsTest : public ::testing::TestWithParam<LevelCase> {};

// Wraps the single picture in an array so JudgeLevel gets a span of one format. The verdict must
// be kFits exactly when no problem is expected, and kDoesNotFit otherwise.
TEST_P(LevelBoundsTest, FitsAtTheBoundAndNotJustPastIt) {
  const LevelCase& c = GetParam();
  const PictureFormat pictures[] = {c.picture};
  const Judgement judgement = JudgeLevel(c.indication, pictures);
  EXPECT_EQ(judgement.problems, c.problems);
  EXPECT_EQ(judgement.verdict,
            c.problems.empty() ? Judgement::Verdict::kFits : Judgement::Verdict::kDoesNotFit);
}

// Each pair sits exactly on a bound and one step past it. Main@Main: 720*576*25 and 720*480*30 are
// both 10,368,000 samples/s, while 577 lines give 10,386,000 and 30 fps at 576 lines give
// 12,441,600. Bit rates 400 bit/s over print as 15.0004 Mbit/s, and 16384 extra VBV bits make
// 1,851,392. High@High 4:2:2 at 1088 lines and 30 fps is exactly 62,668,800, and 1152 lines give
// 66,355,200. For High-P, 1920*1088*60 is 125,337,600 and 1152 lines give 132,710,400.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelBoundsTest,
    ::testing::Values(
        // Main@Main: 720x576 at 25 is exactly the sample rate bound, as is 720x480 at 30.
        LevelCase{"MainMainAtEveryBound",
                  0x48,
                  Picture(720, 576, k25, ChromaFormat::k420, 15'000'000, 1'835'008),
                  {}},
        LevelCase{"MainMain480At30", 0x48, Picture(720, 480, k30), {}},
        LevelCase{"MainMain480At2997", 0x48, Picture(720, 480, k2997), {}},
        LevelCase{"MainMainOneLineMore",
                  0x48,
                  Picture(720, 577, k25),
                  {"720x577 > 720x576", "10386000 > 10368000 samples/s"}},
        LevelCase{
            "MainMain576At30", 0x48, Picture(720, 576, k30), {"12441600 > 10368000 samples/s"}},
        LevelCase{"MainMainAt50", 0x48, Picture(352, 288, k50), {"50 fps > 30 fps"}},
        LevelCase{"MainMainBitRateAndBuffer",
                  0x48,
                  Picture(720, 576, k25, ChromaFormat::k420, 15'000'400, 1'835'008 + 16384),
                  {"15.0004 Mbit/s > 15 Mbit/s", "VBV 1851392 > 1835008 bits"}},
        // Main@High allows 1152 lines, not only the 1088 that 1080-line streams code.
        LevelCase{"MainHigh1152Lines", 0x44, Picture(1920, 1152, k25), {}},
        LevelCase{"MainHigh1153Lines", 0x44, Picture(1920, 1153, k25), {"1920x1153 > 1920x1152"}},
        LevelCase{"MainHigh1440", 0x46, Picture(1440, 1088, k30), {}},
        LevelCase{"MainLowTooWide", 0x4A, Picture(354, 288, k25), {"354x288 > 352x288"}},
        // High profile has its own bounds: 20 Mbit/s at Main level, where Main allows 15.
        LevelCase{"HighMainBitRate",
                  0x18,
                  Picture(720, 576, k25, ChromaFormat::k420, 20'000'000, 2'441'216),
                  {}},
        LevelCase{"HighMainPastBitRate",
                  0x18,
                  Picture(720, 576, k25, ChromaFormat::k420, 20'000'400, 2'441'216 + 16384),
                  {"20.0004 Mbit/s > 20 Mbit/s", "VBV 2457600 > 2441216 bits"}},
        // Its luminance sample rate bound is lower with 4:2:2 than with 4:2:0.
        LevelCase{"HighMain420At30", 0x18, Picture(720, 576, k30, ChromaFormat::k420), {}},
        LevelCase{"HighMain422At30",
                  0x18,
                  Picture(720, 576, k30, ChromaFormat::k422),
                  {"12441600 > 11059200 samples/s"}},
        LevelCase{"HighHigh420", 0x14, Picture(1920, 1152, k30, ChromaFormat::k420), {}},
        LevelCase{"HighHigh422At1088", 0x14, Picture(1920, 1088, k30, ChromaFormat::k422), {}},
        LevelCase{"HighHigh422At1152",
                  0x14,
                  Picture(1920, 1152, k30, ChromaFormat::k422),
                  {"66355200 > 62668800 samples/s"}},
        LevelCase{"HighHigh420At50",
                  0x14,
                  Picture(1920, 1088, k50, ChromaFormat::k420),
                  {"104448000 > 83558400 samples/s"}},
        LevelCase{"HighHighBitRate",
                  0x14,
                  Picture(1920, 1080, k25, ChromaFormat::k420, 100'000'000, 12'222'464),
                  {}},
        // 4:2:2 profile: 608 lines at Main level, 300 Mbit/s at High level.
        LevelCase{"422Main608Lines",
                  0x85,
                  Picture(720, 608, k25, ChromaFormat::k422, 50'000'000, 9'437'184),
                  {}},
        LevelCase{"422MainPast",
                  0x85,
                  Picture(720, 609, k25, ChromaFormat::k422, 50'000'400, 9'437'184),
                  {"720x609 > 720x608", "50.0004 Mbit/s > 50 Mbit/s"}},
        LevelCase{"422High",
                  0x82,
                  Picture(1920, 1080, k2997, ChromaFormat::k422, 300'000'000, 47'185'920),
                  {}},
        LevelCase{"422HighPast",
                  0x82,
                  Picture(1920, 1088, k50, ChromaFormat::k422, 300'000'400, 47'185'920),
                  {"104448000 > 62668800 samples/s", "300.0004 Mbit/s > 300 Mbit/s"}},
        // High-P: 1080p at 60 frames per second, with High level's bit rate and buffer.
        LevelCase{"MainHighP1080p60",
                  0x42,
                  Picture(1920, 1088, k60, ChromaFormat::k420, 80'000'000, 9'781'248),
                  {}},
        LevelCase{"MainHighPPast",
                  0x42,
                  Picture(1920, 1152, k60, ChromaFormat::k420, 80'000'400, 9'781'249),
                  {"1920x1152 > 1920x1088", "132710400 > 125337600 samples/s",
                   "80.0004 Mbit/s > 80 Mbit/s", "VBV 9781249 > 9781248 bits"}},
        LevelCase{"SpatialHigh1440", 0x26, Picture(1440, 1152, k25), {}},
        LevelCase{"SnrLowTooTall",
                  0x3A,
                  Picture(352, 576, k25),
                  {"352x576 > 352x288", "5068800 > 3041280 samples/s"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Combinations whose profile and level are each known but whose pairing the standard leaves out,
// such as 0x54 (Simple with High), are kNotDefined. They yield one problem naming the pair and no
// size or rate checks.
TEST(ConformanceTest, CombinationsTheStandardDoesNotDefine) {
  const PictureFormat pictures[] = {Picture(352, 288, k25)};
  for (const auto& [indication, text] : std::vector<std::pair<std::uint8_t, std::string>>{
           {0x54, "Simple@High"},
           {0x56, "Simple@High 1440"},
           {0x5A, "Simple@Low"},
           {0x34, "SNR scalable@High"},
           {0x36, "SNR scalable@High 1440"},
           {0x2A, "Spatially scalable@Low"},
           {0x28, "Spatially scalable@Main"},
           {0x24, "Spatially scalable@High"},
           {0x1A, "High@Low"},
           {0x12, "High@High-P"},
           {0x52, "Simple@High-P"},
       }) {
    // Tags any failure in this iteration with the combination's name, since the loop runs in a
    // single test.
    SCOPED_TRACE(text);
    const Judgement judgement = JudgeLevel(indication, pictures);
    EXPECT_EQ(judgement.verdict, Judgement::Verdict::kNotDefined);
    EXPECT_EQ(judgement.problems, Problems{text + " is not defined by the standard"});
  }
}

// Twelve plain values, without the escape bit, and the six escaped ones of the 4:2:2 and
// multi-view profiles. Each must decode as defined.
TEST(ConformanceTest, DefinedCombinationsOfEveryProfile) {
  for (const std::uint8_t indication :
       std::vector<std::uint8_t>{0x58, 0x4A, 0x48, 0x46, 0x44, 0x42, 0x3A, 0x38, 0x26, 0x18, 0x16,
                                 0x14, 0x85, 0x82, 0x8E, 0x8D, 0x8B, 0x8A}) {
    EXPECT_EQ(DecodeProfileAndLevel(indication).definition, ProfileAndLevel::Definition::kDefined)
        << std::hex << int{indication};
  }
}

// 0x08 has profile nibble 0, 0x4F has level nibble 15, and 0x80 has the escape bit set but is not
// one of the six escaped values. None can be judged, so each is kUnknown, not kDoesNotFit.
TEST(ConformanceTest, ReservedValuesAndMissingFormatsAreUnknown) {
  const PictureFormat pictures[] = {Picture(352, 288, k25)};
  // Reserved profile, reserved level, reserved escaped value.
  for (const std::uint8_t indication : std::vector<std::uint8_t>{0x08, 0x4F, 0x80}) {
    EXPECT_EQ(JudgeLevel(indication, pictures).verdict, Judgement::Verdict::kUnknown)
        << std::hex << int{indication};
  }
  // With no picture format, or with no profile, there is nothing to judge against, and the verdict
  // is kUnknown as well.
  EXPECT_EQ(JudgeLevel(0x48, {}).verdict, Judgement::Verdict::kUnknown);
  EXPECT_EQ(JudgeProfile(nullptr, pictures).verdict, Judgement::Verdict::kUnknown);
}

// A format with no frame rate and no bit rate is judged only on size and VBV. At Main@Low (0x4A),
// 720x576 breaks the size bound, the 16384-bit VBV fits, and no samples/s or Mbit/s problem
// appears.
TEST(ConformanceTest, UnknownFrameRateLeavesRateBoundsUnjudged) {
  PictureFormat reserved = Picture(720, 576, k25);
  reserved.frameRateCode = 9;
  reserved.frameRate.reset();
  reserved.bitRate.reset();  // variable: no bit rate bound applies either
  const PictureFormat pictures[] = {reserved};
  EXPECT_EQ(JudgeLevel(0x4A, pictures).problems, Problems{"720x576 > 352x288"});
}

// Chroma is a profile matter, and every format beyond the profile is named once. Main rejects
// 4:2:2 and 4:4:4, while High rejects only 4:4:4. With just the 4:2:0 and 4:2:2 formats, the 4:2:2
// profile fits and multi-view does not.
TEST(ConformanceTest, ChromaFormatsOfEachProfile) {
  const PictureFormat pictures[] = {Picture(720, 576, k25, ChromaFormat::k420),
                                    Picture(720, 576, k25, ChromaFormat::k422),
                                    Picture(720, 576, k25, ChromaFormat::k444)};
  EXPECT_EQ(
      JudgeProfile(FindPatchProfile(kProfileMain), pictures).problems,
      (Problems{"4:2:2 chroma is beyond Main profile", "4:4:4 chroma is beyond Main profile"}));
  EXPECT_EQ(JudgeProfile(FindPatchProfile(kProfileHigh), pictures).problems,
            Problems{"4:4:4 chroma is beyond High profile"});
  EXPECT_EQ(JudgeProfile(&kProfile422, std::span(pictures, 2)).verdict, Judgement::Verdict::kFits);
  EXPECT_EQ(JudgeProfile(&kProfileMultiView, std::span(pictures, 2)).verdict,
            Judgement::Verdict::kDoesNotFit);
}

// Both 1920x1080 formats break the same bounds, 1920*1080*25 = 51,840,000 samples/s, yet each
// problem appears once. The 4:2:2 format adds nothing here because JudgeLevel checks only level
// bounds.
TEST(ConformanceTest, EveryFormatIsJudgedAndEachProblemNamedOnce) {
  const PictureFormat pictures[] = {Picture(720, 576, k25), Picture(1920, 1080, k25),
                                    Picture(1920, 1080, k25, ChromaFormat::k422)};
  EXPECT_EQ(JudgeLevel(0x48, pictures).problems,
            (Problems{"1920x1080 > 720x576", "51840000 > 10368000 samples/s"}));
}

// The level a later `-l auto` would choose.
struct LowestLevelCase {
  // Test name suffix.
  const char* name;
  std::int32_t profileCode;
  std::vector<PictureFormat> pictures;
  // The level the search should choose, or nullopt when no level fits.
  std::optional<std::int32_t> level;
  // Every level tried below the chosen one, lowest first, each with its reasons; when nothing
  // fits, all four levels appear.
  std::vector<LevelRejection> rejected;
};

class LowestFittingLevelTest : public ::testing::TestWithParam<LowestLevelCase> {};

TEST_P(LowestFittingLevelTest, FindsTheLevelAndSaysWhyLowerOnesFail) {
  const LowestLevelCase& c = GetParam();
  // LowestFittingLevel tries Low, Main, High 1440 and High in that order and stops at the first
  // that fits, so no rejection is recorded above the chosen level.
  const LevelSearch search = LowestFittingLevel(c.profileCode, c.pictures);
  EXPECT_EQ(search.levelCode, c.level);
  EXPECT_EQ(search.rejected, c.rejected);
}

// The bundled sample: 720x576, 25 fps, 4:2:2, 3 Mbit/s, VBV 1,835,008 bits.
const PictureFormat kSample = Picture(720, 576, k25, ChromaFormat::k422, 3'000'000, 1'835'008);
// 1080 lines at 50 Mbit/s: over Main level's 15 Mbit/s, within the rates of the higher levels.
const PictureFormat kHd50 = Picture(1920, 1080, k25, ChromaFormat::k420, 50'000'000, 7'340'032);
// 3840x2160 at 25 fps is 207,360,000 samples/s, beyond every level's sample rate bound.
const PictureFormat k4K = Picture(3840, 2160, k25, ChromaFormat::k420, 100'000'000, 9'781'248);
// The sample's reasons at Main@Low: 720*576*25 = 10,368,000 samples/s against 352*288*30 =
// 3,041,280. Its 3 Mbit/s stays within Low's 4 Mbit/s, so no bit rate problem is listed.
const Problems kSampleAtLow = {"720x576 > 352x288", "10368000 > 3041280 samples/s",
                               "VBV 1835008 > 475136 bits"};

// Levels whose pairing with the profile is undefined are rejected with that single reason and the
// search moves up. Spatially scalable skips Low and Main and lands on High 1440, and High profile
// skips Low. With several formats the reasons come only from the format that fails: 352x288 fits
// Low, so every Low and Main reason is about 1280*720*50 = 46,080,000 samples/s. With no format,
// every level is rejected for the same missing header.
INSTANTIATE_TEST_SUITE_P(
    Cases, LowestFittingLevelTest,
    ::testing::Values(
        LowestLevelCase{
            "SampleMain", kProfileMain, {kSample}, kLevelMain, {{kLevelLow, kSampleAtLow}}},
        LowestLevelCase{"SampleHigh",
                        kProfileHigh,
                        {kSample},
                        kLevelMain,
                        {{kLevelLow, {"High@Low is not defined by the standard"}}}},
        LowestLevelCase{"SampleSpatial",
                        kProfileSpatiallyScalable,
                        {kSample},
                        kLevelHigh1440,
                        {{kLevelLow, {"Spatially scalable@Low is not defined by the standard"}},
                         {kLevelMain, {"Spatially scalable@Main is not defined by the standard"}}}},
        LowestLevelCase{
            "Hd50Mbit",
            kProfileMain,
            {kHd50},
            kLevelHigh,
            {{kLevelLow,
              {"1920x1080 > 352x288", "51840000 > 3041280 samples/s", "50 Mbit/s > 4 Mbit/s",
               "VBV 7340032 > 475136 bits"}},
             {kLevelMain,
              {"1920x1080 > 720x576", "51840000 > 10368000 samples/s", "50 Mbit/s > 15 Mbit/s",
               "VBV 7340032 > 1835008 bits"}},
             {kLevelHigh1440, {"1920x1080 > 1440x1152", "51840000 > 47001600 samples/s"}}}},
        // Every format must fit: the 720p one decides.
        LowestLevelCase{
            "SdThen720p50",
            kProfileMain,
            {Picture(352, 288, k25), Picture(1280, 720, k50)},
            kLevelHigh1440,
            {{kLevelLow, {"1280x720 > 352x288", "50 fps > 30 fps", "46080000 > 3041280 samples/s"}},
             {kLevelMain,
              {"1280x720 > 720x576", "50 fps > 30 fps", "46080000 > 10368000 samples/s"}}}},
        LowestLevelCase{
            "FourKFitsNothing",
            kProfileHigh,
            {k4K},
            std::nullopt,
            {{kLevelLow, {"High@Low is not defined by the standard"}},
             {kLevelMain,
              {"3840x2160 > 720x576", "207360000 > 14745600 samples/s", "100 Mbit/s > 20 Mbit/s",
               "VBV 9781248 > 2441216 bits"}},
             {kLevelHigh1440,
              {"3840x2160 > 1440x1152", "207360000 > 62668800 samples/s",
               "100 Mbit/s > 80 Mbit/s"}},
             {kLevelHigh, {"3840x2160 > 1920x1152", "207360000 > 83558400 samples/s"}}}},
        LowestLevelCase{"NoFormat",
                        kProfileMain,
                        {},
                        std::nullopt,
                        {{kLevelLow, {"no sequence header with its sequence extension"}},
                         {kLevelMain, {"no sequence header with its sequence extension"}},
                         {kLevelHigh1440, {"no sequence header with its sequence extension"}},
                         {kLevelHigh, {"no sequence header with its sequence extension"}}}}),
    [](const auto& p) { return std::string(p.param.name); });

// ProfileAndLevelIndication packs a profile code and a level code into the indication byte, so
// Simple and Low give 0x5A. Code 2 (High-P) decodes to a name but FindPatchLevel does not return
// it, so a patch cannot write it. Unknown nibbles read as "reserved" on both sides of the "@".
TEST(ProfileLevelTableTest, NamesAndCodesOfWhatAPatchWrites) {
  EXPECT_EQ(ProfileAndLevelIndication(kProfileSimple, kLevelLow), 0x5A);
  EXPECT_EQ(ProfileAndLevelIndication(kProfileHigh, kLevelHigh1440), 0x16);
  EXPECT_STREQ(ProfileCodeName(kProfileSnrScalable), "SNR scalable");
  EXPECT_STREQ(LevelCodeName(kLevelHigh1440), "High 1440");
  EXPECT_STREQ(ProfileCodeName(0), "reserved");
  EXPECT_EQ(FindPatchLevel(2), nullptr);  // High-P has a name but is not offered
  EXPECT_STREQ(DecodeProfileAndLevel(0x42).LevelName(), "High-P");
  EXPECT_EQ(DecodeProfileAndLevel(0x85).Text(), "4:2:2@Main");
  EXPECT_EQ(DecodeProfileAndLevel(0x8B).Text(), "Multi-view@High 1440");
  EXPECT_EQ(DecodeProfileAndLevel(0x81).Text(), "reserved@reserved");
}

// Checks every byte from 0 to 255: 5 profiles times 5 levels unescaped (High-P's 2 included) plus
// the six escaped values leave 31 open. The rest must be reserved.
TEST(ProfileLevelTableTest, ReservedValuesAreThoseOfTheTablesAndNoOthers) {
  // Profile 1..5 and level 4, 6, 8, 10 (and High-P, 2) without the escape bit; the six
  // escaped values of the 4:2:2 and multi-view profiles.
  const std::set<std::uint8_t> known{0x82, 0x85, 0x8A, 0x8B, 0x8D, 0x8E};
  int open = 0;
  for (int value = 0; value < 256; ++value) {
    const auto indication = static_cast<std::uint8_t>(value);
    const int profile = value >> 4;
    const int level = value & 0xF;
    const bool plain = profile >= 1 && profile <= 5 &&
                       (level == 2 || level == 4 || level == 6 || level == 8 || level == 10);
    const bool expectedOpen = plain || known.count(indication) > 0;
    EXPECT_EQ(IsReservedIndication(indication), !expectedOpen) << std::hex << value;
    open += expectedOpen ? 1 : 0;
  }
  EXPECT_EQ(open, 5 * 5 + 6);
  // Reserved is a property of the table alone, so a combination the standard never defines is
  // still not reserved.
  EXPECT_FALSE(IsReservedIndication(0x54));  // Simple@High: undefined, yet not reserved
}

// The split must round-trip even for bytes with reserved nibbles, such as 0xFF and 0x00, so a
// patch can write back what it read.
TEST(ProfileLevelTableTest, AnyIndicationSplitsIntoTheCodesAPatchWritesAndBack) {
  for (const int value : {0x48, 0x85, 0x82, 0x8E, 0xFF, 0x00}) {
    const auto indication = static_cast<std::uint8_t>(value);
    EXPECT_EQ(ProfileAndLevelIndication(ProfileCodeOf(indication), LevelCodeOf(indication)),
              indication);
    // The first byte of a sequence extension carries the escape bit and the profile.
    EXPECT_EQ(PatchedProfileByte(ProfileCodeOf(indication)), 0x10 | (indication >> 4));
    // The level byte keeps the low nibble of the byte it replaces and puts the level code above
    // it. For 0x85 with 0x3C this gives 0x5C, and the profile byte gives 0x10 | 0x8 = 0x18.
    EXPECT_EQ(PatchedLevelByte(LevelCodeOf(indication), 0x3C), ((indication & 0xF) << 4) | 0xC);
  }
}

}  // namespace

// Lets gtest print a rejection as "level code: reasons" when a LowestFittingLevelTest comparison
// fails. It sits in namespace stavrin, outside the unnamed namespace.
void PrintTo(const LevelRejection& rejection, std::ostream* out) {
  *out << rejection.levelCode << ": " << ::testing::PrintToString(rejection.reasons);
}

}  // namespace stavrin
