/*
 * Demultiplexes a Matroska file fed in pieces of any size, one element header at a time. Feed
 * hands each whole header to StartElement, which chooses what the value is for: skipped, gathered
 * whole, parsed as a block head, or passed on as frames. EndElement acts on a gathered value once
 * its last byte has come. Segments, Clusters and BlockGroups stay open on a stack of masters so
 * their children are parsed in turn, and a CRC-32 element first in one becomes a check handed to
 * the sink when the master closes. The Tracks element, read whole, selects the tracks whose block
 * frames then go to the sink, and End decides whether a file cut short can still be kept.
 */
#include "MatroskaDemux.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "Crc32.h"
#include "Ebml.h"
#include "IndexFrameRate.h"
#include "format/ConfigRecord.h"
#include "format/h264/ConfigRecord.h"

namespace stavrin {

namespace {

constexpr std::uint64_t kEbml = 0x1A45DFA3;
constexpr std::uint64_t kDocType = 0x4282;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kCluster = 0x1F43B675;
constexpr std::uint64_t kTracks = 0x1654AE6B;
constexpr std::uint64_t kTrackEntry = 0xAE;
constexpr std::uint64_t kTrackNumber = 0xD7;
constexpr std::uint64_t kCodecId = 0x86;
constexpr std::uint64_t kCodecPrivate = 0x63A2;
constexpr std::uint64_t kDefaultDuration = 0x23E383;  // nanoseconds per frame
constexpr std::uint64_t kContentEncodings = 0x6D80;
constexpr std::uint64_t kContentEncoding = 0x6240;
constexpr std::uint64_t kContentCompression = 0x5034;
constexpr std::uint64_t kContentCompAlgo = 0x4254;
constexpr std::uint64_t kContentCompSettings = 0x4255;
constexpr std::uint64_t kContentEncryption = 0x5035;
constexpr std::uint64_t kSimpleBlock = 0xA3;
constexpr std::uint64_t kBlockGroup = 0xA0;
constexpr std::uint64_t kBlock = 0xA1;
constexpr std::uint64_t kCrc32 = 0xBF;
constexpr std::uint64_t kVoid = 0xEC;
// The ContentCompAlgo value of header stripping: the one compression ReadTracks lets a selected
// track have.
constexpr std::uint8_t kHeaderStripping = 3;
// A CRC-32 element's value: exactly 4 bytes, stored little-endian.
constexpr std::size_t kCrcBytes = 4;

// Appended to failure reasons to name the file offset of the element at fault.
std::string At(std::uint64_t offset) {
  return " at offset " + std::to_string(offset);
}

// The codec a track's CodecID names: the one table of this reader's codes.
Codec CodecOfCodecId(std::string_view codecId) {
  struct Row {
    std::string_view codecId;
    Codec codec;
  };
  static constexpr Row kCodecs[] = {
      {"V_MPEG1", Codec::kMpeg1Video},
      {"V_MPEG2", Codec::kMpeg2Video},
      {"V_MPEG4/ISO/AVC", Codec::kH264},
      {"V_MPEGH/ISO/HEVC", Codec::kHevc},
  };
  for (const Row& row : kCodecs) {
    if (row.codecId == codecId) {
      return row.codec;
    }
  }
  // Any other CodecID, including an empty one from a TrackEntry that has none, gives kOther.
  return Codec::kOther;
}

std::string Hex(std::uint64_t id) {
  // Room enough for "0x", 16 hex digits and the terminating zero.
  char text[20];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(id));
  return text;
}

// Whether an element of `id` may be a child of a master of `parent` of unknown size: the first
// that may not ends it.
bool MayBeChild(std::uint64_t parent, std::uint64_t id) {
  // Only Segment and Cluster have a rule here; in a master of unknown size of any other id, every
  // element is taken as a child.
  switch (parent) {
    case kSegment:
      // Only an EBML header or another Segment ends an open Segment; every other id stays inside
      // it.
      return id != kEbml && id != kSegment;
    case kCluster:
      // The Cluster's own children. Any other id, such as the next Cluster, closes a Cluster of
      // unknown size.
      switch (id) {
        case 0xE7:    // Timestamp
        case 0x5854:  // SilentTracks
        case 0xA7:    // Position
        case 0xAB:    // PrevSize
        case kSimpleBlock:
        case kBlockGroup:
        case 0xAF:  // EncryptedBlock
        case kCrc32:
        case kVoid:
          return true;
        default:
          return false;
      }
    default:
      return true;
  }
}

// A big-endian unsigned value of the data's length; empty data reads as 0.
std::uint64_t Unsigned(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) {
    value = (value << 8) | b;
  }
  return value;
}

// Calls `on(id, at, data)` for each child in `bytes` (`at`: index of the child's data); false
// when one does not parse, is of unknown size or runs past the end.
template <typename OnChild>
bool ForEachChild(std::span<const std::uint8_t> bytes, OnChild&& on) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Vint id = ReadId(bytes, at);
    // 0 bytes means no id could be read there; an id longer than 4 bytes is refused.
    if (id.bytes == 0 || id.bytes > 4) {
      return false;
    }
    const Vint size = ReadVint(bytes, at + id.bytes);
    // A size of all ones (unknown) is refused: the children read here lie inside a value of known
    // length.
    if (size.bytes == 0 || !size.value) {
      return false;
    }
    const std::size_t data = at + id.bytes + size.bytes;
    // The size is compared with what is left, rather than added to `data`, so a huge size cannot
    // wrap around.
    if (*size.value > bytes.size() - data) {
      return false;
    }
    const auto length = static_cast<std::size_t>(*size.value);
    // The callback can stop the walk by returning false, which the caller then sees as a failure
    // to parse.
    if (!on(*id.value, data, bytes.subspan(data, length))) {
      return false;
    }
    at = data + length;
  }
  return true;
}

