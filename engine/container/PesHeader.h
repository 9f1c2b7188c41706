#pragma once
// The header of a PES packet (00 00 01, a stream id, a 16-bit length, then for most stream ids
// the fields before the payload), in its MPEG-2 form or the MPEG-1 form program streams of
// MPEG-1 systems carry.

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

// The codec a program stream's video stream id names, this reader's table of its codes: MPEG-1
// or MPEG-2 video, read alike (a sequence extension says which).
constexpr Codec CodecOfVideoStreamId(std::uint8_t id) {
  return IsVideoStreamId(id) ? Codec::kMpeg2Video : Codec::kOther;
}

// What kind of stream a PES stream id names ("MPEG audio", "private stream 1" ...).
const char* StreamIdKind(std::uint8_t id);

}  // namespace stavrin
