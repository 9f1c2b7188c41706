// Faults of the file system and of the files themselves: a full disk, a source that cannot be
// written in place, a failed measurement, a source cut short or removed during the job, paths of
// the dialog's full length, and a thousand jobs in a row that must leave no descriptor behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "EngineDrivers.h"
#include "JobMessages.h"
#include "ReferenceModel.h"
#include "StreamBuilder.h"
#include "TempFiles.h"

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

// A stream with an extension every 997 bytes.
Bytes Stream(std::size_t size) {
  Bytes source(size, 0x47);
  const Bytes ext = Hex("00 00 01 B5 14 8A");
  for (std::size_t at = 3; at + 6 <= size; at += 997)
    std::copy(ext.begin(), ext.end(), source.begin() + static_cast<std::ptrdiff_t>(at));
  return source;
}

class FaultTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Faults that every way of working meets: copy mode and in place, in order and in turns.
class FaultInEveryWayTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  bool InPlace() const { return std::get<0>(GetParam()); }
  bool InTurns() const { return std::get<1>(GetParam()); }
  TempDir dir_;
};

#ifndef _WIN32
std::vector<HostCall> Failed(const std::string& message) {
  return {HostCall::Message(message), HostCall::Status(DoneText(0))};
}

// Runs `body` in a child process, for what must not touch the test process (privileges,
// descriptor limits); returns the child's exit code, 0 when all its checks held.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A disk that fills up, three ways: every write fails (/dev/full), every write past 1 MiB fails
// (a file size limit), and a real file system of 1 MiB (a tmpfs mounted in a mount namespace of
// the child's own; root only, skipped where the machine does not allow it). The job reports a
// write failure, names the file, never shows 100, its progress before is the start of a whole
// pass's, and what reached the disk is right: in copy mode the start of the patched stream, in
// place every extension below the limit patched and none above it.
struct DiskFault {
  const char* name;
  std::size_t size;  // of the source
  bool inPlace;      // the fault reaches the source itself too
  // In the child: makes the fault and names the destination; non-zero: a code to skip with.
  std::function<int(const fs::path& dir, fs::path& destination)> make;
};

constexpr int kCannotMake = 77;
constexpr std::size_t kLimit = 1u << 20;

int DevFull(const fs::path& /*dir*/, fs::path& destination) {
  destination = "/dev/full";
  return 0;
}

int SizeLimit(const fs::path& dir, fs::path& destination) {
  signal(SIGXFSZ, SIG_IGN);  // a failed write, not a signal
  const rlimit limit{kLimit, kLimit};
  destination = dir / "out.m2v";
  return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 10;
}

int SmallFileSystem(const fs::path& dir, fs::path& destination) {
  const fs::path mountPoint = dir / "small";
  std::error_code ec;
  fs::create_directory(mountPoint, ec);
  destination = mountPoint / "out.m2v";
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    return kCannotMake;
  return 0;
}

