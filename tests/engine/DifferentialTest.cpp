// The engine against the byte-wise model on random and adversarial streams: most cases at the
// scanner level in memory over random splits into blocks, many as whole passes in memory with
// every worker count and piece size, a few thousand as whole jobs on real files in both modes,
// read in order and in turns.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "EngineDrivers.h"
#include "MemoryPasses.h"
#include "ReferenceModel.h"
#include "StreamBuilder.h"
#include "TempFiles.h"

namespace stavrin::testing {
namespace {

constexpr int kDivisor = STAVRIN_CASE_DIVISOR;
constexpr int kScannerShards = 10;
constexpr int kScannerCasesPerShard = 70000 / kDivisor;
constexpr int kPassShards = 8;
constexpr int kPassCasesPerShard = 6000 / kDivisor;
#ifdef _WIN32
constexpr int kJobsPerChannel = 100;  // every file operation crosses the emulator there
#else
constexpr int kJobsPerChannel = 750 / kDivisor;
#endif

std::size_t Below(std::mt19937_64& rng, std::size_t n) {
  return static_cast<std::size_t>(rng() % n);
}

std::string HexDump(std::span<const std::uint8_t> bytes) {
  std::ostringstream out;
  out << std::hex;
  for (std::size_t i = 0; i < bytes.size() && i < 512; ++i)
    out << (bytes[i] < 16 ? "0" : "") << int{bytes[i]} << ' ';
  if (bytes.size() > 512)
    out << "...";
  return out.str();
}

std::int32_t RandomProfile(std::mt19937_64& rng) {
  return static_cast<std::int32_t>(1 + rng() % 5);
}
std::int32_t RandomLevel(std::mt19937_64& rng) {
  static constexpr std::int32_t kLevels[] = {kLevelHigh, kLevelHigh1440, kLevelMain, kLevelLow};
  return kLevels[rng() % 4];
}

// A stream for one case: mostly adversarial, some raw bytes from the alphabet of start codes,
// some long zero runs, with and without pack start codes.
Bytes RandomCaseStream(std::mt19937_64& rng) {
  switch (rng() % 16) {
    case 0: {
      static constexpr std::uint8_t kAlphabet[] = {0x00, 0x00, 0x01, 0xB5, 0xBA, 0x14, 0x1F, 0x8A};
      Bytes out(rng() % 64);
      for (auto& b : out)
        b = kAlphabet[rng() % sizeof kAlphabet];
      return out;
    }
    case 1:
      return RandomAdversarialStream(rng, 1000 + Below(rng, 4000), rng() % 4 == 0);
    default:
      return RandomAdversarialStream(rng, Below(rng, 300), rng() % 3 == 0);
  }
}

class ScannerDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(ScannerDifferentialTest, RandomStreamsOverRandomSplits) {
  int failures = 0;
  for (int i = 0; i < kScannerCasesPerShard && failures < 5; ++i) {
    const std::uint64_t seed =
        static_cast<std::uint64_t>(GetParam()) * 1000003u + static_cast<std::uint64_t>(i);
    std::mt19937_64 rng(seed);
    const Bytes source = RandomCaseStream(rng);
    const auto profile = RandomProfile(rng);
    const auto level = RandomLevel(rng);
    // Block sizes: single bytes, a few bytes, tens of bytes, or the whole stream at once.
    const std::size_t maxBlock = std::size_t{1} << (rng() % 12);
    static constexpr std::size_t kCapacities[] = {1, 2, 3, 8, 64};
    const std::size_t capacity = kCapacities[rng() % 5];
    const auto run = RunScanner(
        source, [&] { return 1 + static_cast<std::size_t>(rng() % maxBlock); }, capacity, profile,
        level);
    const std::string difference = CompareScan(run, ModelScan(source, profile, level));
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ": " << difference << "\nstream: " << HexDump(source);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ScannerDifferentialTest, ::testing::Range(0, kScannerShards));

// Every stream of up to seven bytes over the bytes that matter to the detector.
TEST(ScannerExhaustiveTest, AllShortStreamsOverTheStartCodeAlphabet) {
  static constexpr std::uint8_t kAlphabet[] = {0x00, 0x01, 0xB5, 0xBA, 0x1F, 0x25};
  std::mt19937_64 rng(7);
  int failures = 0;
  for (std::size_t length = 1; length <= 7; ++length) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i)
      total *= 6;
    if (kDivisor > 1 && length == 7)
      continue;
    Bytes source(length);
    for (std::size_t index = 0; index < total && failures < 5; ++index) {
      std::size_t rest = index;
      for (auto& b : source) {
        b = kAlphabet[rest % 6];
        rest /= 6;
      }
      const std::size_t capacity = 1 + rng() % 2;
      const auto run = RunScanner(
          source, [&] { return 1 + static_cast<std::size_t>(rng() % 3); }, capacity, kProfileSimple,
          kLevelLow);
      const std::string difference = CompareScan(run, ModelScan(source, kProfileSimple, kLevelLow));
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << difference << "\nstream: " << HexDump(source);
      }
    }
  }
}

