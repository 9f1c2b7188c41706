// The scanner on streams whose patched form is known, over every split into blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EngineDrivers.h"
#include "ReferenceModel.h"
#include "ScannerCases.h"
#include "scan/Mpeg2Scanner.h"

namespace stavrin::testing {
namespace {

// Applies scanner actions to the source the way the copy mode would write it.
Bytes Apply(const Bytes& source, const std::vector<ModelAction>& actions, bool refused) {
  Bytes out = source;
  for (const auto& a : actions) {
    if (a.kind == ScanAction::kRefuse) {
      out.resize(static_cast<std::size_t>(a.offset) + 1);
      return out;
    }
    out.at(static_cast<std::size_t>(a.offset)) = a.value;
  }
  EXPECT_FALSE(refused);
  return out;
}

class ScannerCaseTest : public ::testing::TestWithParam<ScannerCase> {};

// The model itself is checked against the hand-made results before it judges the engine.
TEST_P(ScannerCaseTest, ModelGivesTheKnownResult) {
  const auto& c = GetParam();
  const auto model = ModelScan(c.source, c.profileCode, c.levelCode);
  EXPECT_EQ(model.refused, c.refused);
  EXPECT_EQ(Apply(c.source, model.actions, model.refused), c.patched);
}

TEST_P(ScannerCaseTest, EveryBlockSizeAndSplitPointGivesTheKnownResult) {
  const auto& c = GetParam();
  const auto model = ModelScan(c.source, c.profileCode, c.levelCode);
  const std::size_t n = c.source.size();
  for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
    // Uniform blocks of every size.
    for (std::size_t block = 1; block <= n + 1; ++block) {
      const auto run = RunScanner(
          c.source, [block] { return block; }, capacity, c.profileCode, c.levelCode);
      EXPECT_EQ(CompareScan(run, model), "") << "block " << block << ", capacity " << capacity;
      EXPECT_EQ(Apply(c.source, run.actions, run.refused), c.patched);
    }
    // Two blocks, split at every point.
    for (std::size_t split = 1; split < n; ++split) {
      bool first = true;
      const auto run = RunScanner(
          c.source,
          [&] {
            const std::size_t size = first ? split : n;
            first = false;
            return size;
          },
          capacity, c.profileCode, c.levelCode);
      EXPECT_EQ(CompareScan(run, model), "") << "split at " << split << ", capacity " << capacity;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ScannerCaseTest, ::testing::ValuesIn(ScannerCases()),
                         [](const auto& p) { return p.param.name; });

// The codes are read at each patch, not once per scanner: a change between two extensions
// applies to the second.
TEST(Mpeg2ScannerTest, ReadsTheCodesAtEachPatch) {
  std::atomic<std::int32_t> profile{kProfileMain};
  std::atomic<std::int32_t> level{kLevelMain};
  Mpeg2Scanner scanner(PatchCodes{&profile, &level});
  const Bytes first = Hex("00 00 01 B5 14 8A 00 00");
  const Bytes second = Hex("01 B5 14 8A");
  ScanAction actions[8];
  ScanStep step = scanner.Scan(first, 0, actions);
  ASSERT_EQ(step.consumed, first.size());
  ASSERT_EQ(step.actions, 2u);
  EXPECT_EQ(actions[0].value, 0x14);
  EXPECT_EQ(actions[1].value, 0x8A);
  profile = kProfileHigh;
  level = kLevelHigh1440;
  step = scanner.Scan(second, first.size(), actions);
  ASSERT_EQ(step.consumed, second.size());
  ASSERT_EQ(step.actions, 2u);
  EXPECT_EQ(actions[0].value, 0x11);
  EXPECT_EQ(actions[0].offset, 10u);
  EXPECT_EQ(actions[1].value, 0x6A);
  EXPECT_EQ(actions[1].offset, 11u);
}

// The job may only stop where no extension is half patched.
TEST(Mpeg2ScannerTest, ReportsBeingInsideAnExtension) {
  std::atomic<std::int32_t> profile{kProfileMain};
  std::atomic<std::int32_t> level{kLevelMain};
  Mpeg2Scanner scanner(PatchCodes{&profile, &level});
  const Bytes first = Hex("00 00 01 B5 18");
  const Bytes second = Hex("5C 00");
  ScanAction actions[4];
  scanner.Scan(first, 0, actions);
  EXPECT_TRUE(scanner.InsideExtension());
  const ScanStep step = scanner.Scan(second, first.size(), actions);
  EXPECT_FALSE(scanner.InsideExtension());
  ASSERT_EQ(step.actions, 1u);
  EXPECT_EQ(actions[0].offset, 5u);
  EXPECT_EQ(actions[0].value, 0x8C);
}

}  // namespace
}  // namespace stavrin::testing