TEST_P(FaultInEveryWayTest, DiskFullInMidJob) {
  const DiskFault faults[] = {
      {"/dev/full", 1000, false, DevFull},
      {"/dev/full", 3 * 524288 + 7, false, DevFull},
      {"a file size limit", 3 * kLimit, true, SizeLimit},
      {"a 1 MiB file system", 3 * kLimit, false, SmallFileSystem},
  };
  const bool inPlace = InPlace();
  for (const DiskFault& fault : faults) {
    if (inPlace && !fault.inPlace)
      continue;
    SCOPED_TRACE(::testing::Message() << fault.name << ", " << fault.size << " bytes, "
                                      << (InTurns() ? "in turns" : "in order"));
    const Bytes source = Stream(fault.size);
    WriteFile(dir_ / "in.m2v", source);
    std::error_code ec;
    fs::remove(dir_ / "out.m2v", ec);
    JobModelInput input;
    input.source = source;
    input.inPlace = inPlace;
    input.levelCode = kLevelHigh;  // bytes that change, so that in place writes them
    const JobModelResult model = ModelJob(input);
    const int result = InChild([&] {
      fs::path destination;
      if (const int made = fault.make(dir_.path(), destination); made != 0)
        return made;
      JobRequest request;
      request.sourcePath = PathText(dir_ / "in.m2v");
      request.destPath = PathText(destination);
      request.inPlace = inPlace;
      request.levelCode = input.levelCode;
      ChooseWorkers(request.environment, InTurns());
      const auto run = RunJob(request);
      if (run.outcome.end != JobEnd::kWriteFailed || run.calls.size() < 2)
        return 11;
      const std::string path = inPlace ? request.sourcePath : request.destPath;
      if (std::vector<HostCall>(run.calls.end() - 2, run.calls.end()) !=
          Failed(FormatMessage(messages::kOutputWriteFailed, path)))
        return 12;
      const std::vector<HostCall> before(run.calls.begin(), run.calls.end() - 2);
      if (before.size() > model.calls.size() ||
          !std::equal(before.begin(), before.end(), model.calls.begin()) ||
          std::count(before.begin(), before.end(), HostCall::Progress(100)) != 0)
        return 13;
      // Read here: a file system mounted in the child is gone with it.
      if (inPlace) {
        const Bytes written = ReadFile(dir_ / "in.m2v");
        if (written.size() != source.size() ||
            !std::equal(written.begin(), written.begin() + kLimit, model.output.begin()) ||
            !std::equal(written.begin() + kLimit, written.end(), source.begin() + kLimit))
          return 14;
      } else if (fs::is_regular_file(destination)) {
        const Bytes written = ReadFile(destination);
        if (written.size() > kLimit ||
            !std::equal(written.begin(), written.end(), model.output.begin()))
          return 14;
      }
      return 0;
    });
    if (result == kCannotMake)
      continue;  // this machine does not allow it
    EXPECT_EQ(result, 0);
    if (!inPlace) {
      EXPECT_EQ(ReadFile(dir_ / "in.m2v"), source);
    }
  }
}

// Tests run as root, who may write anything: drop to nobody in a child so that the read-only
// file really cannot be opened for writing.
TEST_F(FaultTest, ReadOnlySourceInPlaceIsLeftAlone) {
  const Bytes source = Stream(5000);
  const auto path = dir_ / "in.m2v";
  WriteFile(path, source);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (bool inTurns : {true, false}) {
    const int result = InChild([&] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        return 10;
      JobRequest request;
      request.sourcePath = PathText(path);
      request.inPlace = true;
      ChooseWorkers(request.environment, inTurns);
      const auto run = RunJob(request);
      if (run.outcome.end != JobEnd::kSourceOpenFailed)
        return 11;
      if (run.calls != Failed(messages::kInputOpenFailed))
        return 12;
      return 0;
    });
    EXPECT_EQ(result, 0) << (inTurns ? "in turns" : "in order");
    EXPECT_EQ(ReadFile(path), source);
  }
}

// With one descriptor left, the in-place open takes it and the measuring open fails: the job
// goes on without a size, so the only progress update is the final 100.
TEST_F(FaultTest, FailedMeasurementGivesNoProgressUntilTheEnd) {
  if (STAVRIN_SANITIZED)  // their memory probes need descriptors of their own
    GTEST_SKIP() << "not with one descriptor left under the sanitizers";
  const Bytes source = Stream(3 * 524288);
  for (bool inTurns : {true, false}) {
    WriteFile(dir_ / "in.m2v", source);
    const int result = InChild([&] {
      for (int fd = 3; fd < 1024; ++fd)
        close(fd);
      const rlimit limit{4, 4};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 10;
      JobRequest request;
      request.sourcePath = PathText(dir_ / "in.m2v");
      request.inPlace = true;
      ChooseWorkers(request.environment, inTurns);
      const auto run = RunJob(request);
      if (run.outcome.end != JobEnd::kCompleted)
        return 11;
      if (run.outcome.sourceSize != -1)
        return 12;
      if (run.calls !=
          std::vector<HostCall>{HostCall::Progress(100), HostCall::Status(DoneText(0))})
        return 13;
      return 0;
    });
    EXPECT_EQ(result, 0) << (inTurns ? "in turns" : "in order");
    JobModelInput input;
    input.source = source;
    input.inPlace = true;
    EXPECT_EQ(ReadFile(dir_ / "in.m2v"), ModelJob(input).output);
  }
}

