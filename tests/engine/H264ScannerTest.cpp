// The H.264 scanner on hand-made streams whose actions are known, and against the whole-buffer
// model over every split into blocks and every small room for actions.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "H264Model.h"
#include "StreamBuilder.h"
#include "scan/H264Scanner.h"
#include "scan/StreamScanner.h"

namespace stavrin::testing {
namespace {

// Annex B framing has no length field, so its length size is 0; Lengths(n) gives length-prefixed
// framing with n-byte lengths, and the cases use 1, 2 and 4, plus 0 to show that an unusable size
// yields no action at all.
constexpr StreamCoding kAnnexB{Codec::kH264, Framing::kStartCodes, 0};
constexpr StreamCoding Lengths(std::uint8_t bytes) {
  return {Codec::kH264, Framing::kLengthPrefixed, bytes};
}

constexpr auto kFirst = ScanAction::kFirstEdit;
constexpr auto kLast = ScanAction::kLastEdit;
constexpr auto kDrop = ScanAction::kDropEdit;
constexpr auto kStart = ScanAction::kStartCode;
constexpr auto kRefuse = ScanAction::kRefuse;
constexpr auto kUnrelabelled = ScanAction::kUnrelabelled;

// Each expected entry is {kind, value, offset}, in the order the StreamScanner test fills it. The
// offset counts from the first byte of source, with start codes and length fields included.
struct H264Case {
  std::string name;
  StreamCoding coding;
  Bytes source;
  std::uint8_t levelIdc;  // 9: 1b
  // When set, every unit header adds a kStart at the header byte, with the header as its value,
  // ahead of any edit in that unit.
  bool reportStartCodes;
  std::vector<ModelAction> expected;
};

// Lets gtest print a failing parameter by its name rather than by its bytes.
void PrintTo(const H264Case& c, std::ostream* os) {
  *os << c.name;
}

// Offsets are traced through the framing. In HighToFourOne the start code fills 0-2, the header 3
// and the profile 4, so the constraint byte is at 5 and level_idc at 6. With Lengths(4) each
// shifts by one, and with Lengths(2) from a 3-byte start code they shift back by one.
std::vector<H264Case> H264Cases() {
  // An SPS start: header 0x67, profile 100 (High), constraint byte 0, level_idc 0x33 = 51, and one
  // trailing byte.
  const Bytes high51 = Hex("67 64 00 33 AC 1B");
  // Points the offsets bear out: 0x6F is type 15, reported as kUnrelabelled at its header. In
  // SpsCutShortByStartCode bytes 5 and 6 are both the constraint and level bytes and the prefix of
  // the start code before 0x65 at 8. EmptyUnitThenSps shares its header 0x00 with the next start
  // code. In EmptyAndShortUnits the short SPS's level byte would be the next length's first byte,
  // so no edit is made there.
  return {
      // High 5.1 to 4.1: the constraint byte keeps its value but is the group's first byte.
      {"HighToFourOne",
       kAnnexB,
       Cat({Hex("00 00 01"), high51}),
       41,
       false,
       {{kFirst, 0x00, 5}, {kLast, 41, 6}}},
      {"HighToFourOneInLengths",
       Lengths(4),
       Framed(4, {high51}),
       41,
       false,
       {{kFirst, 0x00, 6}, {kLast, 41, 7}}},
      // Main 4.1 to 1b: constraint_set3_flag and level_idc 11; and back, the flag cleared.
      {"MainToOneB",
       kAnnexB,
       Hex("00 00 01 67 4D 40 29 AA"),
       9,
       false,
       {{kFirst, 0x50, 5}, {kLast, 11, 6}}},
      {"MainFromOneB",
       kAnnexB,
       Hex("00 00 01 67 4D 50 0B AA"),
       30,
       false,
       {{kFirst, 0x40, 5}, {kLast, 30, 6}}},
      // High writes 1b as level_idc 9 and keeps its constraint flags, constraint_set3 included.
      {"HighToOneB",
       kAnnexB,
       Hex("00 00 01 67 64 10 29 AA"),
       9,
       false,
       {{kFirst, 0x10, 5}, {kLast, 9, 6}}},
      {"HighFromOneB",
       Lengths(2),
       Framed(2, {Hex("67 64 00 09 AA")}),
       11,
       false,
       {{kFirst, 0x00, 4}, {kLast, 11, 5}}},
      {"ProfileZeroLeftAlone", kAnnexB, Hex("00 00 01 67 00 00 03 29 AA"), 41, false, {}},
      {"ProfileZeroLeftAloneInLengths",
       Lengths(4),
       Framed(4, {Hex("67 00 00 03 29 AA")}),
       41,
       false,
       {}},
      {"LevelZeroDropped",
       kAnnexB,
       Hex("00 00 01 67 42 00 00 03 01 AA"),
       41,
       false,
       {{kFirst, 0x00, 5}, {kDrop, 0, 6}}},
      {"LevelZeroDroppedInLengths",
       Lengths(1),
       Framed(1, {Hex("67 42 00 00 03 01")}),
       41,
       false,
       {{kFirst, 0x00, 3}, {kDrop, 0, 4}}},
      {"SubsetSps",
       kAnnexB,
       Hex("00 00 01 6F 53 00 29 00 00 01 67 64 00 29"),
       30,
       false,
       {{kUnrelabelled, 15, 3}, {kFirst, 0x00, 12}, {kLast, 30, 13}}},
      {"SubsetSpsInLengths",
       Lengths(4),
       Framed(4, {Hex("6F 53 00 29")}),
       30,
       false,
       {{kUnrelabelled, 15, 4}}},
      // A pack start code: nothing after it is scanned.
      {"PackStart",
       kAnnexB,
       Hex("00 00 01 67 64 00 33 00 00 01 BA 00 00 01 67 64 00 33"),
       41,
       false,
       {{kFirst, 0x00, 5}, {kLast, 41, 6}, {kRefuse, 0xBA, 10}}},
      {"PackStartReported",
       kAnnexB,
       Hex("00 00 00 01 BA 00 00 01 67 64 00 33"),
       41,
       true,
       {{kStart, 0xBA, 4}, {kRefuse, 0xBA, 4}}},
      {"BaIsNoPackStartInLengths",
       Lengths(1),
       Framed(1, {Hex("BA 00"), Hex("67 64 00 33")}),
       41,
       true,
       {{kStart, 0x67, 4}, {kFirst, 0x00, 6}, {kLast, 41, 7}}},
      {"SpsBetweenSlices",
       kAnnexB,
       Hex("00 00 01 65 88 84 00 00 01 67 64 00 33 AC 00 00 00 01 41 9A"),
       41,
       false,
       {{kFirst, 0x00, 11}, {kLast, 41, 12}}},
      {"FourByteStartCode",
       kAnnexB,
       Hex("00 00 00 01 67 64 00 33 AC"),
       41,
       false,
       {{kFirst, 0x00, 6}, {kLast, 41, 7}}},
      {"ForbiddenBitIsNoUnit", kAnnexB, Hex("00 00 01 E7 64 00 33"), 41, true, {}},
      // The SPS bytes are fed to the detector: a unit cut short by a start code ends there.
      {"SpsCutShortByStartCode",
       kAnnexB,
       Hex("00 00 01 67 42 00 00 01 65 88"),
       41,
       true,
       {{kStart, 0x67, 3}, {kFirst, 0x00, 5}, {kDrop, 0, 6}, {kStart, 0x65, 8}}},
      {"ProfileZeroThenStartCode",
       kAnnexB,
       Hex("00 00 01 67 00 00 01 67 64 00 33"),
       41,
       false,
       {{kFirst, 0x00, 9}, {kLast, 41, 10}}},
      {"EmptyUnitThenSps",
       kAnnexB,
       Hex("00 00 01 00 00 01 67 64 00 33"),
       41,
       true,
       {{kStart, 0x00, 3}, {kStart, 0x67, 6}, {kFirst, 0x00, 8}, {kLast, 41, 9}}},
      {"LengthOfOneByte",
       Lengths(1),
       Framed(1, {Hex("09 F0"), high51, Hex("65 88 84")}),
       41,
       false,
       {{kFirst, 0x00, 6}, {kLast, 41, 7}}},
      {"LengthOfTwoBytes",
       Lengths(2),
       Framed(2, {Hex("09 F0"), high51, Hex("65 88 84")}),
       41,
       false,
       {{kFirst, 0x00, 8}, {kLast, 41, 9}}},
      // Empty units and an SPS too short for its bytes (the next length is no level_idc).
      {"EmptyAndShortUnits",
       Lengths(4),
       Framed(4, {Bytes{}, Hex("67 64 00"), Bytes{}, Hex("67 64 00 33")}),
       41,
       true,
       {{kStart, 0x67, 8}, {kStart, 0x67, 19}, {kFirst, 0x00, 21}, {kLast, 41, 22}}},
      {"LengthPastTheEnd",
       Lengths(4),
       Hex("00 00 10 00 67 64 00 33 AC"),
       41,
       false,
       {{kFirst, 0x00, 6}, {kLast, 41, 7}}},
      {"EndInsideTheGroup",
       Lengths(4),
       Hex("00 00 10 00 67 64 00"),
       41,
       false,
       {{kFirst, 0x00, 6}}},
      {"EndInsideALength",
       Lengths(4),
       Hex("00 00 00 01 65 00 00 00"),
       41,
       true,
       {{kStart, 0x65, 4}}},
      {"UnknownLengthSize", Lengths(0), Framed(1, {high51}), 41, true, {}},
      {"NoLevelOnlyReports",
       kAnnexB,
       Hex("00 00 01 09 F0 00 00 01 67 64 00 33 00 00 01 6F 53 00 29"),
       0,
       true,
       {{kStart, 0x09, 3}, {kStart, 0x67, 8}, {kStart, 0x6F, 15}, {kUnrelabelled, 15, 15}}},
      {"LevelNotInTheTable", kAnnexB, Hex("00 00 01 67 64 00 33 AC"), 14, false, {}},
      {"ReportsEveryUnit",
       kAnnexB,
       Hex("00 00 01 09 F0 00 00 01 67 64 00 33 AC 00 00 01 68 EE 00 00 01 65 88"),
       41,
       true,
       {{kStart, 0x09, 3},
        {kStart, 0x67, 8},
        {kFirst, 0x00, 10},
        {kLast, 41, 11},
        {kStart, 0x68, 16},
        {kStart, 0x65, 21}}},
      {"ReportsEveryUnitInLengths",
       Lengths(4),
       Framed(4, {Hex("09 F0"), high51, Hex("68 EE"), Hex("6F 53"), Hex("65 88")}),
       41,
       true,
       {{kStart, 0x09, 4},
        {kStart, 0x67, 10},
        {kFirst, 0x00, 12},
        {kLast, 41, 13},
        {kStart, 0x68, 20},
        {kStart, 0x6F, 26},
        {kUnrelabelled, 15, 26},
        {kStart, 0x65, 32}}},
  };
}

// Runs each hand-made case through both the model and the scanner.
class H264CaseTest : public ::testing::TestWithParam<H264Case> {};

// The model is checked against the hand-made results before it judges the scanner.
TEST_P(H264CaseTest, ModelGivesTheKnownActions) {
  const H264Case& c = GetParam();
  // An empty string from CompareH264Actions means the lists match; otherwise it carries the
  // difference.
  EXPECT_EQ(CompareH264Actions(ModelH264Scan(c.source, c.coding, c.levelIdc, c.reportStartCodes),
                               c.expected),
            "");
}

TEST_P(H264CaseTest, EveryBlockSizeSplitAndRoomGivesTheKnownActions) {
  const H264Case& c = GetParam();
  const std::size_t n = c.source.size();
  // Rooms of 1 to 3 actions are smaller than most expected lists, so the scanner must stop with a
  // full buffer and go on. 64 exceeds the longest list here, which has eight.
  for (std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
    for (std::size_t block = 1; block <= n; ++block) {
      // A single block size, tried from 1 byte up to the whole source.
      const std::size_t blocks[] = {block};
      const NalScanRun run =
          RunH264Scanner(c.source, c.coding, c.levelIdc, c.reportStartCodes, blocks, room);
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(CompareH264Actions(run.actions, c.expected), "")
          << "block " << block << ", room " << room;
    }
    // Split runs from 1 to n-1, so the first block holds at least one byte and leaves at least one
    // for later.
    for (std::size_t split = 1; split < n; ++split) {
      const std::size_t blocks[] = {split, n};
      const NalScanRun run =
          RunH264Scanner(c.source, c.coding, c.levelIdc, c.reportStartCodes, blocks, room, true);
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(CompareH264Actions(run.actions, c.expected), "")
          << "split at " << split << ", room " << room;
    }
  }
}

// Each instance is named after its case, so the names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Streams, H264CaseTest, ::testing::ValuesIn(H264Cases()),
                         [](const auto& p) { return p.param.name; });

std::size_t Below(std::mt19937_64& rng, std::size_t n) {
  // n must be non-zero; callers pass array sizes, the constant 9, or a size already checked to be
  // non-empty.
  return static_cast<std::size_t>(rng() % n);
}

// An SPS planted at random: mostly real profiles and levels, some zeros, some subset SPSs.
Bytes PlantedUnit(std::mt19937_64& rng) {
  // Profile 0, together with levels 0 and 14, reaches the left-alone, dropped and not-in-table
  // paths of the cases above.
  static constexpr std::uint8_t kProfiles[] = {66, 77, 88, 100, 110, 122, 244, 0};
  static constexpr std::uint8_t kLevels[] = {9, 10, 11, 13, 30, 41, 51, 62, 0, 14};
  // One unit in four is a subset SPS (0x6F), the rest plain SPSs. The constraint byte is zero a
  // third of the time and otherwise random with its two reserved low bits cleared.
  Bytes unit = {static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x6F : 0x67),
                kProfiles[Below(rng, std::size(kProfiles))],
                static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : (rng() & 0xFC)),
                kLevels[Below(rng, std::size(kLevels))]};
  // Zero to three trailing bytes, a third of them zero, so emulation-prevention and start-code
  // patterns can follow the level byte.
  for (std::size_t k = Below(rng, 4); k > 0; --k) {
    unit.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng()));
  }
  return unit;
}