// A track's CodecPrivate, a configuration record of its codec: its copy of the indication (the
// first the record holds).
class CodecPrivateCopy final : public CopyGroup {
 public:
  // `offset` is the file offset of the record copy, found.at past the CodecPrivate's first byte;
  // the place and the stream name the track in reports.
  CodecPrivateCopy(StreamKey stream, Codec codec, std::uint64_t offset, const RecordCopy& record)
      : codec_(codec), record_(record) {
    copy_.stream = stream;
    copy_.kind = CopyKind::kMatroskaCodecPrivate;
    copy_.place = "CodecPrivate of track " + std::to_string(stream);
    copy_.offset = offset;
    copy_.indication = record.indication;
  }
  std::span<const IndicationCopy> Copies() const override { return {&copy_, 1}; }
  bool Intact() const override { return true; }
  std::string Name() const override { return "CodecPrivate"; }
  std::uint64_t Offset() const override { return copy_.offset; }
  // Only values[0] is read, since the group holds a single copy. An unset value leaves the record
  // as it is, with an empty rewrite.
  CopyRewrite Rewrite(std::span<const std::optional<Indication>> values) const override {
    CopyRewrite rewrite;
    if (!values.empty() && values[0]) {
      RewriteRecordCopy(codec_, record_, copy_.offset, *values[0], rewrite.bytes);
    }
    return rewrite;
  }

 private:
  IndicationCopy copy_;
  Codec codec_;
  RecordCopy record_;
};

// A CRC-32 element: its value (at `at`, little-endian) covers [from, to).
class CrcElement final : public CoveringCheck {
 public:
  // `element` is the CRC-32 element's offset. Callers pass `at` as element + 2, where the 4-byte
  // value starts.
  CrcElement(std::uint64_t element, std::uint64_t at, std::uint32_t stored, std::uint64_t from,
             std::uint64_t to)
      : element_(element), at_(at), stored_(stored), from_(from), to_(to) {}
  std::string Name() const override { return "CRC-32 element"; }
  std::uint64_t Offset() const override { return element_; }
  std::pair<std::uint64_t, std::uint64_t> Range() const override { return {from_, to_}; }
  // Only edits inside [from, to) that really change a byte count. Each becomes its distance from
  // `from` and the XOR of its old and new value, which, with the stored CRC and the covered
  // length, gives the new CRC without reading the covered bytes again.
  std::vector<ByteEdit> Recompute(std::span<const ByteEdit> changes) const override {
    std::vector<CrcChange> pattern;
    pattern.reserve(changes.size());
    for (const ByteEdit& change : changes) {
      if (change.offset >= from_ && change.offset < to_ && change.old != change.value) {
        pattern.push_back(
            {change.offset - from_, static_cast<std::uint8_t>(change.old ^ change.value)});
      }
    }
    std::sort(pattern.begin(), pattern.end(),
              [](const CrcChange& a, const CrcChange& b) { return a.at < b.at; });
    // A byte changed twice (an edit made over): its deltas add up.
    std::vector<CrcChange> merged;
    for (const CrcChange& c : pattern) {
      if (!merged.empty() && merged.back().at == c.at) {
        merged.back().delta ^= c.delta;
      } else {
        merged.push_back(c);
      }
    }
    const std::uint32_t crc = ReflectedCrc32AfterChanges(stored_, merged, to_ - from_);
    std::vector<ByteEdit> bytes;
    // Written little-endian at at_ to at_ + 3, and only the bytes that differ: stored 0x11223344
    // and new 0x11AA3344 give one edit, at at_ + 2, from 0x22 to 0xAA.
    for (std::size_t k = 0; k < kCrcBytes; ++k) {
      const auto old = static_cast<std::uint8_t>(stored_ >> (8 * k));
      const auto value = static_cast<std::uint8_t>(crc >> (8 * k));
      if (old != value) {
        bytes.push_back({at_ + k, old, value});
      }
    }
    return bytes;
  }

 private:
  std::uint64_t element_;
  std::uint64_t at_;
  std::uint32_t stored_;
  std::uint64_t from_;
  std::uint64_t to_;
};

}  // namespace

// `read`, when set, lets InFile look past the bytes fed so far to learn whether an element's end
// is in the file.
MatroskaDemux::MatroskaDemux(std::optional<StreamKey> only, PositionedRead read)
    : only_(only), read_(std::move(read)) {
  summary_.format = ContainerFormat::kMatroska;
}