// Streams with long stretches of no sync byte at all, whose phase only a scan from the start
// knows, cut anywhere by the pieces: "00 00 01" runs (start codes in one phase or the other), extensions
// whose level byte is no sync byte either, and zero runs; sync bytes only now and then.
Bytes PhaseRunStream(std::mt19937_64& rng, std::size_t length) {
  static const Bytes kPieces[] = {Hex("00 00 01"), Hex("00 00 01 B5 14 14"),
                                  Hex("00 00 00"), Hex("00 00 01 B5 1F 01"),
                                  Hex("01"),       Hex("00 00 01 BA")};
  Bytes out;
  while (out.size() < length) {
    if (rng() % 64 == 0) {
      out.push_back(static_cast<std::uint8_t>(0x47 + rng() % 8));  // a sync byte
      continue;
    }
    const Bytes& piece = kPieces[rng() % (rng() % 16 == 0 ? 6 : 5)];
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// Whole passes in memory, in order or in turns, over pieces as small as one byte, against the
// model: each byte written once and right, the same end, the same sightings for a survey.
class PassDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(PassDifferentialTest, EveryWorkerCountAndPieceSizeGiveTheScanInOrder) {
  int failures = 0;
  for (int i = 0; i < kPassCasesPerShard && failures < 5; ++i) {
    const std::uint64_t seed =
        static_cast<std::uint64_t>(GetParam()) * 2000003u + static_cast<std::uint64_t>(i);
    std::mt19937_64 rng(seed);
    Bytes source;
    switch (rng() % 4) {
      case 0:
        source = PhaseRunStream(rng, 20 + Below(rng, 3000));
        break;
      case 1:
        source = RandomAdversarialStream(rng, 2000 + Below(rng, 20000), rng() % 4 == 0);
        break;
      default:
        source = RandomCaseStream(rng);
        break;
    }
    MemoryPass pass;
    pass.inPlace = rng() % 2 == 0;
    pass.workers = 1 + static_cast<unsigned>(rng() % 4);
    pass.pieceBytes = 1 + Below(rng, rng() % 2 ? 16 : 700);
    pass.profileCode = RandomProfile(rng);
    pass.levelCode = RandomLevel(rng);
    const MemoryPassRun run = RunPatchPassInMemory(source, pass);
    std::string difference = ComparePatchRuns(run, ModelPatchPass(source, pass));
    if (difference.empty() && rng() % 4 == 0)
      difference = CompareSurveyRuns(RunSurveyPassInMemory(source, pass), ModelSurvey(source));
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << (pass.inPlace ? ", in place" : ", copy") << ", "
                    << pass.workers << " workers, pieces of " << pass.pieceBytes << ": "
                    << difference
                    << "\nstream: " << HexDump(source);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PassDifferentialTest, ::testing::Range(0, kPassShards));

// The report's view, in order over pieces of every small size: the start codes and extensions
// the detector sees, with the bytes that follow them, also where those lie in the next piece.
TEST(SurveyDifferentialTest, SightingsInOrderOverEverySmallPieceSize) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300 / kDivisor + 20; ++i) {
    const Bytes source = i % 2 ? PhaseRunStream(rng, Below(rng, 400))
                               : RandomAdversarialStream(rng, Below(rng, 400), true);
    for (std::size_t piece = 1; piece <= 20; ++piece) {
      MemoryPass pass;
      pass.pieceBytes = piece;
      EXPECT_EQ(CompareSurveyRuns(RunSurveyPassInMemory(source, pass), ModelSurvey(source)), "")
          << "case " << i << ", pieces of " << piece << "\nstream: " << HexDump(source);
    }
  }
}

struct JobChannel {
  bool inPlace;
  bool inTurns;
};

class JobDifferentialTest : public ::testing::TestWithParam<JobChannel> {};

TEST_P(JobDifferentialTest, RandomStreamsAsWholeJobs) {
  TempDir dir;
  int failures = 0;
  for (int i = 0; i < kJobsPerChannel && failures < 3; ++i) {
    const std::uint64_t seed = 0x5EED0000u + static_cast<std::uint64_t>(i) * 4 +
                               (GetParam().inPlace ? 2u : 0u) + (GetParam().inTurns ? 1u : 0u);
    std::mt19937_64 rng(seed);
    // Now and then a stream long enough for several progress updates.
    const Bytes source =
        i % 150 == 149 ? RandomAdversarialStream(rng, 524288 + Below(rng, 1200000), rng() % 2 == 0)
                       : RandomCaseStream(rng);
    static constexpr std::size_t kBlocks[] = {0, 1, 2, 3, 5, 8, 13, 64, 4096};
    JobCheck check;
    check.inPlace = GetParam().inPlace;
    check.inTurns = GetParam().inTurns;
    check.pieceBytes = source.size() > 65536 ? kBlocks[7 + rng() % 2] : kBlocks[rng() % 9];
    check.profileCode = RandomProfile(rng);
    check.levelCode = RandomLevel(rng);
    const std::string difference = CompareJobWithModel(dir.path(), source, check);
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ", block " << check.pieceBytes << ": " << difference
                    << "\nstream: " << HexDump(source);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothModesBothPaths, JobDifferentialTest,
                         ::testing::Values(JobChannel{false, true}, JobChannel{false, false},
                                           JobChannel{true, true}, JobChannel{true, false}),
                         [](const auto& p) {
                           return ModeAndPathName(p.param.inPlace, p.param.inTurns);
                         });

}  // namespace
}  // namespace stavrin::testing