// Random bytes, rich in zeros, with start codes and SPSs planted.
Bytes RandomAnnexB(std::mt19937_64& rng, std::size_t size, bool packStart) {
  Bytes out;
  // The loop checks size only between draws, so the last insert can overrun it by up to 10 bytes:
  // a 3-byte start code plus an 8-byte unit, from at most size-1.
  while (out.size() < size) {
    // Out of six draws, one gives a start code, one a lone zero, one maybe a pack start, and three
    // a random byte.
    switch (rng() % 6) {
      case 0:
        out.insert(out.end(), {0x00, 0x00, 0x01});
        if (rng() % 2 == 0) {
          const Bytes unit = PlantedUnit(rng);
          out.insert(out.end(), unit.begin(), unit.end());
        }
        break;
      case 1:
        out.push_back(0x00);
        break;
      case 2:
        // Pack starts appear only in streams asked for them, and then in one of 48 draws.
        if (packStart && rng() % 8 == 0) {
          out.insert(out.end(), {0x00, 0x00, 0x01, 0xBA});
        }
        break;
      default:
        // A quarter of these bytes are 0 to 3, so 00 00 01 and 00 00 03 form by chance as well as
        // by planting.
        out.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng()));
        break;
    }
  }
  return out;
}

// Units of random lengths (some empty, some SPSs, some short), the last one perhaps cut short.
Bytes RandomLengths(std::mt19937_64& rng, std::uint8_t lengthBytes, std::size_t size) {
  std::vector<Bytes> units;
  std::size_t total = 0;
  while (total < size) {
    // A third of the units are planted SPSs; the rest are 0 to 8 zero bytes.
    Bytes unit = rng() % 3 == 0 ? PlantedUnit(rng) : Bytes(Below(rng, 9));
    // Planted units begin with 0x67 or 0x6F, so only the zero-filled units are refilled. A
    // refilled first byte can still come out 0.
    if (!unit.empty() && unit[0] == 0) {
      for (std::uint8_t& b : unit) {
        b = static_cast<std::uint8_t>(rng());
      }
    }
    // One in five non-empty units is cut to fewer bytes than it had, possibly to none.
    if (rng() % 5 == 0 && !unit.empty()) {
      unit.resize(Below(rng, unit.size()));  // an SPS too short for its bytes
    }
    // Length fields count toward size, so the framed stream reaches it before the tail is cut.
    total += unit.size() + lengthBytes;
    units.push_back(std::move(unit));
  }
  Bytes out = Framed(lengthBytes, units);
  // Dropping 0 to 5 trailing bytes lets a stream end inside a unit or inside a length field.
  out.resize(out.size() - Below(rng, 6));
  return out;
}

