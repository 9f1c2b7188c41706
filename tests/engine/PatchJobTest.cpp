// Whole jobs on real files: piece boundaries in both modes, read in order and in turns, progress, the timer, and every way a job can fail before or while it scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "EngineDrivers.h"
#include "JobMessages.h"
#include "ReferenceModel.h"
#include "ScannerCases.h"
#include "TempFiles.h"

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

struct Channel {
  bool inPlace;
  bool inTurns;
  std::size_t pieceBytes;
};

std::string ChannelName(const Channel& c) {
  return ModeAndPathName(c.inPlace, c.inTurns) +
         (c.pieceBytes ? "Block" + std::to_string(c.pieceBytes) : std::string("DefaultBlock"));
}

std::vector<Channel> Channels() {
  std::vector<Channel> out;
  for (bool inPlace : {false, true})
    for (bool inTurns : {true, false})
      for (std::size_t block :
           {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}})
        out.push_back({inPlace, inTurns, block});
  return out;
}

class ChannelTest : public ::testing::TestWithParam<Channel> {
 protected:
  std::string Check(const Bytes& source, std::int32_t profile = kProfileSimple,
                    std::int32_t level = kLevelLow) {
    const auto& c = GetParam();
    return CompareJobWithModel(dir_.path(), source,
                               {c.inPlace, c.inTurns, c.pieceBytes, profile, level});
  }
  TempDir dir_;
};

TEST_P(ChannelTest, KnownStreamsGiveTheirPatchedForm) {
  for (const auto& c : ScannerCases()) {
    EXPECT_EQ(Check(c.source, c.profileCode, c.levelCode), "") << c.name;
    // The model was checked against the hand-made result in the scanner tests; here the file
    // itself is checked too, so that the job is held to the known bytes directly.
    const auto file = GetParam().inPlace ? dir_ / "source.m2v" : dir_ / "dest.m2v";
    WriteFile(dir_ / "source.m2v", c.source);
    JobRequest request;
    request.sourcePath = PathText(dir_ / "source.m2v");
    request.destPath = PathText(dir_ / "dest.m2v");
    request.inPlace = GetParam().inPlace;
    request.profileCode = c.profileCode;
    request.levelCode = c.levelCode;
    request.environment.pieceBytes = GetParam().pieceBytes;
    ChooseWorkers(request.environment, GetParam().inTurns);
    RunJob(request);
    Bytes expected = c.patched;
    if (GetParam().inPlace && c.refused)  // in place the rest of the file stays as it was
      expected.insert(expected.end(),
                      c.source.begin() + static_cast<std::ptrdiff_t>(c.patched.size()),
                      c.source.end());
    EXPECT_EQ(ReadFile(file), expected) << c.name;
  }
}

// A sequence extension at every offset around the block boundaries: the spacing of 6 + gap
// bytes is chosen prime to the block size, so each start offset modulo the block size occurs.
TEST_P(ChannelTest, ExtensionsAtEveryOffsetAroundBlockBoundaries) {
  const std::size_t block = GetParam().pieceBytes ? GetParam().pieceBytes : 65536;
  for (std::size_t gap : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    Bytes source;
    std::size_t spacing = 6 + gap;
    while (std::gcd(spacing, block) != 1)
      ++spacing;
    const std::size_t count = std::min<std::size_t>(block + 2, 400);
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes ext = Hex("00 00 01 B5 18 5D");
      source.insert(source.end(), ext.begin(), ext.end());
      source.insert(source.end(), spacing - 6, static_cast<std::uint8_t>(0x40 + i % 7));
    }
    EXPECT_EQ(Check(source, kProfileMain, kLevelHigh1440), "") << "gap " << gap;
  }
}

