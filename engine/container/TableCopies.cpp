/*
 * Finds the copies of the indication held in the descriptors of a PMT section or program stream
 * map, and rewrites them. OfPmt and OfProgramStreamMap walk each stream's descriptor range.
 * Descriptors keeps only the tag that matches the stream's codec and records each copy's index in
 * the table. The constructor keeps the table's bytes and runs, so OffsetOf can turn a table index
 * into a file offset. Rewrite edits a copy of the table, recomputes its CRC_32 and reports only
 * the bytes that differ, each at its file offset.
 */
#include "TableCopies.h"

#include <algorithm>

#include "Crc32.h"
#include "Demux.h"
#include "PesHeader.h"
#include "ProgramStreamMap.h"
#include "PsiTables.h"
#include "format/h264/ConfigRecord.h"
#include "format/hevc/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kPmtTableId = 0x02;
constexpr std::uint8_t kVideoStreamDescriptor = 0x02;
constexpr std::uint8_t kMpeg1OnlyFlag = 0x04;  // in the descriptor's first byte
constexpr std::uint8_t kAvcVideoDescriptor = 0x28;
constexpr std::uint8_t kHevcVideoDescriptor = 0x38;
// In an HEVC_video_descriptor: the profile byte (space, tier, profile_idc), 4 bytes of
// compatibility flags, 6 of constraint flags, then level_idc.
constexpr std::size_t kHevcDescriptorLevelAt = 11;
constexpr std::size_t kCrcBytes = 4;

// The tag of the descriptor that holds a copy of a `codec` stream's indication (0: none read).
constexpr std::uint8_t CopyDescriptorOf(Codec codec) {
  switch (codec) {
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
      return kVideoStreamDescriptor;
    case Codec::kH264:
      return kAvcVideoDescriptor;
    case Codec::kHevc:
      return kHevcVideoDescriptor;
    case Codec::kOther:
      break;
  }
  // kOther yields tag 0, so Descriptors looks at no descriptor of such a stream.
  return 0;
}

std::size_t Length12(std::uint8_t high, std::uint8_t low) {
  return ((high & 0x0Fu) << 8) | low;
}
std::size_t Length16(std::uint8_t high, std::uint8_t low) {
  return (std::size_t{high} << 8) | low;
}

}  // namespace

TableCopies::TableCopies(CopyKind kind, const GatheredSection& section,
                         std::span<const Found> found, const std::string& place)
    : kind_(kind),
      intact_(section.intact),
      bytes_(section.bytes.begin(), section.bytes.end()),
      runs_(section.runs.begin(), section.runs.end()) {
  for (const Found& copy : found) {
    // Each copy is taken as holding profile and level and is placed at the file offset of its
    // first byte; records_ keeps its bytes at the same position as copies_.
    copies_.push_back({copy.stream, kind_, CopyHolds::kProfileAndLevel, place,
                       OffsetOf(copy.record.at), copy.record.indication});
    records_.push_back(copy.record);
  }
}

std::string TableCopies::Name() const {
  return kind_ == CopyKind::kTransportDescriptor ? "PMT section" : "program stream map";
}

std::uint64_t TableCopies::OffsetOf(std::size_t index) const {
  // upper_bound finds the first run starting past index, and the run before it holds the byte. For
  // runs {0, 1000} and {30, 5000}, index 42 lies at 5000 + 12 = 5012.
  const auto run = std::prev(std::upper_bound(
      runs_.begin(), runs_.end(), index,
      [](std::size_t i, const SectionRun& r) { return i < r.index; }));
  return run->offset + (index - run->index);
}

void TableCopies::Descriptors(std::span<const std::uint8_t> table, StreamKey stream, Codec codec,
                              std::size_t from, std::size_t to, std::vector<Found>& found) {
  const std::uint8_t tag = CopyDescriptorOf(codec);
  if (tag == 0) {
    return;
  }
  // The walk stops at the first descriptor whose length byte would run past `to`, so a false
  // length is never read beyond the range.
  for (std::size_t d = from; d + 2 <= to && d + 2 + table[d + 1] <= to; d += 2 + table[d + 1]) {
    const std::size_t length = table[d + 1];
    if (table[d] != tag) {
      continue;
    }
    if (tag == kHevcVideoDescriptor) {
      // level_idc sits 11 bytes into the descriptor body, so the body must be longer than 11
      // bytes.
      if (length > kHevcDescriptorLevelAt) {
        found.push_back(
            {stream, HevcLevelCopy(table[d + 2], table, d + 2 + kHevcDescriptorLevelAt)});
      }
    } else if (tag == kAvcVideoDescriptor) {
      // profile_idc, the constraint flags and level_idc, as an SPS has them; then flags.
      if (length >= 4) {
        // AvcCopyAt gets the table cut at this descriptor's end and the index of the descriptor
        // body.
        found.push_back({stream, AvcCopyAt(table.first(d + 2 + length), d + 2)});
      }
    } else if (length >= 3 && (table[d + 2] & kMpeg1OnlyFlag) == 0) {
      // multiple_frame_rate_flag, frame_rate_code, MPEG_1_only_flag, constrained_parameter_flag,
      // still_picture_flag; then, unless MPEG-1 only, profile_and_level_indication.
      RecordCopy copy;
      // copy.at is the index in the table that Rewrite later writes the new byte to.
      copy.at = d + 3;
      copy.bytes[0] = table[d + 3];
      copy.size = 1;
      copy.indication = Mpeg2Indication(table[d + 3]);
      found.push_back({stream, copy});
    }
  }
}