// Each pass of the loop uses part of `bytes` in the current phase. All state (a partial header,
// remaining_, the block head, the place in the frames) carries over to the next call, so a call
// may split an element anywhere. pos_ follows the first unused byte, for End.
bool MatroskaDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  // After a failure, every later call is refused.
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  pos_ = offset;
  // fedEnd_: below this offset, InFile needs no read to know that a byte is in the file.
  fedEnd_ = offset + bytes.size();
  while (i < bytes.size()) {
    if (phase_ == Phase::kHeader) {
      // A header may begin in one call and end in the next, so its offset is taken from its first
      // byte only.
      if (have_ == 0) {
        at_ = offset + i;
      }
      i += Header(bytes.subspan(i));
      pos_ = offset + i;
      // Header can return with phase_ still kHeader when the bytes run out; StartElement runs only
      // once the header is whole.
      if (summary_.failure || (phase_ == Phase::kValue && !StartElement(sink))) {
        return false;
      }
      continue;
    }
    if (use_ == Use::kBlockHead) {
      const std::size_t used = BlockHead(bytes.subspan(i), sink);
      i += used;
      remaining_ -= used;
      pos_ = offset + i;
      if (summary_.failure) {
        return false;
      }
      // The block's bytes ran out while its head was still being read: StartFrames refuses that.
      if (remaining_ == 0 && use_ == Use::kBlockHead && !StartFrames()) {
        return false;
      }
      // The head used the whole block, or the block was skipped from its head on.
      if (remaining_ == 0 && !EndElement(sink)) {
        return false;
      }
      continue;
    }
    // Frames, gathered bytes or skipped bytes: as many as the element still has and this call
    // holds.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
    if (use_ == Use::kFrames) {
      Frames(bytes.subspan(i, count), offset + i, sink);
    } else if (use_ == Use::kGather) {
      gathered_.insert(gathered_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       bytes.begin() + static_cast<std::ptrdiff_t>(i + count));
    }
    i += count;
    remaining_ -= count;
    pos_ = offset + i;
    if (remaining_ == 0 && !EndElement(sink)) {
      return false;
    }
  }
  return true;
}

// Takes one byte at a time into head_, so an id or a size split between calls is joined. The id's
// first byte gives the id's length, and the size's first byte gives the header's. Returns the
// bytes used; phase_ turns to kValue only once both are whole.
std::size_t MatroskaDemux::Header(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (used < bytes.size()) {
    head_[have_++] = bytes[used++];
    const std::size_t idBytes = VintBytes(head_[0]);
    if (idBytes == 0 || idBytes > 4) {
      // VintBytes gives 0 when no length can be read from the byte, and an id longer than 4 bytes
      // is refused.
      Fail("an element id that does not parse (first byte " + Hex(head_[0]) + ")" + At(at_), at_);
      return used;
    }
    if (have_ <= idBytes) {
      continue;
    }
    const std::size_t sizeBytes = VintBytes(head_[idBytes]);
    if (sizeBytes == 0) {
      Fail("an element size that does not parse (byte 0x00)" + At(at_), at_);
      return used;
    }
    if (have_ < idBytes + sizeBytes) {
      continue;
    }
    id_ = EbmlId({head_, idBytes});
    // A size of all ones gives no value. It means unknown and is kept as UINT64_MAX, which
    // StartElement checks for.
    const std::optional<std::uint64_t> size = EbmlSize({head_ + idBytes, sizeBytes});
    // The value starts right after the header: at_ 100, a 4-byte id and a 1-byte size give 105.
    dataAt_ = at_ + have_;
    size_ = size.value_or(UINT64_MAX);
    have_ = 0;
    phase_ = Phase::kValue;
    return used;
  }
  return used;
}

// Innermost first. A master of known size closes when `at` is exactly its end; one of unknown size
// closes when `nextId`, the element starting at `at`, may not be its child. The walk stops at the
// first master that stays open.
bool MatroskaDemux::CloseMasters(std::uint64_t at, std::optional<std::uint64_t> nextId,
                                 DemuxSink& sink) {
  while (!masters_.empty()) {
    const Master& top = masters_.back();
    if (top.end ? *top.end == at : nextId && !MayBeChild(top.id, *nextId)) {
      CloseMaster(at, sink);
    } else {
      break;
    }
  }
  return true;
}

// `end` is the master's known end, or, for one of unknown size, where the element that closed it
// starts. Its check covers every byte after the CRC-32 element up to there.
void MatroskaDemux::CloseMaster(std::uint64_t end, DemuxSink& sink) {
  const Master top = masters_.back();
  masters_.pop_back();
  if (top.crcAt) {
    const std::uint64_t from = *top.crcAt + 2 + kCrcBytes;
    sink.Check(CrcElement(*top.crcAt, *top.crcAt + 2, top.crc, from, std::max(from, end)));
  }
}

