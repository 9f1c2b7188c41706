/*
 * Builds small MPEG system streams byte by byte for tests: pack headers, PES packets, table
 * sections, program stream maps and transport packets. Section() gives a table body its header and
 * a trailing CRC_32, and both the PAT in TsBuilder::Programs() and PmtSection() use it.
 * TsBuilder::Packets() cuts any table or payload into 188-byte packets and keeps a continuity
 * counter for each PID in counters_. Each TsBuilder call appends to the same output, so the order
 * of calls is the order of the stream.
 */
#include "ContainerBuilder.h"

#include <algorithm>

#include "container/Crc32.h"
#include "container/PesHeader.h"
#include "container/PsiTables.h"

namespace stavrin::testing {

void AppendPack(Bytes& out) {
  // An MPEG-2 pack header, as the 0x44 byte's top bits mark it; the low three bits of the last
  // byte give a stuffing length of zero, so the header is exactly 14 bytes.
  const std::uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
  out.insert(out.end(), std::begin(pack), std::end(pack));
}

Bytes PesPacket(std::uint8_t id, std::span<const std::uint8_t> payload, const PesOptions& o) {
  // The two zero bytes of PES_CRC follow the header only when crcOfPrevious is set.
  const std::size_t fields = o.crcOfPrevious ? 2 : 0;
  // PES_packet_length counts the two flag bytes, PES_header_data_length, the optional fields and
  // the payload: 12 payload bytes without a CRC give 15.
  const std::size_t length = 3 + fields + payload.size();
  // Reserved whole first: growing a vector made from a short list trips GCC 12's
  // -Warray-bounds, though nothing is out of bounds.
  Bytes out;
  out.reserve(kPesPrefixBytes + length);
  // A declared length of 0 marks the packet as unbounded.
  const std::size_t declared = o.unbounded ? 0 : length;
  // In the first flag byte, 0x80 is the MPEG-2 marker and 0x90 also sets the scrambling bits. In
  // the second, 0x02 is PES_CRC_flag.
  out.assign({0, 0, 1, id, static_cast<std::uint8_t>(declared >> 8),
              static_cast<std::uint8_t>(declared),
              static_cast<std::uint8_t>(o.scrambled ? 0x90 : 0x80),
              static_cast<std::uint8_t>(o.crcOfPrevious ? 0x02 : 0x00),
              static_cast<std::uint8_t>(fields)});
  out.resize(out.size() + fields, 0x00);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void AppendPes(Bytes& out, std::uint8_t id, std::span<const std::uint8_t> payload,
               const PesOptions& options) {
  const Bytes packet = PesPacket(id, payload, options);
  out.insert(out.end(), packet.begin(), packet.end());
}

namespace {

Bytes Section(std::uint8_t tableId, std::uint16_t idField, const Bytes& body) {
  // section_length counts the five bytes after it (the id field, the version byte and the two
  // section numbers), the body and the CRC.
  const std::size_t length = 5 + body.size() + 4;
  Bytes s;
  s.reserve(3 + length);  // whole at once, as in PesPacket()
  // 0xB0 sets section_syntax_indicator, and 0xC1 marks version 0 as current.
  s.assign({tableId, static_cast<std::uint8_t>(0xB0 | (length >> 8)),
            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(idField >> 8),
            static_cast<std::uint8_t>(idField), 0xC1, 0, 0});
  s.insert(s.end(), body.begin(), body.end());
  // The CRC covers everything before it and is appended big-endian, so a CRC_32 run over the whole
  // section comes out zero when it matches.
  const std::uint32_t crc = MpegCrc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) {
    s.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return s;
}

}  // namespace

void TsBuilder::Tables(std::span<const std::pair<std::uint8_t, std::uint16_t>> streams,
                       bool pmtCrcWrong) {
  TsProgram program;
  program.crcWrong = pmtCrcWrong;
  for (const auto& [type, pid] : streams) {
    program.streams.push_back({type, pid, {}});
  }
  Programs(std::span<const TsProgram>(&program, 1));
}

Bytes VideoStreamDescriptor(std::optional<std::uint8_t> indication) {
  if (!indication) {
    // Bit 0x04 of the third byte is MPEG_1_only_flag, and no indication byte follows it.
    return {0x02, 0x01, 0x1C};  // frame rate code 3, MPEG-1 only
  }
  return {0x02, 0x03, 0x18, *indication, 0x5F};  // 4:2:0, no frame rate extension
}

Bytes PmtSection(const TsProgram& program) {
  Bytes body = {0xE1, 0x00, 0xF0, 0x00};  // PCR PID 0x100, no program info
  for (const TableStream& stream : program.streams) {
    const std::size_t info = stream.descriptors.size();
    body.insert(body.end(), {stream.type, static_cast<std::uint8_t>(0xE0 | (stream.key >> 8)),
                             static_cast<std::uint8_t>(stream.key),
                             static_cast<std::uint8_t>(0xF0 | (info >> 8)),
                             static_cast<std::uint8_t>(info)});
    body.insert(body.end(), stream.descriptors.begin(), stream.descriptors.end());
  }
  Bytes section = Section(0x02, program.number, body);
  // Flipping the CRC's lowest bit is enough to make the section fail its check.
  section.back() ^= program.crcWrong ? 0x01 : 0x00;
  return section;
}

Bytes ProgramStreamMap(std::span<const TableStream> streams, bool crcWrong) {
  // Bytes 4-5 (the packet length) and 10-11 (elementary_stream_map_length) stay zero until the
  // loop below has sized the map.
  Bytes map = {0, 0, 1, 0xBC, 0, 0, 0x80, 0x01, 0, 0, 0, 0};  // no program info
  std::size_t esMap = 0;
  for (const TableStream& stream : streams) {
    const std::size_t info = stream.descriptors.size();
    // Only the low byte of key is written, since a program stream names a stream by its stream_id.
    map.insert(map.end(), {stream.type, static_cast<std::uint8_t>(stream.key),
                           static_cast<std::uint8_t>(info >> 8), static_cast<std::uint8_t>(info)});
    map.insert(map.end(), stream.descriptors.begin(), stream.descriptors.end());
    esMap += 4 + info;
  }
  map[10] = static_cast<std::uint8_t>(esMap >> 8);
  map[11] = static_cast<std::uint8_t>(esMap);
  // The packet length counts the four CRC bytes that have not yet been appended.
  const std::size_t length = map.size() + 4 - kPesPrefixBytes;
  map[4] = static_cast<std::uint8_t>(length >> 8);
  map[5] = static_cast<std::uint8_t>(length);
  // The map's CRC_32 covers it from the packet start code on.
  const std::uint32_t crc = MpegCrc32(map) ^ (crcWrong ? 1u : 0u);
  for (int shift = 24; shift >= 0; shift -= 8) {
    map.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return map;
}

void TsBuilder::Programs(std::span<const TsProgram> programs, const TsOptions& pmtOptions) {
  Bytes patBody;
  for (const TsProgram& program : programs) {
    patBody.insert(patBody.end(), {static_cast<std::uint8_t>(program.number >> 8),
                                   static_cast<std::uint8_t>(program.number),
                                   static_cast<std::uint8_t>(0xE0 | (program.pmtPid >> 8)),
                                   static_cast<std::uint8_t>(program.pmtPid)});
  }
  // A pointer field of 0 means the section starts in the very next byte.
  Bytes pat = {0};  // pointer field
  const Bytes patSection = Section(0x00, 1, patBody);
  pat.insert(pat.end(), patSection.begin(), patSection.end());
  Packets(0, pat, true);
  for (const TsProgram& program : programs) {
    Bytes pmt = {0};
    const Bytes section = PmtSection(program);
    pmt.insert(pmt.end(), section.begin(), section.end());
    // Only the PMT packets take pmtOptions; the PAT is always written plain.
    Packets(program.pmtPid, pmt, true, pmtOptions);
  }
}

void TsBuilder::Packets(std::uint16_t pid, std::span<const std::uint8_t> bytes, bool unitStart,
                        const TsOptions& options) {
  std::size_t at = 0;
  bool first = true;
  // do-while, so an empty payload still yields one packet filled by its adaptation field.
  do {
    // The adaptation field pads the last packet (and the first, when asked) to 188 bytes.
    // A discontinuity_indicator needs the adaptation field's flags byte.
    const std::size_t wantedStuffing =
        first ? std::max<std::size_t>(options.stuffing, options.discontinuity ? 1 : 0) : 0;
    // The extra byte makes room for adaptation_field_length ahead of the stuffing that was asked
    // for.
    std::size_t room = 184 - (wantedStuffing > 0 ? wantedStuffing + 1 : 0);
    std::size_t count = std::min(room, bytes.size() - at);
    // 10 bytes with no stuffing: count 10 and adaptation 174, that is a length byte of 173, a
    // flags byte and 172 0xFF bytes, and 4+174+10 make 188.
    std::size_t adaptation = 184 - count;  // bytes of the adaptation field, its length byte too
    Bytes packet = {
        0x47,
        static_cast<std::uint8_t>((options.transportError ? 0x80 : 0) |
                                  (unitStart && first ? 0x40 : 0) | (pid >> 8)),
        static_cast<std::uint8_t>(pid),
        static_cast<std::uint8_t>((options.scrambled ? 0x80 : 0) | (adaptation > 0 ? 0x30 : 0x10) |
                                  (counters_[pid] & 0x0F))};
    if (adaptation > 0) {
      // When only one byte is spare, the adaptation field is just its length byte of 0, with no
      // flags.
      packet.push_back(static_cast<std::uint8_t>(adaptation - 1));
      if (adaptation > 1) {
        packet.push_back(first && options.discontinuity ? 0x80 : 0x00);  // the flags
        packet.resize(packet.size() + adaptation - 2, 0xFF);
      }
    }
    packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    out_.insert(out_.end(), packet.begin(), packet.end());
    // counters_ is 8-bit, so its wrap at 256 keeps the low nibble in step with the 4-bit
    // continuity counter.
    ++counters_[pid];
    at += count;
    first = false;
  } while (at < bytes.size());
}

Bytes SequenceStart(std::uint8_t indication) {
  // The sequence extension's extension id 1 fills the top nibble. profile_and_level_indication is
  // split across the next two bytes, and the 0x02 after it sets chroma_format to 4:2:0.
  return {0,
          0,
          1,
          0xB3,
          0x2D,
          0x02,
          0x40,
          0x23,
          0x13,
          0x88,
          0x23,
          0x80,
          0,
          0,
          1,
          0xB5,
          static_cast<std::uint8_t>(0x10 | (indication >> 4)),
          static_cast<std::uint8_t>(((indication & 0xF) << 4) | 0x02),
          0x00,
          0x01,
          0x00,
          0x00};
}

}  // namespace stavrin::testing
