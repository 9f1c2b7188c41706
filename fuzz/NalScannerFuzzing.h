#pragma once
// One fuzzing of an H.264 or HEVC scanner against its whole-buffer model: the first two bytes of
// an input choose the framing, the level, whether units are reported, the room for actions and
// the block sizes; the rest is the stream. Any difference aborts.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "H264Model.h"

namespace stavrin::testing {

// `levels`: the four levels the input may choose (0: none). `run` and `model` take the stream,
// its coding, the level and whether units are reported; `run` also the blocks, room and pass-over.
template <typename Run, typename Model>
int FuzzNalScanner(const std::uint8_t* data, std::size_t size, Codec codec,
                   const std::array<std::uint8_t, 4>& levels, Run&& run, Model&& model) {
  if (size < 2 || size > (1u << 16))
    return -1;
  const std::uint8_t options = data[0];
  const std::uint8_t feeding = data[1];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);

  static constexpr std::uint8_t kLengthBytes[] = {0, 0, 0, 1, 2, 4, 3, 0};
  static constexpr std::size_t kRooms[] = {1, 2, 3, 64};
  const std::uint8_t lengthBytes = kLengthBytes[options & 7];
  const StreamCoding coding{
      codec, (options & 7) < 3 ? Framing::kStartCodes : Framing::kLengthPrefixed, lengthBytes};
  const std::uint8_t level = levels[(options >> 3) & 3];
  const bool report = (options & 0x20) != 0;
  const std::size_t room = kRooms[(options >> 6) & 3];
  // Block sizes 1 to 8 in a pattern the second byte spells, or the whole stream at once.
  std::vector<std::size_t> blocks;
  if (feeding != 0) {
    for (int k = 0; k < 8; ++k) {
      blocks.push_back(static_cast<std::size_t>(1 + ((feeding >> k) & 1) * (1 + k)));
    }
  }
  const NalScanRun engine = run(stream, coding, level, report, std::span<const std::size_t>(blocks),
                                room, (feeding & 1) != 0);
  const std::string difference =
      engine.error.empty()
          ? CompareH264Actions(engine.actions, model(stream, coding, level, report))
          : engine.error;
  if (!difference.empty()) {
    std::fprintf(stderr, "scanner and model differ: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace stavrin::testing
