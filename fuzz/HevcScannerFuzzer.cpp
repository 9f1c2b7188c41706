// Fuzzes the HEVC scanner against the whole-buffer model: the first two bytes of an input choose
// the framing, the level, whether units are reported, the room for actions and the block sizes;
// the rest is the stream. Any difference aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "HevcModel.h"

namespace {

using namespace stavrin;
using namespace stavrin::testing;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 16))
    return -1;
  const std::uint8_t options = data[0];
  const std::uint8_t feeding = data[1];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  static constexpr std::uint8_t kLengthBytes[] = {0, 0, 0, 1, 2, 4, 3, 0};
  static constexpr std::uint8_t kLevels[] = {123, 30, 186, 0};
  static constexpr std::size_t kRooms[] = {1, 2, 3, 64};
  const std::uint8_t lengthBytes = kLengthBytes[options & 7];
  const StreamCoding coding{Codec::kHevc,
                            (options & 7) < 3 ? Framing::kStartCodes : Framing::kLengthPrefixed,
                            lengthBytes};
  const std::uint8_t level = kLevels[(options >> 3) & 3];
  const bool report = (options & 0x20) != 0;
  const std::size_t room = kRooms[(options >> 6) & 3];
  // Block sizes 1 to 8 in a pattern the second byte spells, or the whole stream at once.
  std::vector<std::size_t> blocks;
  if (feeding != 0) {
    for (int k = 0; k < 8; ++k) {
      blocks.push_back(static_cast<std::size_t>(1 + ((feeding >> k) & 1) * (1 + k)));
    }
  }
  const H264Run run =
      RunHevcScanner(stream, coding, level, report, blocks, room, (feeding & 1) != 0);
  const std::string difference =
      run.error.empty()
          ? CompareH264Actions(run.actions, ModelHevcScan(stream, coding, level, report))
          : run.error;
  if (!difference.empty()) {
    std::fprintf(stderr, "scanner and model differ: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
