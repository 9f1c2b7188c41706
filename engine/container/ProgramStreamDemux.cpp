#include "ProgramStreamDemux.h"

#include <algorithm>

#include "Crc32.h"
#include "ProgramStreamMap.h"
#include "TableCopies.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kProgramEndCode = 0xB9;
constexpr std::uint8_t kPackCode = 0xBA;
constexpr std::uint8_t kSystemHeaderCode = 0xBB;
constexpr std::uint8_t kProgramStreamMapId = 0xBC;
constexpr std::size_t kMpeg2PackBytes = 14;
constexpr std::size_t kMpeg1PackBytes = 12;

bool IsMpeg1Pack(std::uint8_t first) {
  return (first >> 4) == 0x2;
}
bool IsMpeg2Pack(std::uint8_t first) {
  return (first >> 6) == 0x1;
}

}  // namespace

ProgramStreamDemux::ProgramStreamDemux(std::optional<StreamKey> only,
                                       const VideoIdCodecs& byContent)
    : only_(only), byContent_(byContent) {
  summary_.format = ContainerFormat::kProgramStream;
}

bool ProgramStreamDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset,
                              DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (hunting_) {
      i += Hunt(bytes.subspan(i), offset + i);
      continue;
    }
    switch (state_) {
      case State::kHeader: {
        if (have_ == 0) {
          // A header that lies whole in these bytes is read where it lies; one cut by the end of
          // the bytes, or one that does not parse, byte by byte below.
          const std::size_t whole = WholeHeader(bytes.subspan(i), offset + i, sink);
          if (whole > 0) {
            i += whole;
            break;
          }
          headerOffset_ = offset + i;
        }
        header_[have_++] = bytes[i++];
        switch (HeaderByteAdded(sink)) {
          case HeaderEnd::kNeedMore:
            break;
          case HeaderEnd::kDone:
            have_ = 0;
            break;
          case HeaderEnd::kBroken:
            LoseSync(sink);
            break;
        }
        break;
      }
      case State::kMap: {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        map_.insert(map_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + count));
        i += count;
        remaining_ -= count;
        if (remaining_ == 0) {
          MapEnded(sink);
        }
        break;
      }
      case State::kPayload:
      case State::kSkip: {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        if (state_ == State::kPayload && count > 0) {
          sink.Payload(stream_, bytes.subspan(i, count), offset + i);
        }
        i += count;
        remaining_ -= count;
        if (remaining_ == 0) {
          state_ = State::kHeader;
        }
        break;
      }
    }
  }
  return true;
}

ProgramStreamDemux::HeaderEnd ProgramStreamDemux::HeaderByteAdded(DemuxSink& sink) {
  if (have_ < 3) {
    // No start code where a pack or packet must begin.
    return header_[have_ - 1] == 0 ? HeaderEnd::kNeedMore : HeaderEnd::kBroken;
  }
  if (have_ == 3) {
    if (header_[2] == 0) {
      --have_;  // zero bytes before a start code are allowed
      ++headerOffset_;
      return HeaderEnd::kNeedMore;
    }
    return header_[2] == 1 ? HeaderEnd::kNeedMore : HeaderEnd::kBroken;
  }
  const std::uint8_t id = header_[3];
  if (id < kProgramEndCode) {
    return HeaderEnd::kBroken;  // a video start code outside any packet
  }
  if (id == kProgramEndCode) {
    return HeaderEnd::kDone;
  }
  if (id == kPackCode) {
    if (have_ < 5) {
      return HeaderEnd::kNeedMore;
    }
    if (IsMpeg1Pack(header_[4])) {
      return have_ < kMpeg1PackBytes ? HeaderEnd::kNeedMore : HeaderEnd::kDone;
    }
    if (!IsMpeg2Pack(header_[4])) {
      return HeaderEnd::kBroken;
    }
    if (have_ < kMpeg2PackBytes) {
      return HeaderEnd::kNeedMore;
    }
    return have_ < kMpeg2PackBytes + (header_[13] & 0x7) ? HeaderEnd::kNeedMore : HeaderEnd::kDone;
  }
  if (have_ < kPesPrefixBytes) {
    return HeaderEnd::kNeedMore;
  }
  const auto length = static_cast<std::uint16_t>((header_[4] << 8) | header_[5]);
  if (id == kSystemHeaderCode || !IsReadVideo(id)) {
    OtherPacket(id, length, std::span<const std::uint8_t>(header_.data(), kPesPrefixBytes), sink);
    return HeaderEnd::kDone;
  }
  PesHeader pes;
  switch (ParsePesHeader(std::span<const std::uint8_t>(header_.data(), have_), pes)) {
    case PesParse::kNeedMore:
      return HeaderEnd::kNeedMore;
    case PesParse::kInvalid:
      return HeaderEnd::kBroken;
    case PesParse::kComplete:
      break;
  }
  // Every packet of a program stream is bounded; a length of 0 would wrap the count below.
  if (pes.headerBytes > kPesPrefixBytes + length) {
    return HeaderEnd::kBroken;  // a packet shorter than its own header
  }
  if (have_ < pes.headerBytes) {
    return HeaderEnd::kNeedMore;
  }
  VideoPacket(id, length, pes, sink);
  return HeaderEnd::kDone;
}

