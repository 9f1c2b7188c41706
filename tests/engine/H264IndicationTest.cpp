// H.264's levels (Table A-1), the names a command line gives them, and where an SPS keeps its
// indication: the bytes a relabel writes, 1b both ways, and escapes around them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/ConfigRecord.h"
#include "format/h264/Level.h"
#include "format/h264/SpsIndication.h"

namespace stavrin {
namespace {

TEST(H264LevelTest, LevelsRiseAndNamesAreUnique) {
  const auto levels = H264Levels();
  ASSERT_EQ(levels.size(), 20u);
  for (std::size_t i = 1; i < levels.size(); ++i) {
    SCOPED_TRACE(std::string(levels[i].name));
    EXPECT_GE(levels[i].maxMbps, levels[i - 1].maxMbps);
    EXPECT_GE(levels[i].maxFs, levels[i - 1].maxFs);
    EXPECT_GE(levels[i].maxBr, levels[i - 1].maxBr);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(levels[i].name, levels[j].name);
      EXPECT_NE(levels[i].levelIdc, levels[j].levelIdc);
    }
  }
}

TEST(H264LevelTest, NamesAndDeclarations) {
  const struct {
    const char* text;
    const char* named;  // nullptr: not a level
  } names[] = {{"4.1", "4.1"},   {"41", "4.1"},  {"4", "4"},        {"4.0", "4"},
               {"40", "4"},      {"1b", "1b"},   {"9", "1b"},       {"6.2", "6.2"},
               {"62", "6.2"},    {"1", "1"},     {"5.3", nullptr},  {"4.10", nullptr},
               {"041", nullptr}, {"", nullptr},  {"high", nullptr}, {"0", nullptr},
               {"1.4", nullptr}, {"99", nullptr}};
  for (const auto& c : names) {
    SCOPED_TRACE(c.text);
    const H264Level* level = H264LevelNamed(c.text);
    ASSERT_EQ(level != nullptr, c.named != nullptr);
    if (level != nullptr) {
      EXPECT_EQ(level->name, c.named);
    }
  }
  const struct {
    std::uint8_t profileIdc;
    std::uint8_t levelIdc;
    bool constraintSet3;
    const char* declared;
  } declarations[] = {
      {66, 11, true, "1b"},     {77, 11, false, "1.1"},  {88, 11, true, "1b"},
      {100, 11, true, "1.1"},  // the flag names High 10 Intra and the like, not 1b
      {100, 9, false, "1b"},    {77, 9, false, nullptr}, {100, 51, false, "5.1"},
      {77, 14, false, nullptr},
  };
  for (const auto& c : declarations) {
    SCOPED_TRACE(std::to_string(c.profileIdc) + " " + std::to_string(c.levelIdc));
    const H264Level* level = H264LevelDeclared(c.profileIdc, c.levelIdc, c.constraintSet3);
    ASSERT_EQ(level != nullptr, c.declared != nullptr);
    if (level != nullptr) {
      EXPECT_EQ(level->name, c.declared);
    }
  }
  EXPECT_EQ(H264NalBitRateFactor(66), 1200u);
  EXPECT_EQ(H264NalBitRateFactor(100), 1500u);
  EXPECT_EQ(H264NalBitRateFactor(110), 3600u);
  EXPECT_EQ(H264NalBitRateFactor(122), 4800u);
}

TEST(SpsIndicationTest, ReadsTheBytesPastEscapes) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* name;
    Bytes nal;
    std::optional<std::vector<std::size_t>> at;  // profile, constraints, level
  } cases[] = {
      {"High 5.1", {0x67, 0x64, 0x00, 0x33, 0xAC, 0xD9}, std::vector<std::size_t>{1, 2, 3}},
      // Only a zero profile_idc and constraint byte can make an escape before level_idc.
      {"an escape before the level",
       {0x67, 0x00, 0x00, 0x03, 0x01, 0x29, 0x80},
       std::vector<std::size_t>{1, 2, 4}},
      {"another nal_ref_idc",
       {0x27, 0x00, 0x00, 0x03, 0x00, 0x29},
       std::vector<std::size_t>{1, 2, 4}},
      {"cut before the level", {0x67, 0x64, 0x00}, std::nullopt},
      {"cut by an escape", {0x67, 0x00, 0x00, 0x03}, std::nullopt},
      {"a picture parameter set", {0x68, 0x64, 0x00, 0x33}, std::nullopt},
      {"a subset SPS", {0x6F, 0x76, 0x00, 0x33}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SpsIndication> sps = ReadSpsIndication(c.nal);
    ASSERT_EQ(sps.has_value(), c.at.has_value());
    if (sps) {
      EXPECT_EQ((std::vector<std::size_t>{sps->profileAt, sps->constraintsAt, sps->levelAt}),
                *c.at);
      EXPECT_EQ(sps->levelIdc, c.nal[sps->levelAt]);
    }
  }
}