TEST_P(ChannelTest, ProgressAtEvery524288BytesAndSizesAroundIt) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{101},
                           std::size_t{524288}, std::size_t{524289}, std::size_t{3 * 524288 + 5}}) {
    // Megabytes in blocks of a few bytes only cost time: the boundaries are covered above.
    if (size > 4096 && GetParam().pieceBytes != 0 && GetParam().pieceBytes < 64)
      continue;
    Bytes source(size, 0x47);
    for (std::size_t at = 0; at + 6 <= size; at += 262139)  // extensions scattered through it
      for (std::uint8_t b : Hex("00 00 01 B5 14 8A"))
        source[at++] = b;
    EXPECT_EQ(Check(source), "") << "size " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(BothModesBothPaths, ChannelTest, ::testing::ValuesIn(Channels()),
                         [](const auto& p) { return ChannelName(p.param); });

class JobTest : public ::testing::Test {
 protected:
  fs::path Source(const Bytes& bytes = Hex("00 00 01 B5 14 8A 00 00 01 B3")) {
    WriteFile(dir_ / "in.m2v", bytes);
    return dir_ / "in.m2v";
  }
  static std::vector<HostCall> Failed(const std::string& message) {
    return {HostCall::Message(message), HostCall::Status(DoneText(0))};
  }
  TempDir dir_;
};

// Sources a job cannot read: the job says so, opens nothing for writing, creates no destination
// and leaves the source as it was.
TEST_F(JobTest, SourcesThatCannotBeOpened) {
  fs::create_directory(dir_ / "folder");
  const std::string folder = PathText(dir_ / "folder");
  struct Case {
    const char* name;
    std::string path;
    bool inPlace;
    JobEnd end;
  };
  std::vector<Case> cases = {
      {"empty path, copy", "", false, JobEnd::kSourceOpenFailed},
      {"empty path, in place", "", true, JobEnd::kSourceOpenFailed},
      {"missing, copy", PathText(dir_ / "missing.m2v"), false, JobEnd::kSourceOpenFailed},
      {"missing, in place", PathText(dir_ / "missing.m2v"), true, JobEnd::kSourceOpenFailed},
      {"folder, in place", folder, true, JobEnd::kSourceOpenFailed},
  };
#ifndef _WIN32
  // A pipe or a device cannot be patched where it stands (and /dev/zero would never end).
  cases.push_back({"device, in place", "/dev/zero", true, JobEnd::kSourceNotAFile});
#endif
  for (const Case& c : cases) {
    JobRequest request;
    request.sourcePath = c.path;
    request.destPath = PathText(dir_ / "out.m2v");
    request.inPlace = c.inPlace;
    const auto run = RunJob(request);
    EXPECT_EQ(run.outcome.end, c.end) << c.name;
    EXPECT_EQ(run.calls, Failed(messages::kInputOpenFailed)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "out.m2v")) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing.m2v"));

  // A folder opens for reading on some systems and then fails to read; either way the job says
  // so and writes nothing.
  JobRequest request;
  request.sourcePath = folder;
  request.destPath = PathText(dir_ / "out.m2v");
  const auto run = RunJob(request);
  if (run.outcome.end == JobEnd::kReadFailed)
    EXPECT_EQ(run.calls, Failed(FormatMessage(messages::kInputReadFailed, folder)));
  else
    EXPECT_EQ(run.calls, Failed(messages::kInputOpenFailed));
  EXPECT_TRUE(!fs::exists(dir_ / "out.m2v") || fs::file_size(dir_ / "out.m2v") == 0);
}

TEST_F(JobTest, DestinationThatCannotBeOpenedIsNamedInFull) {
  const auto source = Source();
  // An empty path leaves only the exclamation mark on the second line; a long one (2047 bytes,
  // the dialog's limit) in a folder that does not exist is shown whole.
  std::string longPath = PathText(dir_ / "no-such-folder") + "/";
  longPath += std::string(kDialogPathBytes - longPath.size(), 'd');
  ASSERT_EQ(longPath.size(), kDialogPathBytes);
  fs::create_directory(dir_ / "folder");
  for (const std::string& dest : {std::string(), longPath, PathText(dir_ / "folder")}) {
    JobRequest request;
    request.sourcePath = PathText(source);
    request.destPath = dest;
    const auto run = RunJob(request);
    EXPECT_EQ(run.outcome.end, JobEnd::kDestinationOpenFailed);
    EXPECT_EQ(run.calls, Failed(FormatMessage(messages::kOutputOpenFailed, dest)));
  }
}

TEST_F(JobTest, InPlaceIgnoresTheDestinationPath) {
  const auto source = Source();
  JobRequest request;
  request.sourcePath = PathText(source);
  request.destPath = PathText(dir_ / "no-such-folder" / "x");
  request.inPlace = true;
  request.profileCode = kProfileHigh;
  request.levelCode = kLevelHigh;
  const auto run = RunJob(request);
  EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
  EXPECT_EQ(ReadFile(source), Hex("00 00 01 B5 11 4A 00 00 01 B3"));
}

TEST_F(JobTest, ExistingDestinationIsEmptiedAndWrittenAnew) {
  const auto source = Source();
  WriteFile(dir_ / "out.m2v", Bytes(5000, 0xEE));
  JobRequest request;
  request.sourcePath = PathText(source);
  request.destPath = PathText(dir_ / "out.m2v");
  request.profileCode = kProfileHigh;
  request.levelCode = kLevelHigh;
  EXPECT_EQ(RunJob(request).outcome.end, JobEnd::kCompleted);
  EXPECT_EQ(ReadFile(dir_ / "out.m2v"), Hex("00 00 01 B5 11 4A 00 00 01 B3"));
}

// Copy mode onto the source itself would empty it before a byte is read. Every way of naming the
// same file is refused before anything is opened for writing, on both I/O paths.
TEST_F(JobTest, DestinationThatIsTheSourceItselfIsRefused) {
  const Bytes original = Hex("00 00 01 B5 14 8A 00 00 01 B3");
  const auto source = Source(original);
  fs::create_directory(dir_ / "sub");
  std::vector<std::string> spellings = {
      PathText(source),
      PathText(dir_ / "sub" / ".." / "in.m2v"),
      PathText(dir_ / "." / "in.m2v"),
  };
#ifdef _WIN32
  // File names are case-blind there, and both slashes separate.
  spellings.push_back(PathText(dir_ / "IN.M2V"));
  std::string slashes = PathText(source);
  for (auto& c : slashes)
    c = c == '\\' ? '/' : c == '/' ? '\\' : c;
  spellings.push_back(slashes);
#else
  spellings.push_back(PathText(dir_.path()) + "//in.m2v");
  fs::create_symlink(source, dir_ / "link.m2v");
  spellings.push_back(PathText(dir_ / "link.m2v"));
  fs::create_hard_link(source, dir_ / "hard.m2v");
  spellings.push_back(PathText(dir_ / "hard.m2v"));
#endif
  for (bool inTurns : {true, false}) {
    for (const auto& dest : spellings) {
      JobRequest request;
      request.sourcePath = PathText(source);
      request.destPath = dest;
      ChooseWorkers(request.environment, inTurns);
      const auto run = RunJob(request);
      EXPECT_EQ(run.outcome.end, JobEnd::kDestinationIsSource) << dest;
      EXPECT_FALSE(run.outcome.destinationOpened) << dest;
      EXPECT_EQ(run.calls, Failed(FormatMessage(messages::kOutputIsInput, dest)));
      EXPECT_EQ(ReadFile(source), original) << dest;
    }
  }
#ifndef _WIN32
  // The source given through the link, the destination by its own name.
  JobRequest request;
  request.sourcePath = PathText(dir_ / "link.m2v");
  request.destPath = PathText(source);
  EXPECT_EQ(RunJob(request).outcome.end, JobEnd::kDestinationIsSource);
  EXPECT_EQ(ReadFile(source), original);
#endif
}

// After a refusal the job's files are closed and the destination holds every byte up to the
// pack start code value, the extensions before it patched.
TEST_F(JobTest, RefusalClosesFilesAndKeepsTheBytesAnswered) {
  const Bytes stream = Hex("00 00 01 B5 14 8A 00 00 01 BA 00 00 01 B5 14 8A");
  for (bool inPlace : {false, true}) {
    for (bool inTurns : {true, false}) {
      const auto source = Source(stream);
      const int before = OpenDescriptorCount();
      JobRequest request;
      request.sourcePath = PathText(source);
      request.destPath = PathText(dir_ / "out.m2v");
      request.inPlace = inPlace;
      request.profileCode = kProfileSimple;
      ChooseWorkers(request.environment, inTurns);
      const auto run = RunJob(request);
      EXPECT_EQ(run.outcome.end, JobEnd::kProgramStreamRefused);
      EXPECT_EQ(run.calls, (std::vector<HostCall>{HostCall::Progress(6),
                                                  HostCall::Message(messages::kProgramStream),
                                                  HostCall::Status(DoneText(0))}));
      EXPECT_EQ(OpenDescriptorCount(), before);
      if (inPlace) {
        EXPECT_EQ(ReadFile(source), Hex("00 00 01 B5 15 8A 00 00 01 BA 00 00 01 B5 14 8A"));
      } else {
        EXPECT_EQ(ReadFile(dir_ / "out.m2v"), Hex("00 00 01 B5 15 8A 00 00 01 BA"));
      }
      // Closed files can be removed on every system.
      EXPECT_TRUE(fs::remove(source));
      if (!inPlace) {
        EXPECT_TRUE(fs::remove(dir_ / "out.m2v"));
      }
    }
  }
}

// A bare H.264 stream is told from MPEG-2 by its first units, and each codec is relabelled only
// by codes given for it: a stream of a codec given none refuses the file before a byte of it is
// changed, even in place at once; a subset SPS refuses it too (proven before written).
TEST_F(JobTest, BareStreamsAreRelabelledOnlyByTheirCodecsCodes) {
  // An SPS of High 5.1 that reads whole (a unit cut short would tell no codec), a PPS, a slice.
  const auto stream = [](const char* level) {
    return Hex(std::string("00 00 00 01 67 64 00 ") + level +
               " ac d9 40 50 05 bb 01 10 00 00 03 00 10 00 00 07 80 f1 83 19 60"
               " 00 00 01 68 EE 00 00 01 65 88 84");
  };
  const Bytes h264 = stream("33");
  const Bytes subset = Cat({h264, Hex("00 00 01 6F 76 00 33 AC")});
  const Bytes mpeg2 = Hex("00 00 01 B3 14 00 F0 13 00 00 01 B5 14 8A 00 01 00 00");
  struct Case {
    const char* name;
    Bytes stream;
    std::int32_t h264Level;
    bool relabelMpeg2;
    std::optional<Bytes> after;  // none: refused, unchanged
    const char* refusal;
    bool atOnce = true;  // in place written as it goes: refused before any edit is found
  };
  const Case cases[] = {
      {"H.264 to 4.1", h264, 41, false, stream("29"), ""},
      {"H.264 with no level", h264, 0, true, std::nullopt, "no H.264 level was given"},
      {"a subset SPS", subset, 41, false, std::nullopt, "subset sequence parameter set", false},
      {"MPEG-2 with an H.264 level alone", mpeg2, 41, false, std::nullopt,
       "no MPEG-2 profile and level"},
  };
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy"));
      const auto source = Source(c.stream);
      fs::remove(dir_ / "out.h264");
      JobRequest request;
      request.sourcePath = PathText(source);
      request.destPath = PathText(dir_ / "out.h264");
      request.inPlace = inPlace;
      request.h264Level = c.h264Level;
      request.relabelMpeg2 = c.relabelMpeg2;
      request.environment.requireExtension = true;
      request.environment.inPlaceAllOrNothing = !c.atOnce;
      const JobRun run = RunJob(request);
      if (c.after) {
        EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
        EXPECT_EQ(ReadFile(inPlace ? source : dir_ / "out.h264"), *c.after);
      } else {
        EXPECT_NE(run.outcome.end, JobEnd::kCompleted);
        EXPECT_NE(run.outcome.refusal.find(c.refusal), std::string::npos) << run.outcome.refusal;
        EXPECT_EQ(ReadFile(source), c.stream);
      }
    }
  }
}