std::size_t ProgramStreamDemux::WholeHeader(std::span<const std::uint8_t> b,
                                            std::uint64_t offset, DemuxSink& sink) {
  if (b.size() < kPesPrefixBytes || b[0] != 0 || b[1] != 0 || b[2] != 1) {
    return 0;
  }
  const std::uint8_t id = b[3];
  if (id == kPackCode) {
    if (IsMpeg1Pack(b[4])) {
      return b.size() >= kMpeg1PackBytes ? kMpeg1PackBytes : 0;
    }
    if (!IsMpeg2Pack(b[4]) || b.size() < kMpeg2PackBytes) {
      return 0;
    }
    const std::size_t bytes = kMpeg2PackBytes + (b[13] & 0x7);
    return b.size() >= bytes ? bytes : 0;
  }
  if (id == kProgramEndCode) {
    return 4;
  }
  if (id < kProgramEndCode) {
    return 0;
  }
  headerOffset_ = offset;
  const auto length = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  if (id == kSystemHeaderCode || !IsReadVideo(id)) {
    OtherPacket(id, length, b.first(kPesPrefixBytes), sink);
    return kPesPrefixBytes;
  }
  PesHeader pes;
  if (ParsePesHeader(b.first(std::min(b.size(), header_.size())), pes) != PesParse::kComplete ||
      pes.headerBytes > kPesPrefixBytes + length || pes.headerBytes > b.size()) {
    return 0;
  }
  VideoPacket(id, length, pes, sink);
  return pes.headerBytes;
}

void ProgramStreamDemux::OtherPacket(std::uint8_t id, std::uint16_t length,
                                     std::span<const std::uint8_t> prefix, DemuxSink& sink) {
  if (id != kSystemHeaderCode) {
    ContainerSummary::Stream& stream = Stream(id);
    if (stream.packets++ == 0 && IsVideoStreamId(id)) {
      stream.coding = {CodecOf(id)};  // a coding not read: its name for the report
    }
  }
  remaining_ = length;
  state_ = remaining_ > 0 ? State::kSkip : State::kHeader;
  if (id == kProgramStreamMapId) {
    // Gathered whole (its CRC covers it from the start code on), where it lies.
    map_.assign(prefix.begin(), prefix.end());
    mapOffset_ = headerOffset_;
    state_ = State::kMap;
    if (remaining_ == 0) {
      MapEnded(sink);
    }
  }
}

void ProgramStreamDemux::MapEnded(DemuxSink& sink) {
  state_ = State::kHeader;
  const SectionRun run{0, mapOffset_};
  const GatheredSection map{map_, std::span<const SectionRun>(&run, 1), MpegCrc32(map_) == 0};
  if (map.intact) {
    mapped_ = {};
    for (const ProgramStreamMapEntry& entry : ProgramStreamMapEntries(map_)) {
      if (IsVideoStreamId(entry.streamId)) {
        mapped_[entry.streamId & 0x0F] = CodecOfMappedVideo(entry.streamType);
      }
    }
  }
  if (const auto copies = TableCopies::OfProgramStreamMap(
          map, only_, [this](std::uint8_t id) { return CodecOfPacket(id); })) {
    sink.Copies(*copies);
  }
  map_.clear();
}

