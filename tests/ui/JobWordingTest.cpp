// What the dialog shows of a job's outcome: its message box, final status and progress steps,
// byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JobWording.h"

namespace stavrin::ui {
namespace {

// One message case: the outcome fields OutcomeOf copies, plus the text MessageFor must produce.
struct MessageCase {
  const char* name;
  JobEnd end;
  bool inPlace;
  ForeignFormat foreign;
  bool notElementary;
  const char* refusal;
  const char* expected;  // null: no message box
};

JobOutcome OutcomeOf(const MessageCase& c) {
  JobOutcome outcome;
  outcome.end = c.end;
  outcome.inPlace = c.inPlace;
  // A "%s" in a path is the user's, not a place to fill in.
  outcome.sourcePath = "C:\\in\\%s clip.m2v";
  // In place there is no destination, so a failed write names the source path.
  outcome.destPath = c.inPlace ? "" : "D:\\out 100%.m2v";
  outcome.foreign = c.foreign;
  outcome.notElementary = c.notElementary;
  outcome.refusal = c.refusal;
  return outcome;
}

TEST(JobWordingTest, EachEndShowsItsMessageOrNone) {
  using enum JobEnd;
  constexpr auto kNone = ForeignFormat::kNone;
  // Among kContainerRefused cases, those with notElementary set use the "must be an elementary
  // stream" wording; the rest show "is not patched: " with the refusal text and a full stop.
  const MessageCase cases[] = {
      {"completed", kCompleted, false, kNone, false, "", nullptr},
      {"stopped", kStopped, true, kNone, false, "", nullptr},
      {"nothing to patch", kNothingToPatch, false, kNone, false, "", nullptr},
      {"journal failed", kJournalFailed, true, kNone, false, "", nullptr},
      {"source not opened", kSourceOpenFailed, false, kNone, false, "",
       "Could not open the input file!"},
      {"source not a file", kSourceNotAFile, true, kNone, false, "",
       "Could not open the input file!"},
      {"destination not opened", kDestinationOpenFailed, false, kNone, false, "",
       "Could not open the output file\nD:\\out 100%.m2v!"},
      {"destination exists", kDestinationExists, false, kNone, false, "",
       "Could not open the output file\nD:\\out 100%.m2v!"},
      {"destination is source", kDestinationIsSource, false, kNone, false, "",
       "The output file is the input file itself\nD:\\out 100%.m2v!"},
      {"read failed", kReadFailed, false, kNone, false, "",
       "Could not read the input file\nC:\\in\\%s clip.m2v!"},
      {"write failed, copy", kWriteFailed, false, kNone, false, "",
       "Could not write the output file\nD:\\out 100%.m2v!"},
      {"write failed, in place", kWriteFailed, true, kNone, false, "",
       "Could not write the output file\nC:\\in\\%s clip.m2v!"},
      {"program stream", kProgramStreamRefused, false, kNone, false, "",
       "The input file must be an elementary\nstream, not a program stream."},
      {"MXF at the head", kContainerRefused, false, ForeignFormat::kMxf, true, "it is an MXF file",
       "The input file must be an elementary\nstream, not an MXF file."},
      {"Matroska at the head", kContainerRefused, true, ForeignFormat::kMatroska, true,
       "it is a Matroska file",
       "The input file must be an elementary\nstream, not a Matroska file."},
      {"transport stream at the head", kContainerRefused, false, kNone, true,
       "it is a transport stream",
       "The input file must be an elementary\nstream, not a transport stream."},
      {"container refused later", kContainerRefused, false, kNone, false,
       "a PES header's CRC covers a byte the patch would change",
       "The input file is not patched: a PES header's CRC covers a byte the patch would change."},
      {"stream picked of an elementary stream", kContainerRefused, false, kNone, false,
       kNoStreamToPick,
       "The input file is not patched: it is an elementary stream, which has no PID or stream id "
       "to pick."},
  };
  for (const MessageCase& c : cases) {
    const std::optional<JobMessage> message = MessageFor(OutcomeOf(c));
    if (c.expected == nullptr) {
      EXPECT_FALSE(message) << c.name;
      continue;
    }
    // ASSERT_TRUE returns from the test, so one missing message hides every case after it.
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->text, c.expected) << c.name;
    // Every message box uses the same caption and style.
    EXPECT_EQ(message->caption, "Error") << c.name;
    EXPECT_EQ(message->style, 0u) << c.name;  // MB_OK
  }
}

TEST(JobWordingTest, DoneStatusCarriesTheWholeSeconds) {
  EXPECT_EQ(DoneStatus(0), "Done!  [elapsed: 0 sec]");
  // 4294967295 is the largest std::uint32_t; it must print whole, neither wrapped nor signed.
  EXPECT_EQ(DoneStatus(4294967295u), "Done!  [elapsed: 4294967295 sec]");
}

// Keeps only the percents, in call order; status and message calls are dropped.
class Bar final : public JobDisplay {
 public:
  void ShowStatus(const std::string& /*text*/) override {}
  void SetProgress(std::int32_t percent) override { percents.push_back(percent); }
  void ShowMessage(const std::string& /*text*/, const std::string& /*caption*/,
                   std::uint32_t /*style*/) override {}
  std::vector<std::int32_t> percents;
};

struct StepCase {
  const char* name;
  // A size of 0 or less stands for an empty or unknown file.
  std::int64_t size;
  std::vector<std::uint64_t> consumed;  // one Through() each
  std::vector<std::int32_t> expected;
};

// The bar moves when byte k * 524288 + 1 is consumed, to that byte's share of the size.
TEST(JobWordingTest, ProgressStepsEveryHalfMebibyte) {
  constexpr std::uint64_t kStep = kProgressIntervalBytes;
  static_assert(kStep == 524288);
  // Traces: in the tiny file, byte 1 of 3 gives 1 * 100 / 3 = 33 and byte 3 crosses no new step;
  // several steps at once reports every crossed step, bytes 1, k + 1, 2k + 1 and 3k + 1 of 4k, as
  // 0, 25, 50 and 75; repeating or going back adds nothing; a size of 0 or less shows no steps.
  const StepCase cases[] = {
      {"nothing consumed", 1000, {0}, {}},
      {"the first byte", 1000, {1}, {0}},
      {"tiny file", 3, {1, 3}, {33}},
      {"exactly one step", static_cast<std::int64_t>(kStep), {kStep}, {0}},
      {"one byte into the next", 2 * kStep, {kStep, kStep + 1}, {0, 50}},
      {"several steps at once", 4 * kStep, {3 * kStep + 1}, {0, 25, 50, 75}},
      {"the same bytes again", 4 * kStep, {kStep + 1, kStep + 1, kStep}, {0, 25}},
      {"size unknown", -1, {3 * kStep}, {}},
      {"empty file", 0, {1}, {}},
  };
  for (const StepCase& c : cases) {
    // A fresh Bar and ProgressSteps for each case, so the steps one case reached do not carry into
    // the next.
    Bar bar;
    ProgressSteps steps;
    // Each consumed value is a running total, not an increment.
    for (const std::uint64_t consumed : c.consumed) {
      steps.Through(consumed, c.size, bar);
    }
    EXPECT_EQ(bar.percents, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace stavrin::ui
