// An HEVC VPS's and SPS's profile_tier_level(): the profile, tier and levels read from real
// parameter sets, and where in the escaped unit each level byte lies, so a relabel can write it
// in place; escapes, sub-layers, layers without a profile_tier_level() of their own, and
// units too short.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "HevcParameterSets.h"
#include "format/hevc/ProfileTierLevel.h"
#include "format/hevc/SpsFields.h"

namespace stavrin {
namespace {

TEST(HevcProfileTierLevelTest, UnescapingKeepsEachByteItsEscapedIndex) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> escaped;
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> indices;
  } cases[] = {
      {"none", {0x01, 0x00, 0x04}, {0x01, 0x00, 0x04}, {0, 1, 2}},
      {"one", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}, {0, 1, 3}},
      // The zeros count again from the escape: the second 03 is data.
      {"two in a row",
       {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x01},
       {0x00, 0x00, 0x00, 0x00, 0x03, 0x01},
       {0, 1, 3, 4, 6, 7}},
      {"one zero is not two", {0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}, {0, 1, 2}},
      {"trailing", {0x05, 0x00, 0x00, 0x03}, {0x05, 0x00, 0x00}, {0, 1, 2}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HevcUnescaped unescaped = UnescapeHevcNal(c.escaped);
    EXPECT_EQ(unescaped.bytes, c.bytes);
    EXPECT_EQ(unescaped.escapedIndex, c.indices);
  }
}

struct LevelByte {
  std::uint8_t levelIdc;
  std::size_t offset;  // in the escaped unit
};

