// A job on a worker thread while another thread changes the codes or asks it to stop, as the
// dialog does. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "EngineDrivers.h"
#include "ReferenceModel.h"
#include "StreamBuilder.h"
#include "TempFiles.h"

namespace stavrin::testing {
namespace {

constexpr std::size_t kSpacing = 4096;

// Eight megabytes with a sequence extension every 4096 bytes.
Bytes ManyExtensions() {
  Bytes source(8u << 20, 0x47);
  for (std::size_t at = 0; at + 6 <= source.size(); at += kSpacing) {
    const Bytes ext = Hex("00 00 01 B5 14 8D");
    std::copy(ext.begin(), ext.end(), source.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return source;
}

class ConcurrencyTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void Prepare(PatchSettings& settings, const Bytes& source) {
    WriteFile(dir_ / "in.m2v", source);
    settings.sourcePath = PathText(dir_ / "in.m2v");
    settings.destPath = PathText(dir_ / "out.m2v");
    settings.inPlace = std::get<0>(GetParam());
  }
  JobEnvironment Environment() const {
    JobEnvironment env;
    ChooseWorkers(env, std::get<1>(GetParam()));
    env.pieceBytes = 65536;
    return env;
  }
  Bytes Result() const {
    return ReadFile(std::get<0>(GetParam()) ? dir_ / "in.m2v" : dir_ / "out.m2v");
  }
  TempDir dir_;
};

// Every extension carries whole values that the other thread stored: the profile byte and the
// level's half are each one of the two choices, never a torn mix, and nothing else changes.
TEST_P(ConcurrencyTest, CodesChangedFromAnotherThreadArriveWhole) {
  const Bytes source = ManyExtensions();
  PatchSettings settings;
  Prepare(settings, source);
  RecordingHost host;
  JobOutcome outcome;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    outcome = RunShown(settings, host, Environment());
    done = true;
  });
  for (unsigned i = 0; !done; ++i) {
    settings.profileCode = i % 2 ? kProfileSimple : kProfileHigh;
    settings.levelCode = i % 3 ? kLevelLow : kLevelHigh;
    std::this_thread::yield();
  }
  worker.join();
  ASSERT_EQ(outcome.end, JobEnd::kCompleted);
  const Bytes result = Result();
  ASSERT_EQ(result.size(), source.size());
  for (std::size_t at = 0; at + 6 <= source.size(); at += kSpacing) {
    const std::uint8_t profile = result[at + 4];
    const std::uint8_t level = result[at + 5];
    ASSERT_TRUE(profile == 0x15 || profile == 0x11 || profile == 0x14) << at;
    ASSERT_TRUE(level == 0xAD || level == 0x4D || level == 0x8D) << at;
  }
  std::vector<std::uint8_t> rest = result;
  for (std::size_t at = 0; at + 6 <= source.size(); at += kSpacing) {
    rest[at + 4] = source[at + 4];
    rest[at + 5] = source[at + 5];
  }
  EXPECT_EQ(rest, source);
}

// A stop asked for by another thread while the job runs ends it at its next safe point. In order
// the job waits in the host's call meanwhile; in turns the other workers run on, and may
// finish the stream first.
TEST_P(ConcurrencyTest, StopFromAnotherThread) {
  const Bytes source = ManyExtensions();
  PatchSettings settings;
  Prepare(settings, source);
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool stopSent = false;
  RecordingHost host;
  host.onProgress = [&](std::int32_t) {
    std::unique_lock lock(mutex);
    if (running)
      return;
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopSent; });
  };
  JobOutcome outcome;
  std::thread worker([&] { outcome = RunShown(settings, host, Environment()); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running; });
    settings.stopRequested = true;
    stopSent = true;
    changed.notify_all();
  }
  worker.join();
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back(), HostCall::Status(DoneText(0)));
  const bool inPlace = std::get<0>(GetParam());
  if (!std::get<1>(GetParam()) || outcome.end != JobEnd::kCompleted) {
    EXPECT_EQ(outcome.end, JobEnd::kStopped);
    EXPECT_LT(outcome.bytesConsumed, source.size());
  }
  // Whatever the end, the result is the patched form of what was consumed, in order.
  JobModelInput input;
  input.source = std::span(source).first(static_cast<std::size_t>(outcome.bytesConsumed));
  input.inPlace = inPlace;
  Bytes expected = ModelJob(input).output;
  if (inPlace)
    expected.insert(expected.end(),
                    source.begin() + static_cast<std::ptrdiff_t>(outcome.bytesConsumed),
                    source.end());
  EXPECT_EQ(Result(), expected);
}

INSTANTIATE_TEST_SUITE_P(BothModesBothPaths, ConcurrencyTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& p) {
                           return ModeAndPathName(std::get<0>(p.param), std::get<1>(p.param));
                         });

}  // namespace
}  // namespace stavrin::testing
