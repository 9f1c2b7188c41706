// The HEVC scanner on hand-made streams whose actions are known, and against the whole-buffer
// model over every split into blocks and every small room for actions, and on random streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "HevcModel.h"
#include "StreamBuilder.h"

namespace stavrin::testing {
namespace {

constexpr StreamCoding kAnnexB{Codec::kHevc, Framing::kStartCodes, 0};
constexpr StreamCoding Lengths(std::uint8_t bytes) {
  return {Codec::kHevc, Framing::kLengthPrefixed, bytes};
}

constexpr auto kEdit = ScanAction::kEdit;
constexpr auto kAlso = ScanAction::kAlsoEdit;
constexpr auto kStart = ScanAction::kStartCode;
constexpr auto kRefuse = ScanAction::kRefuse;

struct HevcCase {
  std::string name;
  StreamCoding coding;
  Bytes source;
  std::uint8_t levelIdc;
  bool reportStartCodes;
  std::vector<ModelAction> expected;
};

void PrintTo(const HevcCase& c, std::ostream* os) {
  *os << c.name;
}

// libx265's VPS and SPS at level 5.1: the zero-filled flags before each level hold escapes (03),
// so the level byte (99) lies two bytes later than an unescaped count puts it.
const Bytes kVps = Hex("40 01 0c 01 ff ff 01 60 00 00 03 00 90 00 00 03 00 00 03 00 99 95 98 09");
const Bytes kSps = Hex("42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 99 a0 0a 08 0f 16");
// An SPS of three sub-layers (max_sub_layers_minus1 2): general level 5.1; sub-layer 0 gives its
// profile and level 6 (above 4.1), sub-layer 1 its level 3 alone (below).
const Bytes kSubLayers =
    Hex("42 01 05 01 60 00 00 03 00 90 00 00 03 00 00 03 00 99 d0 00"
        " 01 60 00 00 03 00 90 00 00 03 00 00 03 00 b4 5a 77");

std::vector<HevcCase> HevcCases() {
  const Bytes prefix = Hex("00 00 00 01");
  return {
      {"VpsAndSpsToFourOne",
       kAnnexB,
       Cat({prefix, kVps, prefix, kSps}),
       123,
       false,
       {{kEdit, 123, 24}, {kEdit, 123, 49}}},
      {"InLengths",
       Lengths(4),
       Framed(4, {kVps, kSps}),
       123,
       false,
       {{kEdit, 123, 24}, {kEdit, 123, 49}}},
      {"InTwoByteLengths", Lengths(2), Framed(2, {kSps}), 123, false, {{kEdit, 123, 19}}},
      // Sub-layer 0's level (180) lowered to the new one; sub-layer 1's (90) left.
      {"SubLayersAboveAndBelow",
       kAnnexB,
       Cat({prefix, kSubLayers}),
       123,
       false,
       {{kEdit, 123, 21}, {kAlso, 123, 38}}},
      {"NoLevelOnlyReports",
       kAnnexB,
       Cat({prefix, kVps, prefix, Hex("26 01 af")}),
       0,
       true,
       {{kStart, 0x40, 4}, {kStart, 0x26, 32}}},
      // A layer's SPS that takes its PTL from the VPS (nuh_layer_id 1, count 7): nothing.
      {"MultiLayerSps",
       kAnnexB,
       Hex("00 00 01 42 09 0f 01 60 00 00 00 00 00 00 00 00 00 99"),
       123,
       false,
       {}},
      // A level byte of 0-3 is left alone: a new value there could make or unmake an escape.
      {"LevelByteOfThree",
       kAnnexB,
       Hex("00 00 01 42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 03 a0"),
       123,
       false,
       {}},
      // Cut short by the next start code before its level: the next unit is read.
      {"CutBeforeTheLevel",
       kAnnexB,
       Cat({Hex("00 00 01 42 01 01 01 60 00 00 01"), kSps}),
       123,
       false,
       {{kEdit, 123, 28}}},
      {"PackStartRefused",
       kAnnexB,
       Cat({prefix, kSps, Hex("00 00 01 ba 44")}),
       123,
       false,
       {{kEdit, 123, 21}, {kRefuse, 0xBA, 30}}},
  };
}

class HevcCaseTest : public ::testing::TestWithParam<HevcCase> {};

TEST_P(HevcCaseTest, ModelAndScannerGiveTheKnownActionsOverEverySplitAndRoom) {
  const HevcCase& c = GetParam();
  EXPECT_EQ(CompareH264Actions(ModelHevcScan(c.source, c.coding, c.levelIdc, c.reportStartCodes),
                               c.expected),
            "");
  for (std::size_t block = 1; block <= c.source.size(); ++block) {
    for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
      const std::size_t blocks[] = {block};
      for (const bool passOver : {false, true}) {
        const NalScanRun run = RunHevcScanner(c.source, c.coding, c.levelIdc, c.reportStartCodes,
                                              blocks, room, passOver);
        ASSERT_EQ(run.error, "");
        ASSERT_EQ(CompareH264Actions(run.actions, c.expected), "")
            << "blocks of " << block << ", room " << room;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, HevcCaseTest, ::testing::ValuesIn(HevcCases()),
                         [](const auto& test) { return test.param.name; });

// Random streams rich in start codes, parameter set headers and escapes, in both framings and
// random pieces: the scanner agrees with the model.
TEST(HevcScannerTest, AgreesWithTheModelOnRandomStreams) {
  std::mt19937_64 rng(31);
  const std::uint8_t pieces[] = {0x00, 0x00, 0x03, 0x01, 0x40, 0x42, 0x01, 0x99, 0xb4, 0xf0, 0xBA};
  for (int round = 0; round < 400; ++round) {
    Bytes stream;
    const std::size_t length = 20 + rng() % 200;
    while (stream.size() < length) {
      if (rng() % 6 == 0) {
        const Bytes& set = rng() % 2 ? kSps : kSubLayers;
        stream.insert(stream.end(), {0, 0, 1});
        stream.insert(stream.end(), set.begin(), set.end());
      } else {
        stream.push_back(pieces[rng() % std::size(pieces)]);
      }
    }
    const StreamCoding coding =
        round % 3 == 0 ? Lengths(static_cast<std::uint8_t>(1 + rng() % 2)) : kAnnexB;
    const std::uint8_t level = round % 5 == 0 ? 0 : 123;
    const bool report = round % 2 == 0;
    const std::size_t blocks[] = {1 + rng() % 9, 1 + rng() % 40};
    const NalScanRun run =
        RunHevcScanner(stream, coding, level, report, blocks, 1 + rng() % 3, round % 4 == 0);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(CompareH264Actions(run.actions, ModelHevcScan(stream, coding, level, report)), "")
        << "round " << round;
  }
}

}  // namespace
}  // namespace stavrin::testing