bool MatroskaDemux::StartElement(DemuxSink& sink) {
  phase_ = Phase::kValue;
  use_ = Use::kSkip;
  const bool unknown = size_ == UINT64_MAX;
  // Masters that end where this element starts are closed first, so the parent below is the master
  // the element really lies in.
  CloseMasters(at_, id_, sink);
  // Keeps dataAt_ + size_, and every end derived from it, far from wrapping around.
  if (!unknown && size_ > UINT64_MAX / 2 - dataAt_) {
    return Fail("an element of " + std::to_string(size_) + " bytes" + At(at_), at_);
  }
  const std::uint64_t parent = masters_.empty() ? 0 : masters_.back().id;
  // A child of a master of known size must end inside it. An element of unknown size inside such a
  // master cannot be bounded, so it is refused too.
  if (!masters_.empty() && masters_.back().end &&
      (unknown || dataAt_ + size_ > *masters_.back().end)) {
    return Fail("element " + Hex(id_) + At(at_) + " runs past the end of its parent " +
                    Hex(parent) + " (offset " + std::to_string(*masters_.back().end) + ")",
                at_);
  }
  if (!seenHeader_ && id_ != kEbml) {
    return Fail("no EBML header at its start", at_);
  }
  // Only these are entered so their children can be read: a top-level Segment, a Cluster in a
  // Segment, and a BlockGroup in a Cluster. Every other element is skipped or gathered whole.
  const bool master = (parent == 0 && id_ == kSegment) || (parent == kSegment && id_ == kCluster) ||
                      (parent == kCluster && id_ == kBlockGroup);
  // An unknown size can only be followed through the children of an entered master; any other
  // element of unknown size could not be skipped.
  if (unknown && !master) {
    return Fail("element " + Hex(id_) + At(at_) +
                    " is of unknown size, which only a Segment or a Cluster may be",
                at_);
  }
  remaining_ = size_;
  if (master) {
    Master m;
    m.id = id_;
    m.at = at_;
    m.data = dataAt_;
    if (!unknown) {
      m.end = dataAt_ + size_;
    }
    masters_.push_back(m);
    phase_ = Phase::kHeader;
    // A master of size 0 is closed here at once, since no child will ever close it.
    CloseMasters(dataAt_, std::nullopt, sink);
    return true;
  }
  // Only a CRC-32 element that is its master's first child, and the master's first such element,
  // counts; any other is skipped.
  if (id_ == kCrc32 && !masters_.empty() && masters_.back().data == at_ && !masters_.back().crcAt) {
    if (size_ != kCrcBytes) {
      return Fail("a CRC-32 element of " + std::to_string(size_) + " bytes" + At(at_), at_);
    }
    // Known from here: the bytes from its value on are held until its parent has ended.
    masters_.back().crcAt = at_;
    // crcLost: the master's known end lies past the file's last byte, which read_ can tell before
    // that end is fed.
    masters_.back().crcLost = masters_.back().end && !InFile(*masters_.back().end);
    use_ = Use::kGather;
    gathered_.clear();
  } else if (parent == 0 && id_ == kEbml) {
    if (size_ > kMaxHeaderBytes) {
      return Fail("an EBML header of " + std::to_string(size_) + " bytes" + At(at_), at_);
    }
    use_ = Use::kGather;
    gathered_.clear();
  } else if (parent == kSegment && id_ == kTracks) {
    if (tracksAt_) {
      return Fail("a second Tracks element" + At(at_) + " (the first" + At(*tracksAt_) +
                      "): which one defines the tracks cannot be told",
                  at_);
    }
    tracksAt_ = at_;
    // The Tracks value is held whole in memory, hence the cap.
    if (size_ > kMaxTracksBytes) {
      return Fail("a Tracks element of " + std::to_string(size_) + " bytes" + At(at_) +
                      ", more than stavrin reads (" + std::to_string(kMaxTracksBytes) + ")",
                  at_);
    }
    use_ = Use::kGather;
    gathered_.clear();
  } else if ((parent == kCluster && id_ == kSimpleBlock) ||
             (parent == kBlockGroup && id_ == kBlock)) {
    // A block's track is looked up in tracks_, which only ReadTracks fills.
    if (!seenTracks_) {
      return Fail("a block" + At(at_) + " comes before the Tracks element that names its track",
                  at_);
    }
    use_ = Use::kBlockHead;
    blockHead_.clear();
    blockTrack_ = nullptr;
    // blockCut_: the block runs past the end of the file, as far as InFile can tell now.
    blockCut_ = !InFile(dataAt_ + size_);
  }
  // An element with no value gets no bytes through Feed, so it is ended here. A block with no
  // bytes has no head, so it is refused.
  if (remaining_ == 0) {
    if (use_ == Use::kBlockHead) {
      return Fail("an empty block" + At(at_), at_);
    }
    return EndElement(sink);
  }
  return true;
}

// Runs once the last byte of an element's value has been used. It acts on what was gathered, then
// closes the masters that end right after the element.
bool MatroskaDemux::EndElement(DemuxSink& sink) {
  phase_ = Phase::kHeader;
  if (use_ == Use::kGather) {
    use_ = Use::kSkip;
    if (id_ == kCrc32) {
      // StartElement made sure this value is exactly 4 bytes, read little-endian.
      masters_.back().crc = static_cast<std::uint32_t>(gathered_[0]) |
                            static_cast<std::uint32_t>(gathered_[1]) << 8 |
                            static_cast<std::uint32_t>(gathered_[2]) << 16 |
                            static_cast<std::uint32_t>(gathered_[3]) << 24;
    } else if (id_ == kEbml) {
      if (!ReadHeader()) {
        return false;
      }
    } else if (id_ == kTracks && !ReadTracks(sink)) {
      return false;
    }
  }
  use_ = Use::kSkip;
  // The last block of a Cluster of known size ending at 5000 closes that Cluster here, and the
  // Segment too if it also ends at 5000.
  return CloseMasters(dataAt_ + size_, std::nullopt, sink);
}

bool MatroskaDemux::ReadHeader() {
  seenHeader_ = true;
  // Only DocType is looked for, read up to a first zero byte; every other child is ignored.
  const bool parsed = ForEachChild(
      gathered_, [&](std::uint64_t id, std::size_t, std::span<const std::uint8_t> data) {
        if (id == kDocType) {
          const std::string type(data.begin(), std::find(data.begin(), data.end(), 0));
          summary_.docType = type;
        }
        return true;
      });
  if (!parsed) {
    return Fail("an EBML header that does not parse" + At(at_), at_);
  }
  return true;
}