TEST(HevcProfileTierLevelTest, ReadsRealParameterSetsAndWhereTheirLevelsLie) {
  const struct {
    const char* name;
    std::span<const std::uint8_t> nal;
    const char* profile;
    HevcTier tier;
    LevelByte general;
    std::vector<std::optional<LevelByte>> subLayers;
  } cases[] = {
      // Unescaped, general_level_idc is the payload's 12th byte after the PTL's start: 14 in an
      // SPS, 17 in a VPS; the escapes before it move it on.
      {"720p50 SPS", k720p50HighTierSps, "Main", HevcTier::kHigh, {153, 17}, {}},
      {"720p50 VPS", k720p50HighTierVps, "Main", HevcTier::kHigh, {153, 20}, {}},
      {"1080p25", k1080p25NalHrdSps, "Main", HevcTier::kMain, {153, 17}, {}},
      {"4:2:2", k1080p30Main422Sps, "Main 4:2:2 10", HevcTier::kMain, {120, 16}, {}},
      {"360p", k360p30Main10Sps, "Main 10", HevcTier::kMain, {63, 17}, {}},
      {"4:4:4", k1080p24Main444Sps, "Main 4:4:4", HevcTier::kMain, {120, 16}, {}},
      {"sub-layers SPS",
       kSubLayersSps,
       "Main 10",
       HevcTier::kMain,
       {93, 17},
       {LevelByte{60, 34}, LevelByte{90, 35}}},
      {"sub-layers VPS",
       kSubLayersVps,
       "Main 10",
       HevcTier::kMain,
       {93, 20},
       {LevelByte{60, 37}, LevelByte{90, 38}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HevcProfileTierLevel> ptl = ReadParameterSetPtl(c.nal);
    ASSERT_TRUE(ptl.has_value());
    EXPECT_EQ(HevcProfileName(ptl->profile), c.profile);
    EXPECT_EQ(ptl->tier, c.tier);
    EXPECT_EQ(ptl->levelIdc, c.general.levelIdc);
    EXPECT_EQ(ptl->levelIdcOffset, c.general.offset);
    ASSERT_EQ(ptl->subLayers.size(), c.subLayers.size());
    for (std::size_t i = 0; i < c.subLayers.size(); ++i) {
      const HevcSubLayerPtl& sub = ptl->subLayers[i];
      ASSERT_EQ(sub.levelPresent, c.subLayers[i].has_value());
      if (sub.levelPresent) {
        EXPECT_EQ(sub.levelIdc, c.subLayers[i]->levelIdc);
        EXPECT_EQ(sub.levelIdcOffset, c.subLayers[i]->offset);
      }
    }
  }
  // The first sub-layer says its own profile, the second only its level.
  const std::optional<HevcProfileTierLevel> sub = ReadParameterSetPtl(kSubLayersVps);
  ASSERT_TRUE(sub.has_value());
  EXPECT_TRUE(sub->subLayers[0].profilePresent);
  EXPECT_EQ(HevcProfileName(sub->subLayers[0].profile), "Main 10");
  EXPECT_FALSE(sub->subLayers[1].profilePresent);
}

// Writing a level at each offset found changes that level and nothing else the SPS says.
TEST(HevcProfileTierLevelTest, LevelsWrittenInPlaceReadBack) {
  for (const std::span<const std::uint8_t> nal :
       {std::span<const std::uint8_t>(kSubLayersSps),
        std::span<const std::uint8_t>(k720p50HighTierSps)}) {
    const std::optional<HevcSpsFields> before = ReadHevcSpsFields(nal);
    ASSERT_TRUE(before.has_value());
    std::vector<std::uint8_t> bytes(nal.begin(), nal.end());
    bytes[before->ptl.levelIdcOffset] = 186;
    for (const HevcSubLayerPtl& sub : before->ptl.subLayers) {
      bytes[sub.levelIdcOffset] = 30;
    }
    EXPECT_TRUE(HevcLevelByteRewritable(nal[before->ptl.levelIdcOffset], 186));
    const std::optional<HevcSpsFields> after = ReadHevcSpsFields(bytes);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->ptl.levelIdc, 186);
    for (const HevcSubLayerPtl& sub : after->ptl.subLayers) {
      EXPECT_EQ(sub.levelIdc, 30);
    }
    EXPECT_EQ(after->codedWidth, before->codedWidth);
    EXPECT_EQ(after->height, before->height);
    EXPECT_EQ(after->maxDecPicBufferingMinus1, before->maxDecPicBufferingMinus1);
    EXPECT_EQ(after->timing.has_value(), before->timing.has_value());
  }
}

TEST(HevcProfileTierLevelTest, WhereThePtlBegins) {
  // vps_max_sub_layers_minus1 sits in the VPS's second payload byte, sps_max_sub_layers_minus1
  // in the SPS's first.
  const std::uint8_t vps[] = {0x0c, 0x05, 0xff, 0xff};
  const std::optional<HevcPtlPlace> inVps = HevcVpsPtlPlace(vps);
  ASSERT_TRUE(inVps.has_value());
  EXPECT_EQ(inVps->offset, 4u);
  EXPECT_EQ(inVps->maxNumSubLayersMinus1, 2u);
  EXPECT_FALSE(HevcVpsPtlPlace(std::span(vps).first(3)).has_value());

  const std::uint8_t sps[] = {0x0d};  // sub-layers minus 1: 6
  ASSERT_TRUE(HevcSpsPtlPlace(sps, 0).has_value());
  EXPECT_EQ(HevcSpsPtlPlace(sps, 0)->offset, 1u);
  EXPECT_EQ(HevcSpsPtlPlace(sps, 3)->maxNumSubLayersMinus1, 6u);
  // 7 above the base layer: no PTL, the VPS gives it. In the base layer 7 is out of range.
  const std::uint8_t fromVps[] = {0x0f};
  EXPECT_FALSE(HevcSpsPtlPlace(fromVps, 1).has_value());
  ASSERT_TRUE(HevcSpsPtlPlace(fromVps, 0).has_value());
  std::vector<std::uint8_t> layerOne(std::begin(k360p30Main10Sps), std::end(k360p30Main10Sps));
  layerOne[1] = 0x09;  // nuh_layer_id 1
  layerOne[2] = 0x0f;
  EXPECT_FALSE(ReadParameterSetPtl(layerOne).has_value());
  EXPECT_FALSE(ReadHevcSpsFields(layerOne).has_value());
  layerOne[1] = 0x01;  // the base layer
  EXPECT_FALSE(ReadParameterSetPtl(layerOne).has_value());
  // Another layer with its own PTL reads as the base layer's does.
  layerOne[1] = 0x09;
  layerOne[2] = 0x01;
  ASSERT_TRUE(ReadParameterSetPtl(layerOne).has_value());
  EXPECT_EQ(ReadParameterSetPtl(layerOne)->levelIdc, 63);
}

TEST(HevcProfileTierLevelTest, ShortOrForeignUnitsReadAsNothing) {
  for (const std::span<const std::uint8_t> nal : {std::span<const std::uint8_t>(kSubLayersVps),
                                                  std::span<const std::uint8_t>(kSubLayersSps)}) {
    const std::optional<HevcProfileTierLevel> whole = ReadParameterSetPtl(nal);
    ASSERT_TRUE(whole.has_value());
    // Every prefix that ends before the last level byte.
    const std::size_t needed = whole->subLayers.back().levelIdcOffset + 1;
    for (std::size_t size = 0; size < needed; ++size) {
      EXPECT_FALSE(ReadParameterSetPtl(nal.first(size)).has_value()) << size;
    }
    EXPECT_TRUE(ReadParameterSetPtl(nal.first(needed)).has_value());
  }
  const std::uint8_t pps[] = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};
  EXPECT_FALSE(ReadParameterSetPtl(pps).has_value());
  // Unescaped bytes and an offset: the offsets are the bytes' own.
  const std::uint8_t bare[] = {0xaa, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5d};
  const std::optional<HevcProfileTierLevel> ptl = ReadProfileTierLevel(bare, 1, 0);
  ASSERT_TRUE(ptl.has_value());
  EXPECT_EQ(ptl->levelIdcOffset, 12u);
  EXPECT_EQ(ptl->end, 13u);
  EXPECT_FALSE(ReadProfileTierLevel(bare, 2, 0).has_value());
  EXPECT_FALSE(ReadProfileTierLevel(bare, 14, 0).has_value());
  EXPECT_FALSE(ReadProfileTierLevel(bare, 1, 7).has_value());
}

}  // namespace
}  // namespace stavrin
