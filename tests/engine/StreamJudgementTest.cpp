// The one judgement of a surveyed stream that the report, the warning before a patch and -l auto
// read: which formats each declaration is judged by, at which profile a chosen level is judged,
// and how the shortfalls of a chosen pair are worded.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/mpeg2/StreamJudgement.h"

namespace stavrin {
namespace {

using Formats = std::vector<StreamSurvey::Format>;
using Lines = std::vector<std::string>;

StreamSurvey::Format Declared(std::uint8_t indication, std::uint32_t width, std::uint32_t height,
                              ChromaFormat chroma = ChromaFormat::k420) {
  StreamSurvey::Format format;
  format.profileAndLevel = indication;
  format.picture.width = width;
  format.picture.height = height;
  format.picture.frameRateCode = 3;
  format.picture.frameRate = FrameRate{25, 1};
  format.picture.chroma = chroma;
  format.picture.bitRate = 1'000'000;
  format.picture.vbvBits = 16384;
  format.sequenceHeaders = 1;
  return format;
}

TEST(StreamJudgementTest, EachDeclarationIsJudgedByTheFormatsDeclaredWithItAlone) {
  // A 4:2:2 stream patched to Main@Main half way: the Main part is 4:2:0 and fits its profile,
  // the 4:2:2 formats count against 0x85 only. 0x48 comes first, as first seen.
  const Formats formats{Declared(0x48, 720, 576), Declared(0x85, 720, 576, ChromaFormat::k422),
                        Declared(0x48, 1920, 1080)};
  const StreamChecks checks = CheckStream(formats, std::nullopt, std::nullopt);
  ASSERT_EQ(checks.declared.size(), 2u);
  EXPECT_EQ(checks.declared[0].indication, 0x48);
  EXPECT_EQ(checks.declared[0].profile.name, "Main");
  EXPECT_EQ(checks.declared[0].profile.Fits(), true);
  EXPECT_EQ(checks.declared[0].level.Fits(), false);
  EXPECT_EQ(checks.declared[0].level.judgement.problems.front(), "1920x1080 > 720x576");
  EXPECT_EQ(checks.declared[1].indication, 0x85);
  EXPECT_EQ(checks.declared[1].profile.name, "4:2:2");
  EXPECT_EQ(checks.declared[1].profile.Fits(), true);
  EXPECT_EQ(checks.declared[1].level.Fits(), true);
  EXPECT_FALSE(checks.chosenProfile);
  EXPECT_FALSE(checks.chosenLevel);
  EXPECT_TRUE(checks.BelowNeeds().empty());

  const StreamChecks none = CheckStream(Formats{}, kProfileMain, kLevelMain);
  EXPECT_TRUE(none.declared.empty());
  EXPECT_EQ(none.chosenProfile->Fits(), std::nullopt);
  EXPECT_EQ(none.chosenLevel->Fits(), std::nullopt);
  EXPECT_FALSE(none.lowestLevel.levelCode);
}

struct ChoiceCase {
  const char* name;
  std::optional<std::int32_t> profileCode;
  std::optional<std::int32_t> levelCode;
  ChromaFormat chroma;
  Lines below;
};

class ChosenPairTest : public ::testing::TestWithParam<ChoiceCase> {};

// The level is judged at the chosen profile, or at Main, which a patch writes when none is
// chosen; a level problem names its level, a pair the standard lacks names itself.
TEST_P(ChosenPairTest, SaysEachWayThePairIsBelowTheStream) {
  const ChoiceCase& c = GetParam();
  const Formats formats{Declared(0x85, 720, 576, c.chroma)};
  EXPECT_EQ(CheckStream(formats, c.profileCode, c.levelCode).BelowNeeds(), c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenPairTest,
    ::testing::Values(ChoiceCase{"MainMain422",
                                 kProfileMain,
                                 kLevelMain,
                                 ChromaFormat::k422,
                                 {"4:2:2 chroma is beyond Main profile"}},
                      ChoiceCase{"HighMain422", kProfileHigh, kLevelMain, ChromaFormat::k422, {}},
                      ChoiceCase{"LevelAloneAtMain",
                                 std::nullopt,
                                 kLevelLow,
                                 ChromaFormat::k420,
                                 {"Low level: 720x576 > 352x288",
                                  "Low level: 10368000 > 3041280 samples/s"}},
                      ChoiceCase{"ProfileAlone",
                                 kProfileSimple,
                                 std::nullopt,
                                 ChromaFormat::k422,
                                 {"4:2:2 chroma is beyond Simple profile"}},
                      ChoiceCase{"NotDefined",
                                 kProfileSimple,
                                 kLevelHigh,
                                 ChromaFormat::k420,
                                 {"Simple@High is not defined by the standard"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(StreamJudgementTest, LowestLevelIsSearchedAtTheChosenProfileOverEveryFormat) {
  // The second format alone needs High level.
  const Formats formats{Declared(0x48, 720, 576), Declared(0x48, 1920, 1080)};
  const LevelSearch atMain = CheckStream(formats, std::nullopt, std::nullopt).lowestLevel;
  EXPECT_EQ(atMain.levelCode, kLevelHigh);
  ASSERT_EQ(atMain.rejected.size(), 3u);
  EXPECT_EQ(atMain.rejected[2].levelCode, kLevelHigh1440);

  // Simple profile is defined at Main level only.
  const Formats small{Declared(0x48, 720, 576)};
  const LevelSearch simple = CheckStream(small, kProfileSimple, std::nullopt).lowestLevel;
  EXPECT_EQ(simple.levelCode, kLevelMain);
  ASSERT_EQ(simple.rejected.size(), 1u);
  EXPECT_EQ(simple.rejected[0].reasons, Lines{"Simple@Low is not defined by the standard"});
  EXPECT_FALSE(CheckStream(formats, kProfileSimple, std::nullopt).lowestLevel.levelCode);
}

}  // namespace
}  // namespace stavrin