// gathered_ holds the Tracks value, which starts at base. Child offsets within it, and nested
// offsets within each entry, are added up to give file offsets.
bool MatroskaDemux::ReadTracks(DemuxSink& sink) {
  seenTracks_ = true;
  const std::uint64_t base = dataAt_;
  std::optional<std::uint64_t> crcAt;
  std::uint32_t crc = 0;
  std::optional<std::string> why;
  // The TrackEntries of the numbers a block can name, all read before any is taken: a number
  // defined twice is refused, so that the summary and the blocks read one and the same
  // definition of each track.
  struct Entry {
    Track track;
    std::string codec;
    std::optional<std::span<const std::uint8_t>> codecPrivate;
    std::uint64_t codecPrivateAt = 0;
    std::uint64_t defaultDuration = 0;
    std::optional<std::string> encoding;
    // UINT64_MAX means no ContentCompression at all, told apart from algorithm 0.
    std::uint64_t algo = UINT64_MAX;
    std::span<const std::uint8_t> settings;
    std::uint64_t settingsAt = 0;
  };
  std::vector<Entry> entries;                        // at most one a number
  std::map<std::uint64_t, std::uint64_t> definedAt;  // each track number's TrackEntry
  // Returning false stops the walk. `why` then holds the reason, so a faulty TrackEntry is told
  // apart from a Tracks element that does not parse.
  const auto entry = [&](std::span<const std::uint8_t> entryData, std::uint64_t entryAt) {
    Entry e;
    const auto compression = [&](std::uint64_t id, std::size_t at,
                                 std::span<const std::uint8_t> d) {
      if (id == kContentCompAlgo) {
        e.algo = Unsigned(d);
      } else if (id == kContentCompSettings) {
        e.settings = d;
        e.settingsAt = entryAt + at;
      }
      return true;
    };
    const auto contentEncoding = [&](std::uint64_t id, std::size_t at,
                                     std::span<const std::uint8_t> d) {
      if (id == kContentCompression) {
        e.algo = 0;  // zlib unless it says otherwise
        return ForEachChild(d,
                            [&](std::uint64_t i, std::size_t a, std::span<const std::uint8_t> v) {
                              // `at` is the ContentCompression's offset within the entry and `a` a
                              // setting's within it, so settingsAt ends up at the settings' first
                              // file byte.
                              return compression(i, at + a, v);
                            });
      }
      if (id == kContentEncryption) {
        e.encoding = "encrypted (ContentEncryption)";
      }
      return true;
    };
    const bool parsed = ForEachChild(
        entryData, [&](std::uint64_t id, std::size_t at, std::span<const std::uint8_t> d) {
          switch (id) {
            case kTrackNumber:
              e.track.number = Unsigned(d);
              break;
            case kCodecId:
              // The CodecID is read up to its first zero byte.
              e.codec.assign(d.begin(), std::find(d.begin(), d.end(), 0));
              break;
            case kCodecPrivate:
              e.codecPrivate = d;
              e.codecPrivateAt = entryAt + at;
              break;
            case kDefaultDuration:
              e.defaultDuration = Unsigned(d);
              break;
            case kContentEncodings:
              // Only ContentEncoding children are looked into, and a fault inside them fails the
              // entry.
              return ForEachChild(
                  d, [&](std::uint64_t i, std::size_t a, std::span<const std::uint8_t> v) {
                    if (i != kContentEncoding) {
                      return true;
                    }
                    return ForEachChild(
                        v, [&](std::uint64_t j, std::size_t b, std::span<const std::uint8_t> w) {
                          return contentEncoding(j, at + a + b, w);
                        });
                  });
            default:
              break;
          }
          return true;
        });
    if (!parsed) {
      why = "a TrackEntry that does not parse" + At(entryAt);
      return false;
    }
    Track& track = e.track;
    track.codec = CodecOfCodecId(e.codec);
    // A number outside 1 to 0xFFFF cannot be a stream key. Such a track is ignored unless
    // HasScanner accepts its codec, in which case the file is refused.
    if (track.number == 0 || track.number > 0xFFFF) {
      if (!HasScanner(track.codec)) {
        return true;  // no track of ours
      }
      why = "video track number " + std::to_string(track.number) + " out of range";
      return false;
    }
    // Every number in range is checked, so a duplicate is refused even for a track that will not
    // be selected.
    const auto [before, added] = definedAt.try_emplace(track.number, entryAt);
    if (!added) {
      why = "track number " + std::to_string(track.number) +
            " is defined twice (TrackEntries at offsets " + std::to_string(before->second) +
            " and " + std::to_string(entryAt) + "): which one its blocks belong to cannot be told";
      return false;
    }
    entries.push_back(std::move(e));
    return true;
  };
  bool first = true;
  const bool parsed = ForEachChild(gathered_, [&](std::uint64_t id, std::size_t at,
                                                  std::span<const std::uint8_t> data) {
    // Only a CRC-32 element that is the first child of Tracks covers it. `at - 2` takes the
    // element's start as its value less a 1-byte id and a 1-byte size.
    if (first && id == kCrc32 && data.size() == kCrcBytes) {
      crcAt = base + at - 2;
      crc = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    }
    first = false;
    // Children other than TrackEntries are passed over.
    return id != kTrackEntry || entry(data, base + at);
  });
  if (why) {
    return Fail(*why, at_);
  }
  if (!parsed) {
    return Fail("a Tracks element that does not parse" + At(at_), at_);
  }
  std::vector<CodecPrivateCopy> copies;
  std::vector<std::pair<StreamKey, std::span<const std::uint8_t>>> parameterSets;
  for (Entry& e : entries) {
    Track& track = e.track;
    const auto key = static_cast<StreamKey>(track.number);
    // Every entry gets a summary stream with its coding; the rest is done for selected tracks
    // only.
    ContainerSummary::Stream& s = summary_.streams[key];
    s.coding =
        CodingOfRecord(track.codec, e.codecPrivate.value_or(std::span<const std::uint8_t>()));
    // Selected: scannable and, when `only` is set, numbered as it says.
    s.selected = s.Scannable() && (!only_ || *only_ == key);
    if (!s.selected) {
      continue;
    }
    s.rates.frameRate = FrameRateOfFrameDuration(e.defaultDuration);
    // Any compression but header stripping, or any encryption, refuses the whole file when the
    // track is selected; an unselected track's encoding is never looked at.
    if (e.algo != UINT64_MAX && e.algo != kHeaderStripping) {
      e.encoding = "compressed (ContentCompAlgo " + std::to_string(e.algo) + ")";
    }
    if (e.encoding) {
      return Fail("the frames of video track " + std::to_string(track.number) + " are " +
                      *e.encoding + ", which stavrin cannot read",
                  at_);
    }
    if (e.algo == kHeaderStripping) {
      // Frames hands these bytes, with their file offset, to the sink ahead of each frame.
      track.stripped.assign(e.settings.begin(), e.settings.end());
      track.strippedAt = e.settingsAt;
    }
    if (e.codecPrivate) {
      // MPEG-2's first sequence extension; every copy of H.264's avcC and HEVC's hvcC.
      const std::size_t most =
          track.codec == Codec::kH264 || track.codec == Codec::kHevc ? SIZE_MAX : 1;
      for (const RecordCopy& found : CopiesInRecord(track.codec, *e.codecPrivate, most)) {
        copies.emplace_back(key, track.codec, e.codecPrivateAt + found.at, found);
      }
      for (const std::span<const std::uint8_t> nal :
           RecordParameterSets(track.codec, *e.codecPrivate)) {
        parameterSets.emplace_back(key, nal);
      }
    }
    // Only selected tracks reach tracks_, so the blocks of any other track are only counted.
    tracks_.push_back(std::move(track));
  }
  // Read, never written: whole, whatever a cut took after them.
  for (const auto& [key, nal] : parameterSets) {
    sink.ParameterSet(key, nal);
  }
  if (UnderLostCheck()) {
    return true;  // the cut took bytes a check over these covers: left as they are
  }
  for (const CodecPrivateCopy& copy : copies) {
    sink.Copies(copy);
  }
  if (crcAt) {
    // The check covers the Tracks value after the CRC-32 element's 4 bytes, up to base + size_,
    // the end of Tracks.
    sink.Check(CrcElement(*crcAt, *crcAt + 2, crc, *crcAt + 2 + kCrcBytes, base + size_));
  }
  return true;
}

