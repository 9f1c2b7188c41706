// Fuzzes whole jobs on real files against the byte-wise model: what files add to the passes that
// the memory fuzzer covers (opening, measuring, reading, writing, cutting the destination). The
// first two bytes of an input choose the settings (in order or in turns, piece size, codes,
// scanner split and action room); the rest is the stream. Each input runs the block scanner in
// memory over a split taken from the input itself, then whole jobs in copy mode and in place.
// Any difference aborts with a report.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "EngineDrivers.h"
#include "ReferenceModel.h"
#include "TempFiles.h"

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
  static const TempDir dir;
  const std::uint8_t options = data[0];
  const std::uint8_t codes = data[1];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  static constexpr std::int32_t kLevels[] = {kLevelHigh, kLevelHigh1440, kLevelMain, kLevelLow};
  const std::int32_t profile = 1 + (codes & 0x0F) % 5;
  const std::int32_t level = kLevels[(codes >> 4) & 3];
  static constexpr std::size_t kBlocks[] = {0, 1, 2, 3, 5, 8, 64, 4096};
  const std::size_t block = kBlocks[(options >> 1) & 7];
  const bool inTurns = (options & 1) != 0;

  // Scanner: block sizes cycle through the stream's own bytes, so the fuzzer steers the splits.
  std::size_t next = 0;
  const auto run = RunScanner(
      stream,
      [&] {
        const std::size_t sizeHere = stream.empty() ? 1 : 1 + stream[next % stream.size()] % 17;
        ++next;
        return sizeHere;
      },
      1 + ((options >> 4) & 3), profile, level);
  const std::string scan = CompareScan(run, ModelScan(stream, profile, level));
  if (!scan.empty())
    Mismatch("scanner", scan);

  for (bool inPlace : {false, true}) {
    const std::string job =
        CompareJobWithModel(dir.path(), stream, {inPlace, inTurns, block, profile, level});
    if (!job.empty())
      Mismatch(inPlace ? "job in place" : "job in copy mode", job);
  }
  return 0;
}
