/*
 * Assembles PSI sections from the payloads of one PID's transport packets and parses PAT and PMT
 * sections. Take follows payload_unit_start_indicator and the pointer field: it first finishes the
 * section begun in earlier packets, then starts the sections that follow. Gather appends bytes and
 * records a run of (section index, file offset) for each piece. Once section_length's worth of
 * bytes is held, Gather hands the section and its CRC verdict to the handler and resets. Between
 * packets the only state is section_ and runs_, and an empty section_ means no section is open.
 */
#include "PsiTables.h"

#include <algorithm>

#include "Crc32.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;
constexpr std::size_t kSectionHeadBytes = 3;  // table_id and section_length
constexpr std::size_t kCrcBytes = 4;

std::size_t SectionLength(std::span<const std::uint8_t> head) {
  // section_length is the low 12 bits after the 3-byte head: 0xB0 0x11 gives 3 + 17 = 20 bytes.
  return kSectionHeadBytes + (((head[1] & 0x0Fu) << 8) | head[2]);
}

std::uint16_t Pid(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(((high & 0x1Fu) << 8) | low);
}

}  // namespace

const char* StreamTypeKind(std::uint8_t type) {
  switch (type) {
    case 0x01:
      return "MPEG-1 video";
    case 0x02:
      return "MPEG-2 video";
    case 0x03:
    case 0x04:
      return "MPEG audio";
    case 0x05:
    case 0x06:
      return "private data (AC-3, subtitles, teletext ...)";
    case 0x0F:
      return "AAC audio";
    case 0x10:
      return "MPEG-4 video";
    case 0x11:
      return "AAC (LATM) audio";
    case 0x15:
      return "metadata";
    case 0x1B:
      return "H.264 video";
    case 0x24:
      return "HEVC video";
    case 0x80:
      return "LPCM audio";
    case 0x81:
      return "AC-3 audio";
    case 0x82:
    case 0x85:
    case 0x86:
      return "DTS audio";
    case 0x83:
      return "TrueHD audio";
    case 0x84:
    case 0x87:
      return "E-AC-3 audio";
    case 0x90:
      return "presentation graphics";
    case 0xEA:
      return "VC-1 video";
    default:
      return "other";
  }
}

void SectionAssembler::Take(std::span<const std::uint8_t> payload, std::uint64_t offset,
                            bool unitStart, const Handler& handler) {
  // A continuation packet with no section open is dropped, since its bytes belong to no known
  // start.
  if (!unitStart) {
    if (!section_.empty()) {
      Gather(payload, offset, handler);
    }
    return;
  }
  if (payload.empty()) {
    return;
  }
  const std::size_t pointer = payload[0];
  // A pointer past the packet's end leaves no known section start, so the open section is dropped
  // too.
  if (1 + pointer > payload.size()) {
    Reset();
    return;
  }
  if (!section_.empty()) {
    Gather(payload.subspan(1, pointer), offset + 1, handler);  // the end of the section before
  }
  Reset();
  std::size_t at = 1 + pointer;
  // Sections one after the other until stuffing (0xFF) or the end of the packet.
  while (at < payload.size() && payload[at] != 0xFF) {
    at += Gather(payload.subspan(at), offset + at, handler);
    if (!section_.empty()) {
      return;  // goes on in the next packet
    }
  }
}

std::size_t SectionAssembler::Gather(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                     const Handler& handler) {
  if (bytes.empty()) {
    return 0;
  }
  // Each call records where its bytes begin in section_ and in the file, so a table spanning
  // packets maps back to file offsets.
  runs_.push_back({section_.size(), offset});
  std::size_t taken = 0;
  const auto take = [&](std::size_t wanted) {
    const std::size_t count = std::min(wanted, bytes.size() - taken);
    section_.insert(section_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                    bytes.begin() + static_cast<std::ptrdiff_t>(taken + count));
    taken += count;
  };
  // The 3-byte head may itself be split across packets; until it is whole the total length is
  // unknown.
  if (section_.size() < kSectionHeadBytes) {
    take(kSectionHeadBytes - section_.size());
    if (section_.size() < kSectionHeadBytes) {
      return taken;
    }
  }
  const std::size_t total = SectionLength(section_);
  take(total - section_.size());
  if (section_.size() == total) {
    // A section that fails its CRC is handed on marked so: no receiver believes it.
    const bool sized = total >= kSectionHeadBytes + kCrcBytes;
    // The MPEG CRC_32 run over the whole section, CRC bytes included, comes to 0 when the section
    // is intact.
    const bool intact = sized && MpegCrc32(section_) == 0;
    if (!intact) {
      ++badSections_;
      lastBadFrom_ = runs_.empty() ? offset : runs_.front().offset;
    }
    if (sized) {
      handler({section_, runs_, intact});
    }
    Reset();
  }
  return taken;
}

std::vector<PatEntry> ParsePat(std::span<const std::uint8_t> s) {
  std::vector<PatEntry> programs;
  // Bit 0 of byte 5 is current_next_indicator; entries follow the 8-byte header, 4 bytes each, up
  // to the CRC.
  if (s.size() < 8 + kCrcBytes || s[0] != kPatTableId || (s[5] & 0x01) == 0) {
    return programs;  // not a PAT, or one not yet in force
  }
  for (std::size_t i = 8; i + 4 <= s.size() - kCrcBytes; i += 4) {
    const auto number = static_cast<std::uint16_t>((s[i] << 8) | s[i + 1]);
    if (number != 0) {
      programs.push_back({number, Pid(s[i + 2], s[i + 3])});
    }
  }
  return programs;
}

std::vector<PmtEntry> ParsePmt(std::span<const std::uint8_t> s) {
  std::vector<PmtEntry> streams;
  if (s.size() < 12 + kCrcBytes || s[0] != kPmtTableId || (s[5] & 0x01) == 0) {
    return streams;
  }
  const std::size_t end = s.size() - kCrcBytes;
  // program_info_length, the 12 bits in bytes 10 and 11, skips the program descriptors; each
  // stream entry then takes 5 bytes plus its ES_info_length.
  std::size_t i = 12 + (((s[10] & 0x0Fu) << 8) | s[11]);
  // An ES_info_length that runs past the CRC simply ends the walk, because the next i fails this
  // bound.
  while (i + 5 <= end) {
    streams.push_back({s[i], Pid(s[i + 1], s[i + 2])});
    i += 5 + (((s[i + 3] & 0x0Fu) << 8) | s[i + 4]);
  }
  return streams;
}

}  // namespace stavrin