// Null for a number no selected track has.
const MatroskaDemux::Track* MatroskaDemux::TrackOf(std::uint64_t number) const {
  for (const Track& track : tracks_) {
    if (track.number == number) {
      return &track;
    }
  }
  return nullptr;
}

std::size_t MatroskaDemux::BlockHead(std::span<const std::uint8_t> bytes, DemuxSink& sink) {
  // A block: its track number, a 16-bit timecode, flags; laced, the frame count less one and
  // the sizes of all frames but the last. Read a byte at a time: a few bytes a block.
  std::size_t used = 0;
  // size_ still holds the block's size, since no other element starts before the block ends.
  const std::uint64_t blockSize = size_;
  // Stops at the block's end too, so a head cut short by its block is left to StartFrames rather
  // than read on into the next element.
  while (used < bytes.size() && used < remaining_) {
    blockHead_.push_back(bytes[used++]);
    const std::size_t trackBytes = VintBytes(blockHead_[0]);
    if (trackBytes == 0) {
      Fail("a block whose track number does not parse" + At(at_), at_);
      return used;
    }
    if (blockHead_.size() < trackBytes + 3) {
      continue;
    }
    // The fixed part is whole (track number, timecode and flags), so the track is looked up once.
    if (blockHead_.size() == trackBytes + 3) {
      // A number of all ones gives no value and reads as 0, which no track in tracks_ has, since
      // ReadTracks takes none numbered 0.
      const std::uint64_t number = EbmlSize({blockHead_.data(), trackBytes}).value_or(0);
      blockTrack_ = TrackOf(number);
      const auto key = static_cast<StreamKey>(number);
      if (blockTrack_ == nullptr) {
        // A track of no interest: only counted.
        if (number <= 0xFFFF) {
          if (const auto s = summary_.streams.find(key); s != summary_.streams.end()) {
            ++s->second.packets;
          }
        }
        use_ = Use::kSkip;
        return used;
      }
      ++summary_.streams[key].packets;
      // The block is left, and the sink is told through Break that the stream's data stops here.
      if (LeftForTheCut(key, sink)) {
        blockTrack_ = nullptr;
        use_ = Use::kSkip;
        return used;
      }
      frames_.clear();
      // Flag bits 1 and 2 give the lacing; 0 means no lacing, so there is one frame. A 200-byte
      // block with a 1-byte track number has a 4-byte head and a 196-byte frame.
      if ((blockHead_.back() & 0x06u) == 0) {
        frames_.push_back(blockSize - blockHead_.size());
        use_ = Use::kFrames;
        frame_ = 0;
        frameLeft_ = frames_[0];
        frameBegun_ = false;
        return used;
      }
      continue;
    }
    // Laced: parse what is there; an incomplete head waits for more.
    const std::uint8_t lacing = (blockHead_[trackBytes + 2] >> 1) & 0x03u;
    const std::size_t count = std::size_t{blockHead_[trackBytes + 3]} + 1;
    std::size_t at = trackBytes + 4;
    std::vector<std::uint64_t> sizes;
    bool complete = true;
    // Each size is the sum of its bytes up to the first below 255: 255, 255, 10 give 520.
    if (lacing == 1) {  // Xiph
      for (std::size_t f = 0; f + 1 < count && complete; ++f) {
        std::uint64_t size = 0;
        for (;;) {
          if (at >= blockHead_.size()) {
            complete = false;
            break;
          }
          const std::uint8_t b = blockHead_[at++];
          size += b;
          if (b != 255) {
            break;
          }
        }
        sizes.push_back(size);
      }
    } else if (lacing == 3) {  // EBML: a size, then signed differences
      for (std::size_t f = 0; f + 1 < count && complete; ++f) {
        if (at >= blockHead_.size()) {
          complete = false;
          break;
        }
        const Vint v = ReadVint(blockHead_, at);
        if (v.bytes == 0) {
          if (VintBytes(blockHead_[at]) == 0) {
            Fail("an EBML lace size that does not parse" + At(at_), at_);
            return used;
          }
          complete = false;
          break;
        }
        at += v.bytes;
        // An all-ones lace size has no value and is read as its largest, 2^(7n) - 1.
        const std::uint64_t raw = v.value.value_or((std::uint64_t{1} << (7 * v.bytes)) - 1);
        if (f == 0) {
          sizes.push_back(raw);
        } else {
          // Differences are stored with a bias: for a 1-byte value the bias is 63, so after a
          // 500-byte frame a raw 64 gives 501 and a raw 63 gives 500.
          const auto bias = static_cast<std::int64_t>((std::uint64_t{1} << (7 * v.bytes - 1)) - 1);
          const std::int64_t size =
              static_cast<std::int64_t>(sizes.back()) + (static_cast<std::int64_t>(raw) - bias);
          if (size < 0) {
            Fail("a lace that does not add up (a negative frame size) in the block" + At(at_), at_);
            return used;
          }
          sizes.push_back(static_cast<std::uint64_t>(size));
        }
      }
    }
    if (!complete) {
      // Not all lace sizes are in yet. More bytes are taken, and the sizes are parsed again from
      // the start.
      continue;
    }
    // All of the block after its head, lace sizes included.
    const std::uint64_t data = blockSize - at;
    if (lacing == 2) {  // fixed: equal frames
      // 300 bytes in 4 frames is refused; 300 bytes in 3 frames gives 100 each.
      if (data % count != 0) {
        Fail("a lace that does not add up (" + std::to_string(data) + " bytes in " +
                 std::to_string(count) + " equal frames) in the block" + At(at_),
             at_);
        return used;
      }
      sizes.assign(count, data / count);
    } else {
      std::uint64_t sum = 0;
      for (const std::uint64_t s : sizes) {
        sum += s;
        // The sum is checked after each size, so it cannot grow past the block and wrap around.
        if (sum > data) {
          Fail("a lace that does not add up (frames of more than the block's " +
                   std::to_string(data) + " bytes) in the block" + At(at_),
               at_);
          return used;
        }
      }
      // The last frame takes what is left: 1000 bytes with laced sizes 300 and 200 leave 500.
      sizes.push_back(data - sum);
    }
    frames_ = std::move(sizes);
    use_ = Use::kFrames;
    frame_ = 0;
    frameLeft_ = frames_[0];
    frameBegun_ = false;
    return used;
  }
  return used;
}

