// A sparse file of more than 4 GiB patched in place and copied: extensions before the 4 GiB
// mark, across it and beyond it, at the very end, with the progress values of the whole pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "EngineDrivers.h"
#include "StreamBuilder.h"
#include "TempFiles.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kSize = k4GiB + 3 * 524288 + 1000;

struct Placed {
  std::uint64_t offset;
  const char* before;
  const char* after;  // Simple profile, Low level
};

// Zeros everywhere else, so every "00 00 01" below follows a long zero run.
const Placed kPlaced[] = {
    {100, "00 00 01 B5 14 8A", "00 00 01 B5 15 AA"},
    {k4GiB - 5, "00 00 01 B5 14 8A", "00 00 01 B5 15 AA"},  // the pair straddles 4 GiB
    {k4GiB + 2 * 524288 - 4, "00 00 01 B5 1F 3C", "00 00 01 B5 15 AC"},
    {kSize - 5, "00 00 01 B5 18", "00 00 01 B5 15"},  // the input ends inside the extension
};

void WriteAt(std::fstream& file, std::uint64_t offset, const Bytes& bytes) {
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadAt(std::fstream& file, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// The parameter chooses the fast paths (mapping, in-kernel copy) or the portable one.
class HugeFileTest : public ::testing::TestWithParam<bool> {
 protected:
  fs::path MakeSparseSource() {
    const auto path = dir_ / "huge.m2v";
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, kSize);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& p : kPlaced)
      WriteAt(file, p.offset, Hex(p.before));
    EXPECT_TRUE(file.good());
    return path;
  }

  JobRun Patch(const fs::path& source, const fs::path& dest) {
    JobRequest request;
    request.sourcePath = PathText(source);
    request.destPath = dest.empty() ? std::string() : PathText(dest);
    request.inPlace = dest.empty();
    request.profileCode = kProfileSimple;
    request.levelCode = kLevelLow;
    ChooseWorkers(request.environment, GetParam());
    return RunJob(request);
  }

  static void ExpectWholePass(const JobRun& run) {
    EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
    EXPECT_EQ(run.outcome.bytesConsumed, kSize);
    EXPECT_EQ(run.outcome.sourceSize, static_cast<std::int64_t>(kSize));
    EXPECT_EQ(run.outcome.extensionsPatched, 4u);
    std::vector<HostCall> expected;
    for (std::uint64_t n = 1; n <= kSize; n += 524288)
      expected.push_back(HostCall::Progress(static_cast<std::int32_t>(n * 100 / kSize)));
    expected.push_back(HostCall::Progress(100));
    expected.push_back(HostCall::Status(DoneText(0)));
    EXPECT_EQ(run.calls, expected);
  }

  // The bytes around each placed extension: `after` (or `before`) between zero neighbours.
  static void ExpectPlaced(const fs::path& path, bool patched) {
    EXPECT_EQ(fs::file_size(path), kSize);
    std::fstream file(path, std::ios::in | std::ios::binary);
    for (const auto& p : kPlaced) {
      const Bytes bytes = Hex(patched ? p.after : p.before);
      const std::uint64_t from = p.offset - 8;
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kSize - from, 24));
      Bytes want(count, 0x00);
      std::copy(bytes.begin(), bytes.end(), want.begin() + 8);
      EXPECT_EQ(ReadAt(file, from, count), want) << path << " at " << p.offset;
    }
  }

  TempDir dir_;
};

TEST_P(HugeFileTest, InPlaceBeyondFourGiB) {
  const auto path = MakeSparseSource();
  ExpectWholePass(Patch(path, {}));
  ExpectPlaced(path, true);
#ifndef _WIN32
  // Only the replaced bytes were written: the file is still almost all holes.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{16} << 20);
#endif
}

TEST_P(HugeFileTest, CopyBeyondFourGiB) {
  const auto source = MakeSparseSource();
  const auto dest = dir_ / "huge.m2v.patched.m2v";
  ExpectWholePass(Patch(source, dest));
  ExpectPlaced(dest, true);
  ExpectPlaced(source, false);
  fs::remove(dest);  // 4 GiB of real blocks: give the disk back at once
}

INSTANTIATE_TEST_SUITE_P(BothPaths, HugeFileTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Fast" : "Portable"; });

}  // namespace
}  // namespace stavrin::testing