struct RandomStream {
  StreamCoding coding;
  Bytes bytes;
};

std::vector<RandomStream> RandomStreams() {
  // A fixed seed keeps the streams the same on every run.
  std::mt19937_64 rng(0x264);
  std::vector<RandomStream> streams;
  // Four rounds of five streams: one Annex B, three length-prefixed, and one noise stream.
  for (int k = 0; k < 4; ++k) {
    // Only odd rounds plant pack starts.
    streams.push_back({kAnnexB, RandomAnnexB(rng, 160, k % 2 == 1)});
    for (const std::uint8_t lengthBytes : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}}) {
      streams.push_back({Lengths(lengthBytes), RandomLengths(rng, lengthBytes, 160)});
    }
    // Bytes that are no length-prefixed stream at all: lengths running anywhere.
    Bytes noise(160);
    for (std::uint8_t& b : noise) {
      // A third of the bytes are 0 to 7, giving small lengths that sometimes land inside the
      // buffer.
      b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 8 : rng());
    }
    // The noise alternates between 1- and 2-byte lengths.
    streams.push_back({Lengths(static_cast<std::uint8_t>(1 + k % 2)), noise});
  }
  return streams;
}

TEST(H264ScannerTest, MatchesTheModelOverEverySplitAndRoom) {
  // A separate seed for the block patterns, so they do not disturb the streams' draws.
  std::mt19937_64 rng(0x51);
  for (const RandomStream& stream : RandomStreams()) {
    const std::size_t n = stream.bytes.size();
    // Level 9 is 1b, which for Main sets constraint_set3. Level 41 leaves it clear.
    for (const std::uint8_t levelIdc : {std::uint8_t{41}, std::uint8_t{9}}) {
      for (bool report : {false, true}) {
        // The model runs once per stream, level and report setting. Every room, pattern and
        // passOver value must then give the same list.
        const auto model = ModelH264Scan(stream.bytes, stream.coding, levelIdc, report);
        for (std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
          // The patterns are even block sizes, the whole stream as one block, and each two-block
          // split.
          std::vector<std::vector<std::size_t>> patterns = {{1}, {2}, {3}, {5}, {7}, {n}};
          for (std::size_t split = 1; split < n; ++split) {
            patterns.push_back({split, n});
          }
          // Eight irregular patterns of 40 sizes from 1 to 9, covering 40 to 360 bytes.
          for (int k = 0; k < 8; ++k) {
            std::vector<std::size_t> sizes;
            for (int j = 0; j < 40; ++j) {
              sizes.push_back(1 + Below(rng, 9));
            }
            patterns.push_back(sizes);
          }
          for (const auto& blocks : patterns) {
            for (bool passOver : {false, true}) {
              const NalScanRun run = RunH264Scanner(stream.bytes, stream.coding, levelIdc, report,
                                                    blocks, room, passOver);
              // ASSERT ends the test at the first mismatch, and the message names the whole
              // failing combination.
              ASSERT_EQ(run.error, "");
              ASSERT_EQ(CompareH264Actions(run.actions, model), "")
                  << "framing " << int(stream.coding.framing) << "/"
                  << int(stream.coding.lengthBytes) << ", level " << int(levelIdc) << ", report "
                  << report << ", room " << room << ", first block " << blocks[0] << ", passOver "
                  << passOver;
            }
          }
        }
      }
    }
  }
}