// Another program cuts the source short while the job runs (a mapped source then faults on the
// pages past the new end): the job must neither crash nor report success it did not have.
TEST_P(FaultInEveryWayTest, SourceTruncatedDuringTheJob) {
  const bool inPlace = InPlace();
  const bool inTurns = InTurns();
  const Bytes source = Stream(8u << 20);
  WriteFile(dir_ / "in.m2v", source);
  RecordingHost host;
  host.onProgress = [&](std::int32_t) {
    if (host.calls.size() == 1)
      fs::resize_file(dir_ / "in.m2v", 4096);
  };
  JobRequest request;
  request.sourcePath = PathText(dir_ / "in.m2v");
  request.destPath = PathText(dir_ / "out.m2v");
  request.inPlace = inPlace;
  ChooseWorkers(request.environment, inTurns);
  request.environment.pieceBytes = 65536;
  const auto run = RunJob(request, host);
  const std::string where =
      std::string(inPlace ? "in place" : "copy") + (inTurns ? " in turns" : " in order");
  ASSERT_GE(run.calls.size(), 2u) << where;
  EXPECT_EQ(run.calls.back(), HostCall::Status(DoneText(0))) << where;
  const auto& last = run.calls[run.calls.size() - 2];
  if (run.outcome.end == JobEnd::kReadFailed) {
    EXPECT_EQ(last,
              HostCall::Message(FormatMessage(messages::kInputReadFailed, request.sourcePath)))
        << where;
  } else {
    EXPECT_EQ(run.outcome.end, JobEnd::kCompleted) << where;
    EXPECT_EQ(last, HostCall::Progress(100)) << where;
  }
  if (!inPlace && run.outcome.end == JobEnd::kCompleted) {
    // A completed job's destination is the patched form of the start of the source. (Side
    // by side, a read that meets the truncation may see zeros; the job then finds the file
    // shorter than what it read, and reports a failed read instead.)
    JobModelInput input;
    input.source = source;
    const auto model = ModelJob(input).output;
    const auto written = ReadFile(dir_ / "out.m2v");
    ASSERT_LE(written.size(), model.size()) << where;
    EXPECT_TRUE(std::equal(written.begin(), written.end(), model.begin())) << where;
  }
}