void ProgramStreamDemux::VideoPacket(std::uint8_t id, std::uint16_t length, const PesHeader& pes,
                                     DemuxSink& sink) {
  ContainerSummary::Stream& stream = Stream(id);
  if (stream.packets == 0) {
    stream.coding = {CodecOf(id)};  // its scanner is made for its first packet
  }
  stream.selected = !only_ || *only_ == id;
  ++stream.packets;
  remaining_ = kPesPrefixBytes + length - pes.headerBytes;
  state_ = State::kSkip;
  if (stream.selected) {
    if (pes.scrambled) {
      ++stream.scrambled;
      ++summary_.scrambledPackets;
      summary_.videoScrambled.Add(headerOffset_);
      sink.Break(id);
    } else {
      sink.PacketStart(id, pes.crcOfPrevious);
      stream_ = id;
      state_ = State::kPayload;
    }
  }
  if (remaining_ == 0) {
    state_ = State::kHeader;
  }
}

Codec ProgramStreamDemux::CodecOfPacket(std::uint8_t id) const {
  const ContainerSummary::Stream* seen = streams_[id];
  return seen != nullptr ? seen->coding.codec : CodecOf(id);
}

bool ProgramStreamDemux::IsReadVideo(std::uint8_t id) const {
  return IsVideoStreamId(id) && HasScanner(CodecOfPacket(id));
}

ContainerSummary::Stream& ProgramStreamDemux::Stream(std::uint8_t id) {
  ContainerSummary::Stream*& slot = streams_[id];
  if (slot == nullptr) {
    slot = &summary_.streams[id];  // a map's elements stay where they are
  }
  return *slot;
}

void ProgramStreamDemux::LoseSync(DemuxSink& sink) {
  if (summary_.syncLosses++ == 0) {
    summary_.firstSyncLoss = headerOffset_;
  }
  // Packets of any stream may have gone by unseen: no pair is trusted across the gap.
  for (const auto& [key, stream] : summary_.streams) {
    if (stream.selected) {
      sink.Break(key);
    }
  }
  summary_.unsyncedBytes += have_;
  hunting_ = true;
  matched_ = 0;
  // A header breaks at the first byte that shows it is none, so its bytes after the first hold
  // at most the beginning of a pack start code: the hunt goes on from that match.
  for (std::size_t k = 1; k < have_; ++k) {
    PackStartAfter(header_[k]);
  }
  have_ = 0;
}

std::size_t ProgramStreamDemux::Hunt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    if (PackStartAfter(bytes[j])) {
      // The start code, in these bytes or in those before, is the pack's own: it is read on
      // from its first header byte.
      hunting_ = false;
      header_[0] = 0;
      header_[1] = 0;
      header_[2] = 1;
      header_[3] = kPackCode;
      have_ = 4;
      headerOffset_ = offset + j - 4;
      summary_.unsyncedBytes = summary_.unsyncedBytes + j - 4;
      return j;
    }
  }
  summary_.unsyncedBytes += bytes.size();
  return bytes.size();
}

bool ProgramStreamDemux::PackStartAfter(std::uint8_t byte) {
  switch (matched_) {
    case 0:
    case 1:
      matched_ = byte == 0 ? static_cast<std::uint8_t>(matched_ + 1) : 0;
      return false;
    case 2:
      matched_ = byte == 0 ? 2 : (byte == 1 ? 3 : 0);
      return false;
    case 3:
      matched_ = byte == kPackCode ? 4 : (byte == 0 ? 1 : 0);
      return false;
    default:
      if (IsMpeg1Pack(byte) || IsMpeg2Pack(byte)) {
        matched_ = 0;
        return true;
      }
      matched_ = byte == 0 ? 1 : 0;
      return false;
  }
}

}  // namespace stavrin
