/*
 * Reads a program stream map. CodecOfMappedVideo turns an entry's stream_type into the codec its
 * video is read as. ProgramStreamMapEntries walks the elementary stream map and clamps every
 * declared length to the bytes before the CRC_32.
 */
#include "ProgramStreamMap.h"

#include "PsiTables.h"

#include <algorithm>

namespace stavrin {

namespace {

constexpr std::size_t kCrcBytes = 4;

std::size_t Length16(std::uint8_t high, std::uint8_t low) {
  return (std::size_t{high} << 8) | low;
}

}  // namespace

std::optional<Codec> CodecOfMappedVideo(std::uint8_t streamType) {
  switch (const Codec codec = CodecOfStreamType(streamType)) {
    case Codec::kMpeg1Video:  // read alike in a program stream
      return Codec::kMpeg2Video;
    case Codec::kOther:
      if (streamType == 0x10 || streamType == 0xEA) {  // MPEG-4 visual, VC-1
        return Codec::kOther;
      }
      return std::nullopt;
    default:
      return codec;
  }
}

std::vector<ProgramStreamMapEntry> ProgramStreamMapEntries(std::span<const std::uint8_t> m) {
  std::vector<ProgramStreamMapEntry> entries;
  // Start code, map_stream_id, length, two bytes of flags, program_stream_info_length.
  constexpr std::size_t kFixedBytes = 10;
  // The map needs its 10 fixed bytes, the 2-byte elementary_stream_map_length and the 4-byte CRC:
  // fewer than 16 bytes yield no entries.
  if (m.size() < kFixedBytes + 2 + kCrcBytes) {
    return entries;
  }
  const std::size_t end = m.size() - kCrcBytes;
  // With a program_stream_info_length of 6, the elementary_stream_map_length lies at bytes 16 and
  // 17.
  const std::size_t esMapAt = kFixedBytes + Length16(m[8], m[9]);
  if (esMapAt + 2 > end) {
    return entries;
  }
  const std::size_t esMapEnd = std::min(end, esMapAt + 2 + Length16(m[esMapAt], m[esMapAt + 1]));
  std::size_t i = esMapAt + 2;
  // Each entry takes 4 fixed bytes plus its info length; 1 to 3 bytes left over end the walk
  // unread.
  while (i + 4 <= esMapEnd) {
    const std::size_t infoEnd = std::min(esMapEnd, i + 4 + Length16(m[i + 2], m[i + 3]));
    entries.push_back({m[i], m[i + 1], i + 4, infoEnd});
    i = infoEnd;
  }
  return entries;
}

}  // namespace stavrin