CopyRewrite TableCopies::Rewrite(std::span<const std::optional<Indication>> values) const {
  CopyRewrite rewrite;
  std::vector<std::uint8_t> after = bytes_;
  // values pairs with copies_ by position; a missing value leaves that copy as it stands.
  for (std::size_t i = 0; i < copies_.size() && i < values.size(); ++i) {
    if (!values[i]) {
      continue;
    }
    const RecordCopy& copy = records_[i];
    if (copy.indication.codec == Codec::kH264 || copy.indication.codec == Codec::kHevc) {
      // Made at indices of the table, not file offsets: a packet boundary may part its bytes.
      std::vector<ByteEdit> edits;
      RewriteRecordCopy(copy.indication.codec, copy, copy.at, *values[i], edits);
      for (const ByteEdit& edit : edits) {
        after[static_cast<std::size_t>(edit.offset)] = edit.value;
      }
    } else {
      after[copy.at] = ProfileAndLevelByte(*values[i]);  // a video_stream_descriptor's byte
    }
  }
  // The CRC is computed over everything before the last 4 bytes and stored most significant byte
  // first.
  const std::size_t crcAt = after.size() - kCrcBytes;
  const std::uint32_t crc = MpegCrc32(std::span<const std::uint8_t>(after).first(crcAt));
  for (std::size_t k = 0; k < kCrcBytes; ++k) {
    after[crcAt + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  }
  // Only the bytes that changed are reported, CRC bytes included, each with its file offset and
  // its old and new value; values equal to the present ones yield no bytes at all.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != bytes_[i]) {
      rewrite.bytes.push_back({OffsetOf(i), bytes_[i], after[i]});
    }
  }
  return rewrite;
}

std::optional<TableCopies> TableCopies::OfPmt(const GatheredSection& section,
                                              std::uint16_t pmtPid,
                                              std::optional<StreamKey> only) {
  const std::span<const std::uint8_t> s = section.bytes;
  if (s.size() < 12 + kCrcBytes || s[0] != kPmtTableId) {
    return std::nullopt;
  }
  // Every length is checked against the end: a section whose CRC failed may lie.
  std::vector<Found> found;
  const std::size_t end = s.size() - kCrcBytes;
  // Stream entries start after the 12-byte header and the program descriptors that
  // program_info_length covers.
  std::size_t i = 12 + Length12(s[10], s[11]);
  while (i + 5 <= end) {
    const std::uint8_t type = s[i];
    const auto pid = static_cast<StreamKey>(((s[i + 1] & 0x1Fu) << 8) | s[i + 2]);
    // An ES_info_length past the CRC is clamped to it, so Descriptors sees only the section's own
    // bytes.
    const std::size_t infoEnd = std::min(end, i + 5 + Length12(s[i + 3], s[i + 4]));
    // With `only` set, streams on other PIDs are passed over without their descriptors being read.
    if (!only || *only == pid) {
      Descriptors(s, pid, CodecOfStreamType(type), i + 5, infoEnd, found);
    }
    i = infoEnd;
  }
  if (found.empty()) {
    return std::nullopt;  // most tables: made no dearer than the look
  }
  return TableCopies(CopyKind::kTransportDescriptor, section, found,
                     "PMT of program " + std::to_string(Length16(s[3], s[4])) + " (PID " +
                         StreamKeyText(pmtPid) + ")");
}

std::optional<TableCopies> TableCopies::OfProgramStreamMap(
    const GatheredSection& map, std::optional<StreamKey> only,
    const std::function<Codec(std::uint8_t)>& codecOf) {
  std::vector<Found> found;
  for (const ProgramStreamMapEntry& entry : ProgramStreamMapEntries(map.bytes)) {
    // The codec comes from codecOf rather than from the entry's stream_type, so descriptors are
    // matched to the codec the stream is read as.
    if (IsVideoStreamId(entry.streamId) && (!only || *only == entry.streamId)) {
      Descriptors(map.bytes, entry.streamId, codecOf(entry.streamId), entry.descriptorsFrom,
                  entry.descriptorsTo, found);
    }
  }
  if (found.empty()) {
    return std::nullopt;
  }
  return TableCopies(CopyKind::kProgramMapDescriptor, map, found, "program stream map");
}

}  // namespace stavrin