// Whether the file holds the byte before `end`. The answer is yes when that byte was already fed
// or when there is no read_, in which case only End finds a cut; otherwise that one byte is read.
bool MatroskaDemux::InFile(std::uint64_t end) const {
  if (end <= fedEnd_ || !read_) {
    return true;
  }
  std::uint8_t last = 0;
  return read_(end - 1, &last, 1) != 0;  // a failed read is left to the pass to find
}

// True while any open master has a CRC-32 element whose covered bytes run past the file's end.
bool MatroskaDemux::UnderLostCheck() const {
  return std::any_of(masters_.begin(), masters_.end(), [](const Master& m) { return m.crcLost; });
}

// For a block of a selected track whose own end is past the file's end, or which lies under a lost
// check: its offset is recorded in the summary, and the sink gets a Break instead of its frames.
// Returns whether the block is left.
bool MatroskaDemux::LeftForTheCut(StreamKey key, DemuxSink& sink) {
  const bool lostCheck = UnderLostCheck();
  if (!blockCut_ && !lostCheck) {
    return false;
  }
  if (!summary_.cutShort) {
    summary_.cutShort.emplace();
  }
  (blockCut_ ? summary_.cutShort->videoCut : summary_.cutShort->videoUnderLostCheck).Add(at_);
  sink.Break(key);
  return true;
}

