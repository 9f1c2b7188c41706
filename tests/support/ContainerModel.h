#pragma once
// A slow, naive model of the container patch: walk the file packet by packet, collect each video
// stream's payload bytes with their file offsets (cut where bytes go missing), then run the
// byte-wise scan model over each stream. The engine's demultiplexers, fed in pieces of any size,
// are checked against it. The program tables are read with the engine's section parser: the model
// is about which bytes make a video stream, not about table syntax.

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
  bool refused = false;              // a CRC would be made wrong
  // Sync lost and found again: how often, where first, and the bytes passed over.
  std::uint64_t syncLosses = 0;
  std::uint64_t firstSyncLoss = 0;
  std::uint64_t unsyncedBytes = 0;
};

ContainerModelResult ModelContainerPatch(std::span<const std::uint8_t> file, ContainerFormat format,
                                         std::int32_t profileCode, std::int32_t levelCode,
                                         std::optional<StreamKey> only = std::nullopt);

}  // namespace stavrin::testing