// In place, all or nothing: the job shows every edit before it writes any (for an undo journal),
// in order and in turns; refused there, it writes nothing at all.
TEST_F(JobTest, EditsAreShownBeforeAnyIsWritten) {
  Bytes stream(3u << 20, 0x47);
  const Bytes ext = Hex("00 00 01 B5 14 8A");
  for (std::size_t at = 10; at + 6 < stream.size(); at += 300000)
    std::copy(ext.begin(), ext.end(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  for (bool inTurns : {true, false}) {
    for (bool journalWritten : {true, false}) {
      const auto source = Source(stream);
      JobRequest request;
      request.sourcePath = PathText(source);
      request.inPlace = true;
      request.levelCode = kLevelHigh;
      request.environment.inPlaceAllOrNothing = true;
      ChooseWorkers(request.environment, inTurns);
      std::vector<std::vector<ByteEdit>> shown;
      request.environment.beforeWriting = [&](const EditGroups& edits,
                                              const std::vector<ByteEdit>& /*tables*/) {
        EXPECT_EQ(ReadFile(source), stream) << "written before it was shown";
        for (std::size_t i = 0; i < edits.size(); ++i) {
          shown.emplace_back(edits[i].begin(), edits[i].end());
        }
        return journalWritten;
      };
      const auto run = RunJob(request);
      ASSERT_EQ(shown.size(), 11u);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i].size(), 2u);  // a sequence extension's two bytes
        EXPECT_EQ(shown[i][0].offset, 14 + i * 300000);
        EXPECT_EQ(shown[i][1].offset, shown[i][0].offset + 1);
        EXPECT_EQ(shown[i][1].old, 0x8A);
        EXPECT_EQ(shown[i][1].value, 0x4A);
      }
      if (journalWritten) {
        EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
        EXPECT_EQ(run.outcome.extensionsPatched, 11u);
      } else {
        EXPECT_EQ(run.outcome.end, JobEnd::kJournalFailed);
        EXPECT_EQ(run.outcome.extensionsPatched, 0u);
        EXPECT_EQ(ReadFile(source), stream);
      }
    }
  }
}

