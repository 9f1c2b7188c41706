// Real streams made with FFmpeg: patched in both modes, then read back with ffprobe where it is
// installed, which must find the chosen profile and level.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineDrivers.h"
#include "TempFiles.h"

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

// Fixture directory from the build; both tests read the same streams from here.
const fs::path kFixtures = STAVRIN_FIXTURE_DIR;
const char* const kStreams[] = {"testsrc-420.m2v", "testsrc-422.m2v"};

// Each fixture goes through both modes and both I/O paths, and any difference from the model is
// reported with the name, mode and path.
TEST(FixtureTest, RealStreamsAgreeWithTheModel) {
  TempDir dir;
  for (const char* name : kStreams) {
    const auto source = ReadFile(kFixtures / name);
    for (bool inPlace : {false, true})
      for (bool inTurns : {true, false})
        EXPECT_EQ(CompareJobWithModel(dir.path(), source,
                                      {inPlace, inTurns, 0, kProfileHigh, kLevelHigh1440}),
                  "")
            << name << (inPlace ? " in place" : " copy")
            << (inTurns ? " in turns" : " in order");
  }
}

#ifndef _WIN32
// "profile=Main\nlevel=8\n" from ffprobe, or an empty string when it cannot run.
std::string ProbeProfileAndLevel(const fs::path& file) {
  // The path is wrapped in single quotes so that spaces in it pass through the shell; stderr is
  // dropped so that a failure leaves the output empty.
  const std::string command =
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=profile,level -of default=nw=1 '" +
      file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return {};
  std::string out;
  char buffer[256];
  // Reads the pipe up to 255 bytes at a time until its end, so the result keeps every line and its
  // newline, as the expected strings do.
  while (std::fgets(buffer, sizeof buffer, pipe))
    out += buffer;
  pclose(pipe);
  return out;
}
#endif

TEST(FixtureTest, FfprobeReadsTheChosenProfileAndLevel) {
#ifdef _WIN32
  GTEST_SKIP() << "ffprobe is not run in the Windows build";
#else
  // A non-zero status means ffprobe could not run at all, so the test is skipped rather than
  // failed.
  if (std::system("ffprobe -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffprobe not installed";
  struct Choice {
    std::int32_t profile;
    std::int32_t level;
    const char* expected;
  };
  // Each expected text is ffprobe's exact output for that profile and level, profile line first.
  const Choice choices[] = {
      {kProfileMain, kLevelHigh, "profile=Main\nlevel=4\n"},
      {kProfileSimple, kLevelMain, "profile=Simple\nlevel=8\n"},
      {kProfileHigh, kLevelHigh1440, "profile=High\nlevel=6\n"},
      {kProfileMain, kLevelMain, "profile=Main\nlevel=8\n"},
  };
  TempDir dir;
  for (const char* name : kStreams) {
    // The untouched fixture must probe, so a later mismatch points at the patch and not at
    // ffprobe.
    ASSERT_NE(ProbeProfileAndLevel(kFixtures / name), "") << name;
    for (const auto& choice : choices) {
      for (bool inPlace : {false, true}) {
        const auto work = dir / "work.m2v";
        // A fresh copy for each run, since in-place mode rewrites the work file and would
        // otherwise start from an earlier choice.
        fs::copy_file(kFixtures / name, work, fs::copy_options::overwrite_existing);
        JobRequest request;
        request.sourcePath = PathText(work);
        request.destPath = PathText(dir / "out.m2v");
        request.inPlace = inPlace;
        request.profileCode = choice.profile;
        request.levelCode = choice.level;
        const auto run = RunJob(request);
        ASSERT_EQ(run.outcome.end, JobEnd::kCompleted);
        EXPECT_EQ(run.outcome.extensionsPatched, 3u);
        EXPECT_EQ(ProbeProfileAndLevel(inPlace ? work : dir / "out.m2v"), choice.expected)
            << name << (inPlace ? " in place" : " copy");
      }
    }
  }
#endif
}

}  // namespace
}  // namespace stavrin::testing
