#pragma once
// A slow, naive model of the container patch: walk the file packet by packet, collect each video
// stream's payload bytes with their file offsets (cut where bytes go missing), then run the
// byte-wise scan model over each stream. The engine's demultiplexers, fed in pieces of any size,
// are checked against it. The tables are gathered a byte at a time with each byte's offset, and
// the copies of the indication in their video_stream_descriptors rewritten with the CRC; the
// streams they name are read with the engine's table parser.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/ContainerFormat.h"
#include "container/Demux.h"

namespace stavrin::testing {

struct ContainerModelResult {
  std::vector<std::uint8_t> output;  // the file with every edit made (when not refused)
  std::uint64_t extensions = 0;      // edits: sequence extensions whose two bytes were both seen
  std::uint64_t containerCopies = 0;     // copies of the indication rewritten in intact tables
  bool refused = false;              // a CRC would be made wrong
  // Sync lost and found again: how often, where first, and the bytes passed over.
  std::uint64_t syncLosses = 0;
  std::uint64_t firstSyncLoss = 0;
  std::uint64_t unsyncedBytes = 0;
  std::uint64_t leadingBytes = 0;  // before the first packet
};

ContainerModelResult ModelContainerPatch(std::span<const std::uint8_t> file, ContainerFormat format,
                                         std::int32_t profileCode, std::int32_t levelCode,
                                         std::optional<StreamKey> only = std::nullopt,
                                         std::uint64_t firstPacket = 0, std::uint8_t h264Level = 0);

}  // namespace stavrin::testing