// With the engine's own block and window sizes, unknown here but powers of two of 64 KiB or
// more: one extension across each 64 KiB boundary of an 8 MiB file, the boundary falling at
// each of its bytes in turn, also at the 256 KiB and 1 MiB boundaries.
TEST_F(JobTest, ExtensionsAcrossTheDefaultBlockBoundaries) {
  constexpr std::size_t kStep = 65536;
  Bytes source(128 * kStep + 7, 0x47);
  const Bytes ext = Hex("00 00 01 B5 14 8A");
  for (std::size_t k = 1; k < 128; ++k) {
    const std::size_t start = k * kStep - (k % 7) - 1;
    std::copy(ext.begin(), ext.end(), source.begin() + static_cast<std::ptrdiff_t>(start));
  }
  EXPECT_EQ(CompareJobWithModelEveryWay(dir_.path(), source, kProfileHigh, kLevelHigh), "");
}

// A pack start code far into a large file: the mapped copy mode copies ahead of the scan, and
// the destination must still end at the 0xBA.
TEST_F(JobTest, LateRefusalInALargeFile) {
  Bytes source(6u << 20, 0x47);
  const Bytes ext = Hex("00 00 01 B5 14 8A");
  for (std::size_t at = 0; at + 6 <= source.size(); at += 100000)
    std::copy(ext.begin(), ext.end(), source.begin() + static_cast<std::ptrdiff_t>(at));
  const Bytes pack = Hex("00 00 01 BA");
  std::copy(pack.begin(), pack.end(), source.begin() + (4 << 20) + 3);
  EXPECT_EQ(CompareJobWithModelEveryWay(dir_.path(), source, kProfileSimple, kLevelLow), "");
}