// Reached only when a block ran out while use_ was still kBlockHead.
bool MatroskaDemux::StartFrames() {
  // The block ended inside its head.
  if (blockHead_.size() < VintBytes(blockHead_[0]) + 3 || blockTrack_ != nullptr) {
    return Fail("a block" + At(at_) + " ends inside its head", at_);
  }
  return true;
}

// Called with each piece of a block's frame bytes. frame_, frameLeft_ and frameBegun_ carry the
// place in the lace across pieces and calls.
void MatroskaDemux::Frames(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  const auto key = static_cast<StreamKey>(blockTrack_->number);
  if (blockTrack_->stripped.empty()) {
    sink.Payload(key, bytes, offset);  // frames follow each other: no need to part them
    return;
  }
  std::size_t i = 0;
  while (frame_ < frames_.size()) {
    if (!frameBegun_) {
      // A frame begins: the bytes taken from it first, from their place in the track header.
      frameBegun_ = true;
      sink.Shared(key, blockTrack_->stripped, blockTrack_->strippedAt);
    }
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(frameLeft_, bytes.size() - i));
    if (count != 0) {
      sink.Payload(key, bytes.subspan(i, count), offset + i);
    }
    i += count;
    frameLeft_ -= count;
    // The piece ended inside a frame; the rest comes with the next call.
    if (frameLeft_ != 0) {
      break;
    }
    if (++frame_ < frames_.size()) {
      frameLeft_ = frames_[frame_];
      frameBegun_ = false;
      // The piece ended at a frame's end. The next frame's stripped bytes wait for its first byte,
      // but a frame of 0 bytes still gets them now.
      if (i == bytes.size() && frameLeft_ != 0) {
        break;
      }
    }
  }
}

// Called once all bytes are fed. It decides whether what is still open is a failure or a file cut
// short that can be kept.
bool MatroskaDemux::End() {
  if (summary_.failure) {
    return false;
  }
  const bool inHead = phase_ == Phase::kHeader && have_ != 0;
  const bool inValue = phase_ == Phase::kValue && remaining_ != 0;
  // Cut short after the Tracks: what lies whole is read, the rest bounded by the end of the file.
  // Not when bytes went to the sink before the cut could be known (a block read from a pipe, an
  // element under a CRC-32 element), nor inside the Tracks or a CRC-32 element's master of
  // unknown size, whose check would be handed on with no sink to take it.
  const bool bounded =
      seenTracks_ &&
      !(inValue && (use_ == Use::kFrames || (use_ == Use::kGather && id_ != kCrc32))) &&
      std::all_of(masters_.begin(), masters_.end(),
                  [](const Master& m) { return !m.crcAt || (m.end && m.crcLost); });
  if (bounded) {
    // The bytes the file lacks are the most any open element still needs: pos_ 9000 inside a
    // Segment ending at 12000 and a Cluster ending at 10000 gives 3000.
    std::uint64_t missing = inValue ? remaining_ : 0;
    for (const Master& m : masters_) {
      if (m.end) {
        missing = std::max(missing, *m.end - pos_);
      }
    }
    if (inHead || inValue || missing != 0) {
      if (!summary_.cutShort) {
        summary_.cutShort.emplace();
      }
      summary_.cutShort->at = pos_;
      summary_.cutShort->missingBytes = missing;
    }
    // The open masters are dropped without CloseMaster, so no check over them is handed on.
    masters_.clear();
    return true;
  }
  if (inHead) {
    return Fail("the file ends inside the id or size of an element" + At(at_), at_);
  }
  if (inValue) {
    return Fail("the file ends " + std::to_string(remaining_) +
                    " bytes before the end of element " + Hex(id_) + At(at_) +
                    (use_ == Use::kFrames && !read_
                         ? " (read from a pipe, a block cut short is only known as such once "
                           "it has been searched)"
                         : ""),
                at_);
  }
  if (!seenHeader_) {
    return Fail("no EBML header", 0);
  }
  // Innermost first. An open master of known size means the file is short; one of unknown size
  // ends with the file.
  while (!masters_.empty()) {
    if (masters_.back().crcAt && !masters_.back().end) {
      // Its end is only known now, with no sink to hand its CRC to: never written so.
      return Fail("the file ends inside element " + Hex(masters_.back().id) +
                      At(masters_.back().at) +
                      ", of unknown size, whose CRC-32 element stavrin cannot compute anew",
                  masters_.back().at);
    }
    if (masters_.back().end) {
      return Fail("the file ends before the end of element " + Hex(masters_.back().id) +
                      At(masters_.back().at),
                  masters_.back().at);
    }
    masters_.pop_back();  // of unknown size: it ends with the file
  }
  return true;
}

// The earliest offset still tied to something not yet handed to the sink. That is the CRC-32
// element of an open master whose check is still to come, or the Tracks element being gathered,
// whose copies and check come at its end. UINT64_MAX when there is none.
std::uint64_t MatroskaDemux::OpenFrom() const {
  std::uint64_t from = UINT64_MAX;
  for (const Master& m : masters_) {
    if (m.crcAt && !m.crcLost) {  // a lost one is never handed on: nothing waits for it
      from = std::min(from, *m.crcAt);
    }
  }
  if (phase_ == Phase::kValue && use_ == Use::kGather && id_ == kTracks) {
    from = std::min(from, at_);
  }
  return from;
}

}  // namespace stavrin
