// Fuzzes the container patch in memory against the byte-wise model of the demultiplexing: the
// first byte of an input chooses the container format, the piece size, the mode and whether two
// workers read it in turns, the second the codes; the rest is the container, read from where the
// format's judgement finds its first packet. Any difference aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "ContainerModel.h"
#include "MemoryPasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stavrin;
  using namespace stavrin::testing;
  if (size < 2 || size > (1u << 20))
    return -1;
  const std::uint8_t options = data[0];
  const std::uint8_t codes = data[1];
  const std::span<const std::uint8_t> file(data + 2, size - 2);

  static constexpr std::int32_t kLevels[] = {kLevelHigh, kLevelHigh1440, kLevelMain, kLevelLow};
  static constexpr std::size_t kPieces[] = {1, 2, 5, 64, 187, 188, 189, 4096};
  const auto format = static_cast<ContainerFormat>(1 + (options & 3) % 3);
  MemoryPass pass;
  pass.pieceBytes = kPieces[(options >> 2) & 7];
  pass.inPlace = (options & 0x20) != 0;
  pass.workers = (options & 0x40) != 0 && pass.pieceBytes >= 64 ? 2 : 1;
  pass.profileCode = 1 + (codes & 0x0F) % 5;
  pass.levelCode = kLevels[(codes >> 4) & 3];
  static constexpr std::uint8_t kH264Levels[] = {9, 11, 30, 41, 51, 62};
  pass.h264Level = kH264Levels[(codes >> 4) % 6];
  const TransportSync sync = FindTransportSync(file);
  if (sync.packetBytes == (format == ContainerFormat::kPrefixedTransportStream ? 192u : 188u) &&
      IsTransportStream(format)) {
    pass.firstPacket = sync.firstPacket;
  }

  const std::string difference =
      CompareContainerRuns(RunContainerPassInMemory(file, format, pass),
                           ModelContainerPatch(file, format, pass.profileCode, pass.levelCode,
                                               std::nullopt, pass.firstPacket, pass.h264Level));
  if (!difference.empty()) {
    std::fprintf(stderr, "engine and model differ (%s, %s, pieces of %zu, %u workers): %s\n",
                 ContainerFormatName(format), pass.inPlace ? "in place" : "copy mode",
                 pass.pieceBytes, pass.workers, difference.c_str());
    std::abort();
  }
  return 0;
}