// A recording still being written grows while the job runs: the job reads to the end it finds,
// patching what was appended, and the progress stays relative to the size measured at the start
// (so it passes 100, unclamped). In order the growth comes before the end is reached; in turns
// a worker reading ahead may find the end before, or while, the bytes are appended, and the job
// is then the patch of what it found.
TEST_P(FaultInEveryWayTest, SourceGrowingDuringTheJob) {
  const bool inPlace = InPlace();
  const bool inTurns = InTurns();
  const Bytes first = Stream(600000);
  const Bytes appended = Stream(700000);
  const Bytes whole = Cat({first, appended});
  WriteFile(dir_ / "in.m2v", first);
  RecordingHost host;
  host.onProgress = [&](std::int32_t) {
    if (host.calls.size() != 1)
      return;
    std::ofstream out(dir_ / "in.m2v", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(appended.data()),
              static_cast<std::streamsize>(appended.size()));
  };
  JobRequest request;
  request.sourcePath = PathText(dir_ / "in.m2v");
  request.destPath = PathText(dir_ / "out.m2v");
  request.inPlace = inPlace;
  ChooseWorkers(request.environment, inTurns);
  const auto run = RunJob(request, host);
  const std::string where =
      std::string(inPlace ? "in place" : "copy") + (inTurns ? " in turns" : " in order");
  EXPECT_EQ(run.outcome.end, JobEnd::kCompleted) << where;
  const std::uint64_t found = run.outcome.bytesConsumed;
  ASSERT_GE(found, first.size()) << where;
  ASSERT_LE(found, whole.size()) << where;
  if (!inTurns) {
    EXPECT_EQ(found, whole.size()) << where;
  }
  JobModelInput input;
  input.source = std::span(whole).first(static_cast<std::size_t>(found));
  input.inPlace = inPlace;
  input.sourceSize = static_cast<std::int64_t>(first.size());
  auto model = ModelJob(input);
  if (inPlace)  // what was appended after the job found the end is still there, unpatched
    model.output.insert(model.output.end(), whole.begin() + static_cast<std::ptrdiff_t>(found),
                        whole.end());
  EXPECT_EQ(run.calls, model.calls) << where;
  EXPECT_EQ(ReadFile(inPlace ? dir_ / "in.m2v" : dir_ / "out.m2v"), model.output) << where;
}

// A source removed while the job runs stays readable through the job's own open file.
TEST_F(FaultTest, SourceRemovedDuringTheJob) {
  const Bytes source = Stream(3 * 524288);
  JobModelInput input;
  input.source = source;
  const auto model = ModelJob(input);
  for (bool inTurns : {true, false}) {
    WriteFile(dir_ / "in.m2v", source);
    RecordingHost host;
    host.onProgress = [&](std::int32_t) { fs::remove(dir_ / "in.m2v"); };
    JobRequest request;
    request.sourcePath = PathText(dir_ / "in.m2v");
    request.destPath = PathText(dir_ / "out.m2v");
    ChooseWorkers(request.environment, inTurns);
    const auto run = RunJob(request, host);
    EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
    EXPECT_EQ(run.calls, model.calls);
    EXPECT_EQ(ReadFile(dir_ / "out.m2v"), model.output);
  }
}

// Some files report a size of 0 and still have content (the kernel's own files, some network
// and FUSE file systems): the size is for the progress bar only, and the source is read until a
// read finds its end or fails, on both I/O paths.
TEST_F(FaultTest, SourceWhoseReportedSizeIsZeroIsReadToItsEnd) {
  const Bytes content = ReadFile("/proc/self/cmdline");  // fixed for the life of the process
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(fs::file_size("/proc/self/cmdline"), 0u);
  JobModelInput input;
  input.source = content;
  input.sourceSize = 0;
  const auto model = ModelJob(input);
  for (bool inTurns : {true, false}) {
    JobRequest request;
    request.sourcePath = "/proc/self/cmdline";
    request.destPath = PathText(dir_ / "out.m2v");
    ChooseWorkers(request.environment, inTurns);
    const auto run = RunJob(request);
    EXPECT_EQ(run.outcome.end, JobEnd::kCompleted) << (inTurns ? "in turns" : "in order");
    EXPECT_EQ(run.outcome.bytesConsumed, content.size())
        << (inTurns ? "in turns" : "in order");
    EXPECT_EQ(run.calls, model.calls) << (inTurns ? "in turns" : "in order");
    EXPECT_EQ(ReadFile(dir_ / "out.m2v"), model.output)
        << (inTurns ? "in turns" : "in order");

    // The memory file of a process fails to read at offset 0: a read failure, not an empty
    // source.
    request.sourcePath = "/proc/self/mem";
    const auto failed = RunJob(request);
    EXPECT_EQ(failed.outcome.end, JobEnd::kReadFailed)
        << (inTurns ? "in turns" : "in order");
    EXPECT_EQ(failed.calls, Failed(FormatMessage(messages::kInputReadFailed, "/proc/self/mem")))
        << (inTurns ? "in turns" : "in order");
  }
}