struct TimerCase {
  const char* name;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t seconds;
};

// The elapsed time is formed from the first reading and the last, in unsigned 32-bit
// milliseconds, for a successful job and a failed one alike.
TEST_F(JobTest, ElapsedTimeInWholeSecondsAcrossAWrap) {
  const TimerCase cases[] = {
      {"999ms", 7000, 7999, 0},   {"1000ms", 7000, 8000, 1},
      {"3900ms", 0, 3900, 3},     {"wrap", 0xFFFFFFFFu - 499, 699, 1},
      {"longest", 1, 0, 4294967},
  };
  const auto source = Source();
  for (const auto& c : cases) {
    for (const std::string& path : {PathText(source), std::string()}) {
      JobRequest request;
      request.sourcePath = path;
      request.destPath = PathText(dir_ / "out.m2v");
      bool first = true;
      request.readTimer = [&first, c] {
        const auto value = first ? c.start : c.end;
        first = false;
        return value;
      };
      const auto run = RunJob(request);
      ASSERT_FALSE(run.calls.empty());
      EXPECT_EQ(run.calls.back(), HostCall::Status(DoneText(c.seconds))) << c.name;
      EXPECT_EQ(run.elapsedSeconds, c.seconds) << c.name;
    }
  }
}

// Each job shows its own result; nothing of an earlier job leaks into the next.
TEST_F(JobTest, JobsInARowEachEndWithTheirOwnStatus) {
  const auto source = Source();
  JobRequest failing;
  failing.sourcePath = PathText(source);
  failing.destPath = "";
  JobRequest good = failing;
  good.destPath = PathText(dir_ / "out.m2v");
  RecordingHost host;
  RunJob(failing, host);
  host.calls.clear();
  const auto run = RunJob(good, host);
  EXPECT_EQ(run.calls, (std::vector<HostCall>{HostCall::Progress(10), HostCall::Progress(100),
                                              HostCall::Status(DoneText(0))}));
}

