#pragma once
// The program stream map's entries: for each elementary stream it names, its stream_type, its
// stream id and where its descriptors lie. A map is read from its packet start code to its
// CRC_32; every length is checked against the end, for a map whose CRC failed may lie.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/Codec.h"

namespace stavrin {

struct ProgramStreamMapEntry {
  std::uint8_t streamType = 0;
  std::uint8_t streamId = 0;
  std::size_t descriptorsFrom = 0;  // index in the map of the first descriptor byte
  std::size_t descriptorsTo = 0;    // and past the last
};

// The codec a map's stream_type names for a video stream: MPEG-1 and MPEG-2 video (read alike),
// H.264, and the other video codings it has codes for; none for a type that names no video
// coding (a reserved or private one), which leaves the stream's own bytes to say.
std::optional<Codec> CodecOfMappedVideo(std::uint8_t streamType);

// The entries of `map`, in order; none when it is too short to hold its fixed fields.
std::vector<ProgramStreamMapEntry> ProgramStreamMapEntries(std::span<const std::uint8_t> map);

}  // namespace stavrin
