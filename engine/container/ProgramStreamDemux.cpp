#include "ProgramStreamDemux.h"

#include <algorithm>

namespace stavrin {

namespace {

constexpr std::uint8_t kProgramEndCode = 0xB9;
constexpr std::uint8_t kPackCode = 0xBA;
constexpr std::uint8_t kSystemHeaderCode = 0xBB;
constexpr std::size_t kMpeg2PackBytes = 14;
constexpr std::size_t kMpeg1PackBytes = 12;

}  // namespace

ProgramStreamDemux::ProgramStreamDemux(std::optional<StreamKey> only) : only_(only) {
  summary_.format = ContainerFormat::kProgramStream;
}

bool ProgramStreamDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset,
                              DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (state_) {
      case State::kHeader: {
        if (have_ == 0) {
          headerOffset_ = offset + i;
        }
        header_[have_++] = bytes[i++];
        switch (HeaderByteAdded(sink)) {
          case HeaderEnd::kNeedMore:
            break;
          case HeaderEnd::kDone:
            have_ = 0;
            break;
          case HeaderEnd::kFailed:
            return false;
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
  const auto fail = [&](const std::string& why) {
    Fail(why, headerOffset_);
    return HeaderEnd::kFailed;
  };
  if (have_ < 3) {
    if (header_[have_ - 1] != 0) {
      return fail("no start code where a pack or packet must begin");
    }
    return HeaderEnd::kNeedMore;
  }
  if (have_ == 3) {
    if (header_[2] == 0) {
      --have_;  // zero bytes before a start code are allowed
      ++headerOffset_;
      return HeaderEnd::kNeedMore;
    }
    return header_[2] == 1 ? HeaderEnd::kNeedMore
                           : fail("no start code where a pack or packet must begin");
  }
  const std::uint8_t id = header_[3];
  if (id < kProgramEndCode) {
    return fail("a video start code (" + StreamKeyText(id) + ") where a pack or packet must begin");
  }
  if (id == kProgramEndCode) {
    return HeaderEnd::kDone;
  }
  if (id == kPackCode) {
    if (have_ < 5) {
      return HeaderEnd::kNeedMore;
    }
    if ((header_[4] >> 4) == 0x2) {  // MPEG-1
      return have_ < kMpeg1PackBytes ? HeaderEnd::kNeedMore : HeaderEnd::kDone;
    }
    if ((header_[4] >> 6) != 0x1) {
      return fail("a pack header that is neither MPEG-1 nor MPEG-2");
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
  if (id == kSystemHeaderCode || !IsVideoStreamId(id)) {
    if (id != kSystemHeaderCode) {
      ++summary_.streams[id].packets;
    }
    remaining_ = length;
    state_ = remaining_ > 0 ? State::kSkip : State::kHeader;
    return HeaderEnd::kDone;
  }
  PesHeader pes;
  switch (ParsePesHeader(std::span<const std::uint8_t>(header_.data(), have_), pes)) {
    case PesParse::kNeedMore:
      return HeaderEnd::kNeedMore;
    case PesParse::kInvalid:
      return fail("the header of a video packet (" + StreamKeyText(id) + ") does not parse");
    case PesParse::kComplete:
      break;
  }
  // Every packet of a program stream is bounded; a length of 0 would wrap the count below.
  if (pes.headerBytes > kPesPrefixBytes + length) {
    return fail("a video packet (" + StreamKeyText(id) + ") shorter than its own header");
  }
  if (have_ < pes.headerBytes) {
    return HeaderEnd::kNeedMore;
  }
  ContainerSummary::Stream& stream = summary_.streams[id];
  stream.video = true;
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
  return HeaderEnd::kDone;
}

}  // namespace stavrin