// Paths of 2047 bytes, the most the dialog passes, for the source and the destination, and in
// a message.
TEST_F(FaultTest, PathsOfTheFullLength) {
  // Folders of at most 250 bytes a name, then a file name of 100 to 200 bytes.
  std::string folder = PathText(dir_.path());
  for (std::size_t rest = kDialogPathBytes - folder.size() - 1; rest > 200;
       rest = kDialogPathBytes - folder.size() - 1) {
    folder += "/" + std::string(std::min<std::size_t>(250, rest - 101), 'f');
    fs::create_directory(folder);
  }
  const std::size_t nameLength = kDialogPathBytes - folder.size() - 1;
  const std::string sourcePath = folder + "/" + std::string(nameLength, 's');
  const std::string destPath = folder + "/" + std::string(nameLength, 'd');
  ASSERT_EQ(sourcePath.size(), kDialogPathBytes);
  const Bytes source = Stream(4000);
  JobModelInput input;
  input.source = source;
  for (bool inPlace : {false, true}) {
    WriteFile(sourcePath, source);
    JobRequest request;
    request.sourcePath = sourcePath;
    request.destPath = destPath;
    request.inPlace = inPlace;
    const auto run = RunJob(request);
    EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
    input.inPlace = inPlace;
    EXPECT_EQ(ReadFile(inPlace ? sourcePath : destPath), ModelJob(input).output);
  }
  // The refusal of a destination that is the source names all 2047 bytes.
  JobRequest request;
  request.sourcePath = sourcePath;
  request.destPath = sourcePath;
  const auto run = RunJob(request);
  EXPECT_EQ(run.outcome.end, JobEnd::kDestinationIsSource);
  EXPECT_EQ(run.calls, Failed(FormatMessage(messages::kOutputIsInput, sourcePath)));
}

INSTANTIATE_TEST_SUITE_P(BothModesBothWays, FaultInEveryWayTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& p) {
                           return ModeAndPathName(std::get<0>(p.param), std::get<1>(p.param));
                         });
#endif

// A thousand jobs in one process, as in a long session of the dialog, successful and failing
// ones mixed: no descriptor may be left open (the sanitizer build also checks for leaks).
TEST_F(FaultTest, AThousandJobsLeaveNothingOpen) {
  const Bytes good = Stream(3000);
  const Bytes program = Hex("00 00 01 B5 14 8A 00 00 01 BA 47 47");
  WriteFile(dir_ / "good.m2v", good);
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 1000; ++i) {
    JobRequest request;
    request.sourcePath = PathText(dir_ / "good.m2v");
    request.destPath = PathText(dir_ / "out.m2v");
    request.inPlace = i % 2 == 1;
    ChooseWorkers(request.environment, i % 4 < 2);
    switch (i % 10) {
      case 2:
        WriteFile(dir_ / "program.m2v", program);
        request.sourcePath = PathText(dir_ / "program.m2v");
        break;
      case 4:
        request.destPath = request.sourcePath;  // refused in copy mode
        break;
      case 6:
        request.destPath = PathText(dir_ / "missing" / "out.m2v");
        break;
      case 8:
        request.sourcePath = PathText(dir_ / "missing.m2v");
        break;
      default:
        break;
    }
    const auto run = RunJob(request);
    ASSERT_FALSE(run.calls.empty());
    ASSERT_EQ(run.calls.back(), HostCall::Status(DoneText(0))) << "job " << i;
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  // Closed files can be removed, on Windows too.
  EXPECT_TRUE(fs::remove(dir_ / "good.m2v"));
  EXPECT_TRUE(fs::remove(dir_ / "out.m2v"));
}

}  // namespace
}  // namespace stavrin::testing