// The level is read when a group begins, and the group's last byte keeps to it.
TEST(H264ScannerTest, ReadsTheLevelWhenTheGroupBegins) {
  // The first two codes share one zero. The third is the level, which the test changes between the
  // two blocks.
  const std::atomic<std::int32_t> unused{0};
  std::atomic<std::int32_t> level{9};
  H264Scanner scanner(PatchCodes{&unused, &unused, &level}, kAnnexB);
  // The first block ends on constraint byte 0x40 at offset 5, so the SPS's level byte falls into
  // the second block.
  const Bytes first = Hex("00 00 01 67 4D 40");
  const Bytes second = Hex("29 AA 00 00 01 67 4D 40 29");
  ScanAction actions[8];
  // The second argument is the block's offset in the stream: 0 here, then first.size() = 6.
  ScanStep step = scanner.Scan(first, 0, actions);
  ASSERT_EQ(step.actions, 1u);
  // Main at level 9 sets constraint_set3, so 0x40 | 0x10 = 0x50.
  EXPECT_EQ(actions[0].value, 0x50);
  EXPECT_TRUE(scanner.InsideExtension());
  // The level changes in the middle of the group.
  level = 41;
  step = scanner.Scan(second, first.size(), actions);
  EXPECT_FALSE(scanner.InsideExtension());
  // The three actions are the first group's kLast at offset 6, then the second SPS's kFirst and
  // kLast at 13 and 14.
  ASSERT_EQ(step.actions, 3u);
  EXPECT_EQ(actions[0].kind, kLast);
  EXPECT_EQ(actions[0].value, 11);  // 1b, as begun
  // The second SPS begins after the change, so at level 41 the flag stays clear and level_idc
  // becomes 41.
  EXPECT_EQ(actions[1].value, 0x40);
  EXPECT_EQ(actions[2].value, 41);
}

// StreamScanner hands an H.264 stream to this scanner, in either framing.
TEST(H264ScannerTest, StreamScannerChoosesItByCodec) {
  const std::atomic<std::int32_t> unused{0};
  const std::atomic<std::int32_t> level{41};
  for (const StreamCoding& coding : {kAnnexB, Lengths(4)}) {
    const Bytes stream =
        coding == kAnnexB ? Hex("00 00 01 67 64 00 33 AC") : Framed(4, {Hex("67 64 00 33 AC")});
    // The last argument true matches the model's report flag, so the three actions are kStart,
    // kFirst and kLast.
    StreamScanner scanner = StreamScanner::For(coding, {&unused, &unused, &level}, true);
    std::vector<ModelAction> actions;
    ScanEveryActionInFull(scanner, stream, 0, nullptr, [&](const ScanAction& a) {
      actions.push_back({a.kind, a.value, a.offset});
    });
    EXPECT_EQ(CompareH264Actions(actions, ModelH264Scan(stream, coding, 41, true)), "");
    EXPECT_EQ(actions.size(), 3u);
  }
}

}  // namespace
}  // namespace stavrin::testing
