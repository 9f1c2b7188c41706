// Fuzzes the engine's passes in memory against the byte-wise model, at the speed of the scan
// itself: a patch in copy mode and in place, and the survey the report reads, each in order or
// read in turns. The first two bytes of an input choose the settings (workers, piece size,
// codes, mode); the rest is the stream. Any difference aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "MemoryPasses.h"

namespace {

using namespace stavrin;
using namespace stavrin::testing;

[[noreturn]] void Mismatch(const char* what, const std::string& difference) {
  std::fprintf(stderr, "engine and model differ (%s): %s\n", what, difference.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 20))
    return -1;
  const std::uint8_t options = data[0];
  const std::uint8_t codes = data[1];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  static constexpr std::int32_t kLevels[] = {kLevelHigh, kLevelHigh1440, kLevelMain, kLevelLow};
  static constexpr std::size_t kPieces[] = {1, 2, 3, 5, 16, 64, 700, 4096};
  MemoryPass pass;
  pass.profileCode = 1 + (codes & 0x0F) % 5;
  pass.levelCode = kLevels[(codes >> 4) & 3];
  // One: in order; two: in turns, the pass writing the pieces of a copy. Threads cost more than a
  // small stream's whole pass, so one input in eight (the thread tests look after the threads).
  pass.workers = (options >> 5) == 7 ? 2 : 1;
  pass.pieceBytes = kPieces[(options >> 2) & 7];
  pass.inPlace = (codes & 0x40) != 0;

  const std::string patch =
      ComparePatchRuns(RunPatchPassInMemory(stream, pass), ModelPatchPass(stream, pass));
  if (!patch.empty())
    Mismatch(pass.inPlace ? "patch in place" : "patch in copy mode", patch);
  const std::string survey =
      CompareSurveyRuns(RunSurveyPassInMemory(stream, pass), ModelSurvey(stream));
  if (!survey.empty())
    Mismatch("survey", survey);
  return 0;
}
