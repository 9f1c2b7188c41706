#pragma once
// The header of a PES packet (00 00 01, a stream id, a 16-bit length, then for most stream ids
// the fields before the payload), in its MPEG-2 form or the MPEG-1 form program streams of
// MPEG-1 systems carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/Codec.h"

namespace stavrin {

// The prefix and stream id, and the packet length after them.
inline constexpr std::size_t kPesPrefixBytes = 6;

struct PesHeader {
  std::uint8_t streamId = 0;
  std::uint16_t packetLength = 0;  // bytes after the length field; 0: unbounded (transport only)
  std::size_t headerBytes = 0;     // from 00 00 01 to the first payload byte
  bool scrambled = false;          // PES_scrambling_control set: the payload cannot be read
  bool crcOfPrevious = false;      // PES_CRC_flag: carries a CRC of the previous packet's data
};

enum class PesParse { kNeedMore, kInvalid, kComplete };

// Parses the header at the start of `bytes`; kNeedMore when more bytes are needed to know it.
PesParse ParsePesHeader(std::span<const std::uint8_t> bytes, PesHeader& header);

// Video streams of a program stream: ids 0xE0 to 0xEF.
constexpr bool IsVideoStreamId(std::uint8_t id) {
  return (id & 0xF0) == 0xE0;
}

// The codec of each video stream of a program stream (ids 0xE0-0xEF, by their low four bits)
// where no program stream map names it. The ids name no codec themselves: MPEG-1 and MPEG-2 video
// (read alike: a sequence extension says which) unless the stream's first bytes say otherwise.
using VideoIdCodecs = std::array<Codec, 16>;
constexpr VideoIdCodecs kMpegVideoIds = [] {
  VideoIdCodecs codecs{};
  codecs.fill(Codec::kMpeg2Video);
  return codecs;
}();

// What kind of stream a PES stream id names ("MPEG audio", "private stream 1" ...).
const char* StreamIdKind(std::uint8_t id);

}  // namespace stavrin