// Jobs acted upon while they run, through the host's calls: stop, a change of mode, a change of
// codes. The hooks run on the job's own thread, so where the job stands is known. These are the
// dialog's jobs: one worker, in order (in turns, other workers run on meanwhile).
class RunningJobTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InPlace() const { return GetParam(); }

  // Three and a half megabytes with an extension every 1000 bytes, and one whose two patched
  // bytes lie on either side of offset 524288, where the second progress update comes.
  static Bytes Stream() {
    Bytes source(3 * 524288 + 262144, 0x47);
    const Bytes ext = Hex("00 00 01 B5 18 5D");
    auto place = [&](std::size_t at) {
      std::copy(ext.begin(), ext.end(), source.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (std::size_t at = 10; at + 6 < source.size(); at += 1000)
      place(at);
    place(524288 - 5);
    return source;
  }

  JobOutcome Run(PatchSettings& settings, RecordingHost& host, std::size_t pieceBytes) {
    settings.sourcePath = PathText(dir_ / "in.m2v");
    settings.destPath = PathText(dir_ / "out.m2v");
    settings.inPlace = InPlace();
    JobEnvironment env;
    env.pieceBytes = pieceBytes;
    return RunShown(settings, host, env);
  }
  TempDir dir_;
};

TEST_P(RunningJobTest, StopEndsBetweenBlocksAndNeverInsideAnExtension) {
  const Bytes source = Stream();
  for (std::size_t block : {std::size_t{1}, std::size_t{4096}}) {
    WriteFile(dir_ / "in.m2v", source);
    PatchSettings settings;
    RecordingHost host;
    int updates = 0;
    host.onProgress = [&](std::int32_t) {
      if (++updates == 2)
        settings.stopRequested = true;  // at byte 524289
    };
    const auto outcome = Run(settings, host, block);
    EXPECT_EQ(outcome.end, JobEnd::kStopped);
    const std::vector<HostCall> expectedCalls = {HostCall::Progress(0), HostCall::Progress(28),
                                                 HostCall::Status(DoneText(0))};
    EXPECT_EQ(host.calls, expectedCalls) << "block " << block;
    const auto consumed = outcome.bytesConsumed;
    EXPECT_GE(consumed, 524289u);
    EXPECT_LT(consumed, source.size());
    EXPECT_NE(consumed, 524288u) << "stopped between the two bytes of an extension";
    // What was written is the patched form of the bytes consumed, and nothing more.
    JobModelInput input;
    input.source = std::span(source).first(static_cast<std::size_t>(consumed));
    input.inPlace = InPlace();
    Bytes expected = ModelJob(input).output;
    if (InPlace()) {
      expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(consumed),
                      source.end());
    }
    EXPECT_EQ(ReadFile(InPlace() ? dir_ / "in.m2v" : dir_ / "out.m2v"), expected)
        << "block " << block;
  }
}

