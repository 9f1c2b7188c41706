/*
 * Parses the header of a PES packet from a possibly partial buffer and names the kinds of stream
 * ids. ParsePesHeader checks the 00 00 01 prefix and stream id, then takes one of three forms: ids
 * with no header fields, the MPEG-2 form, or the MPEG-1 form. It returns kNeedMore whenever the
 * bytes so far cannot settle the header.
 */
#include "PesHeader.h"

namespace stavrin {

namespace {

// Stream ids whose packets have no header fields: the payload follows the length.
bool HasNoHeaderFields(std::uint8_t id) {
  switch (id) {
    case 0xBC:  // program stream map
    case 0xBE:  // padding
    case 0xBF:  // private stream 2 (DVD navigation)
    case 0xF0:  // ECM
    case 0xF1:  // EMM
    case 0xF2:  // DSM-CC
    case 0xF8:  // H.222.1 type E
    case 0xFF:  // program stream directory
      return true;
    default:
      return false;
  }
}

// A seventeenth 0xFF stuffing byte makes the header invalid.
constexpr std::size_t kMostMpeg1Stuffing = 16;

PesParse ParseMpeg1(std::span<const std::uint8_t> b, PesHeader& header) {
  std::size_t i = kPesPrefixBytes;
  std::size_t stuffing = 0;
  while (i < b.size() && b[i] == 0xFF) {
    if (++stuffing > kMostMpeg1Stuffing) {
      return PesParse::kInvalid;
    }
    ++i;
  }
  if (i >= b.size()) {
    return PesParse::kNeedMore;
  }
  // Top bits 01 mark two bytes of STD buffer fields, after which the flags byte must still be
  // present.
  if ((b[i] & 0xC0) == 0x40) {  // STD buffer scale and size
    i += 2;
    if (i >= b.size()) {
      return PesParse::kNeedMore;
    }
  }
  // High nibble 2 means a 5-byte PTS, 3 a PTS and DTS in 10 bytes; otherwise only the lone byte
  // 0x0F is accepted.
  switch (b[i] & 0xF0) {
    case 0x20:
      i += 5;  // PTS
      break;
    case 0x30:
      i += 10;  // PTS and DTS
      break;
    default:
      if (b[i] != 0x0F) {
        return PesParse::kInvalid;
      }
      i += 1;
      break;
  }
  header.headerBytes = i;
  return PesParse::kComplete;
}

}  // namespace

PesParse ParsePesHeader(std::span<const std::uint8_t> b, PesHeader& header) {
  if (b.size() < kPesPrefixBytes) {
    return PesParse::kNeedMore;
  }
  // Ids below 0xBC are start codes of other kinds, not PES stream ids.
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] < 0xBC) {
    return PesParse::kInvalid;
  }
  header = {};
  header.streamId = b[3];
  header.packetLength = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  PesParse parse = PesParse::kComplete;
  if (HasNoHeaderFields(header.streamId)) {
    header.headerBytes = kPesPrefixBytes;
  } else if (b.size() < kPesPrefixBytes + 1) {
    return PesParse::kNeedMore;
  } else if ((b[6] & 0xC0) == 0x80) {
    if (b.size() < 9) {
      return PesParse::kNeedMore;
    }
    header.scrambled = (b[6] & 0x30) != 0;
    header.crcOfPrevious = (b[7] & 0x02) != 0;
    header.headerBytes = 9 + std::size_t{b[8]};
  } else {
    parse = ParseMpeg1(b, header);
  }
  // A length of 0 is unbounded and skips this check; otherwise, for example, length 3 with 14
  // header bytes is invalid because 14 exceeds 6 + 3.
  if (parse == PesParse::kComplete && header.packetLength != 0 &&
      header.headerBytes > kPesPrefixBytes + header.packetLength) {
    return PesParse::kInvalid;
  }
  return parse;
}

const char* StreamIdKind(std::uint8_t id) {
  if (IsVideoStreamId(id)) {
    return "video";
  }
  // Ids 0xC0 to 0xDF.
  if ((id & 0xE0) == 0xC0) {
    return "MPEG audio";
  }
  switch (id) {
    case 0xBC:
      return "program stream map";
    case 0xBD:
      return "private stream 1 (AC-3, DTS, LPCM, subtitles)";
    case 0xBE:
      return "padding";
    case 0xBF:
      return "private stream 2 (DVD navigation)";
    default:
      return "other";
  }
}

}  // namespace stavrin