TEST(SpsIndicationTest, RelabelWritesTheLevelAndThe1bFlag) {
  using Edits = std::vector<ByteEdit>;
  const struct {
    const char* name;
    std::vector<std::uint8_t> nal;
    const char* to;
    std::optional<Edits> edits;  // none: refused
  } cases[] = {
      {"High 5.1 to 4.1", {0x67, 0x64, 0x00, 0x33, 0xAC}, "4.1", Edits{{3, 0x33, 0x29}}},
      {"already 4.1", {0x67, 0x64, 0x00, 0x29, 0xAC}, "4.1", Edits{}},
      {"Main 1b to 1.1: the flag alone",
       {0x67, 0x4D, 0x50, 0x0B, 0xF0},
       "1.1",
       Edits{{2, 0x50, 0x40}}},
      {"Main 1.1 to 1b: the flag alone",
       {0x67, 0x4D, 0x40, 0x0B, 0xF0},
       "1b",
       Edits{{2, 0x40, 0x50}}},
      {"Baseline 3 to 1b",
       {0x67, 0x42, 0xC0, 0x1E, 0xF0},
       "1b",
       Edits{{2, 0xC0, 0xD0}, {3, 0x1E, 0x0B}}},
      {"Baseline 1b to 3",
       {0x67, 0x42, 0xD0, 0x0B, 0xF0},
       "3",
       Edits{{2, 0xD0, 0xC0}, {3, 0x0B, 0x1E}}},
      {"High 1b (9) to 1.1", {0x67, 0x64, 0x00, 0x09, 0xAC}, "1.1", Edits{{3, 0x09, 0x0B}}},
      {"High 10 Intra keeps its flag",
       {0x67, 0x6E, 0x10, 0x33, 0xAC},
       "1b",
       Edits{{3, 0x33, 0x09}}},
      // The flag says 1b and nothing else in Main: it must be 0 at any other level_idc.
      {"Main 4.1 with a stray flag loses it",
       {0x67, 0x4D, 0x50, 0x29, 0xAC},
       "4",
       Edits{{2, 0x50, 0x40}, {3, 0x29, 0x28}}},
      // A level byte of 0 that makes an escape with the constraints before it: changing it would
      // leave the escape after it a byte of the payload.
      {"an escape the level byte makes", {0x67, 0x64, 0x00, 0x00, 0x03, 0x01}, "4.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SpsIndication> sps = ReadSpsIndication(c.nal);
    ASSERT_TRUE(sps.has_value());
    const H264Level* level = H264LevelNamed(c.to);
    ASSERT_NE(level, nullptr);
    const std::optional<Edits> edits = SpsLevelEdit(c.nal, *sps, *level);
    ASSERT_EQ(edits.has_value(), c.edits.has_value());
    if (edits) {
      EXPECT_EQ(*edits, *c.edits);
    }
  }
}

// An avcC's own copy and each SPS in it: found, and rewritten as the SPSs in the stream are.
TEST(AvcConfigurationTest, CopiesFoundAndRewritten) {
  using Bytes = std::vector<std::uint8_t>;
  using Edits = std::vector<ByteEdit>;
  const Bytes high51 = {0x01, 0x64, 0x00, 0x33, 0xFF, 0xE1, 0x00, 0x05, 0x67, 0x64,
                        0x00, 0x33, 0xAC, 0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80};
  const Bytes main1b = {0x01, 0x4D, 0x50, 0x0B, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x4D, 0x50, 0x0B};
  const struct {
    const char* name;
    Bytes record;
    std::vector<std::size_t> at;  // each copy's first byte
    const char* to;
    Edits edits;  // at a record placed at offset 1000
  } cases[] = {
      {"High 5.1 to 4.1", high51, {1, 9}, "4.1", Edits{{1003, 0x33, 0x29}, {1011, 0x33, 0x29}}},
      {"Main 1b to 1.1", main1b, {1, 9}, "1.1", Edits{{1002, 0x50, 0x40}, {1010, 0x50, 0x40}}},
      {"an SPS cut short",
       Bytes(high51.begin(), high51.begin() + 12),
       {1},
       "4.1",
       Edits{{1003, 0x33, 0x29}}},
      {"another version", Bytes{0x02, 0x64, 0x00, 0x33, 0xFF, 0xE0}, {}, "4.1", Edits{}},
      {"too short", Bytes{0x01, 0x64, 0x00}, {}, "4.1", Edits{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RecordCopy> copies = CopiesInRecord(Codec::kH264, c.record);
    std::vector<std::size_t> at;
    Edits edits;
    const H264Level* level = H264LevelNamed(c.to);
    ASSERT_NE(level, nullptr);
    for (const RecordCopy& copy : copies) {
      at.push_back(copy.at);
      EXPECT_EQ(copy.indication.codec, Codec::kH264);
      RewriteRecordCopy(Codec::kH264, copy, 1000 + copy.at,
                        {Codec::kH264, copy.indication.profile, level->levelIdc, 0}, edits);
    }
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(edits, c.edits);
  }
  // The length before each NAL unit, as lengthSizeMinusOne says: 1, 2 or 4 bytes, never 3.
  for (const auto& [byte, bytes] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
           {0xFC, 1}, {0xFD, 2}, {0xFE, 0}, {0xFF, 4}}) {
    const StreamCoding coding =
        CodingOfRecord(Codec::kH264, std::vector<std::uint8_t>{0x01, 0x64, 0x00, 0x33, byte});
    EXPECT_EQ(coding, (StreamCoding{Codec::kH264, Framing::kLengthPrefixed, bytes}));
  }
  EXPECT_EQ(CodingOfRecord(Codec::kH264, std::vector<std::uint8_t>{0x01, 0x64}).lengthBytes, 0);
  EXPECT_EQ(CodingOfRecord(Codec::kMpeg2Video, high51).framing, Framing::kStartCodes);
  // 1b reads as one level whichever way a profile writes it.
  EXPECT_EQ(CopiesInRecord(Codec::kH264, main1b)[0].indication.level, 9);
}

}  // namespace
}  // namespace stavrin