// The host resets the request before a job; one still set when the job starts ends it at once.
TEST_P(RunningJobTest, StopRequestedBeforeTheStartEndsTheJobAtOnce) {
  const Bytes source = Stream();
  WriteFile(dir_ / "in.m2v", source);
  PatchSettings settings;
  settings.stopRequested = true;
  RecordingHost host;
  const auto outcome = Run(settings, host, 4096);
  EXPECT_EQ(outcome.end, JobEnd::kStopped);
  EXPECT_LT(outcome.bytesConsumed, source.size());
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back(), HostCall::Status(DoneText(0)));
  for (const auto& call : host.calls)
    EXPECT_NE(call, HostCall::Progress(100));
}

TEST_P(RunningJobTest, ModeIsTakenOnceAtTheStart) {
  const Bytes source = Stream();
  WriteFile(dir_ / "in.m2v", source);
  PatchSettings settings;
  RecordingHost host;
  host.onProgress = [&](std::int32_t) { settings.inPlace = !InPlace(); };
  const auto outcome = Run(settings, host, 4096);
  EXPECT_EQ(outcome.end, JobEnd::kCompleted);
  EXPECT_EQ(outcome.inPlace, InPlace());
  JobModelInput input;
  input.source = source;
  input.inPlace = InPlace();
  const auto model = ModelJob(input);
  EXPECT_EQ(host.calls, model.calls);
  if (InPlace()) {
    EXPECT_EQ(ReadFile(dir_ / "in.m2v"), model.output);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.m2v"));
  } else {
    EXPECT_EQ(ReadFile(dir_ / "out.m2v"), model.output);
    EXPECT_EQ(ReadFile(dir_ / "in.m2v"), source);
  }
}

// A code changed during the job applies to later extensions; earlier ones keep the old codes.
TEST_P(RunningJobTest, CodesChangedDuringTheJobApplyToLaterExtensions) {
  const Bytes source = Stream();
  WriteFile(dir_ / "in.m2v", source);
  PatchSettings settings;
  settings.profileCode = kProfileMain;
  settings.levelCode = kLevelMain;
  RecordingHost host;
  // The first update comes with the first byte, so use the second: only after byte 524289.
  int updates = 0;
  host.onProgress = [&](std::int32_t) {
    if (++updates != 2)
      return;
    settings.profileCode = kProfileSimple;
    settings.levelCode = kLevelLow;
  };
  EXPECT_EQ(Run(settings, host, 4096).end, JobEnd::kCompleted);
  const auto patched = ReadFile(InPlace() ? dir_ / "in.m2v" : dir_ / "out.m2v");
  ASSERT_EQ(patched.size(), source.size());
  EXPECT_EQ(patched[14], 0x14);
  EXPECT_EQ(patched[15], 0x8D);
  const std::size_t late = 10 + 1500 * 1000;  // far beyond the change
  EXPECT_EQ(patched[late + 4], 0x15);
  EXPECT_EQ(patched[late + 5], 0xAD);
}

INSTANTIATE_TEST_SUITE_P(BothModes, RunningJobTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "InPlace" : "Copy"; });

}  // namespace
}  // namespace stavrin::testing
