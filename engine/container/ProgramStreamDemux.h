#pragma once
// The program stream (MPEG-1 or MPEG-2 system stream, DVD .vob): pack headers, system headers
// and PES packets one after the other. The payloads of the packets with video stream ids
// (0xE0-0xEF) make the video streams, each id its own; every other packet is skipped by its
// length. A video stream's codec is the one the program stream map names for it, else the one
// its first bytes in the file's head showed (ProgramStreamVideoCodecs). A header that does not
// parse loses sync: every stream breaks, and reading goes on at the next pack start code followed
// by an MPEG-1 or MPEG-2 pack header byte, looked for from the broken header's second byte on.

#include <array>
#include <optional>
#include <vector>

#include "Demux.h"
#include "PesHeader.h"

namespace stavrin {

class ProgramStreamDemux final : public Demux {
 public:
  explicit ProgramStreamDemux(std::optional<StreamKey> only,
                              const VideoIdCodecs& byContent = kMpegVideoIds);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  // A map's first byte that may change follows its 6-byte prefix, which may have gone by in a
  // piece before the map was known as one.
  std::uint64_t OpenFrom() const override {
    return state_ == State::kMap ? mapOffset_ + kPesPrefixBytes : UINT64_MAX;
  }
  // The codec the last program stream map named for video stream `id`, if it named one.
  std::optional<Codec> MappedCodec(std::uint8_t id) const { return mapped_[id & 0x0F]; }

 private:
  enum class State : std::uint8_t { kHeader, kPayload, kSkip, kMap };
  enum class HeaderEnd : std::uint8_t { kNeedMore, kDone, kBroken };

  // Called with each header byte added: decides once the header is known.
  HeaderEnd HeaderByteAdded(DemuxSink& sink);
  // A header that starts and ends in `bytes` (at file offset `offset`) and parses, read where
  // it lies: the bytes it takes, or 0 when it must be read byte by byte.
  std::size_t WholeHeader(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                          DemuxSink& sink);
  // A PES packet's header was read: a packet skipped by its length (a program stream map
  // gathered, `prefix` its first 6 bytes), or a video packet.
  void OtherPacket(std::uint8_t id, std::uint16_t length, std::span<const std::uint8_t> prefix,
                   DemuxSink& sink);
  // The program stream map is whole: its copies go to the sink.
  void MapEnded(DemuxSink& sink);
  void VideoPacket(std::uint8_t id, std::uint16_t length, const PesHeader& pes, DemuxSink& sink);
  ContainerSummary::Stream& Stream(std::uint8_t id);  // made when new
  // The header being read does not parse: every stream breaks and the hunt begins.
  void LoseSync(DemuxSink& sink);
  // Looks for a pack start in `bytes`; the index where reading goes on (the pack start code
  // then waits in header_), or bytes.size() when the hunt goes on with the next bytes.
  std::size_t Hunt(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // One byte of the hunt; true when it is a pack header's first byte after its start code.
  bool PackStartAfter(std::uint8_t byte);

  // A video stream's codec as the last map or its first bytes name it, and as it was read:
  // fixed by its first packet, for its scanner is made then.
  Codec CodecOf(std::uint8_t id) const {
    return mapped_[id & 0x0F].value_or(byContent_[id & 0x0F]);
  }
  Codec CodecOfPacket(std::uint8_t id) const;
  // Packets of `id` are handed on: a video stream of a codec stavrin reads.
  bool IsReadVideo(std::uint8_t id) const;

  std::optional<StreamKey> only_;
  VideoIdCodecs byContent_;
  std::array<std::optional<Codec>, 16> mapped_{};
  // Every packet looks up its stream id: in a table of all 256, beside the summary's map.
  std::array<ContainerSummary::Stream*, 256> streams_{};
  State state_ = State::kHeader;
  // The largest header kept: a PES header (9 bytes and up to 255 more).
  std::array<std::uint8_t, 9 + 255> header_{};
  std::size_t have_ = 0;
  std::uint64_t headerOffset_ = 0;  // file offset of header_[0]
  std::uint64_t remaining_ = 0;     // of the payload or the skipped packet
  StreamKey stream_ = 0;            // kPayload: whose payload
  std::vector<std::uint8_t> map_;  // kMap: the program stream map so far
  std::uint64_t mapOffset_ = 0;    // file offset of its first byte
  // Out of sync: how many bytes of 00 00 01 BA the last bytes seen match.
  bool hunting_ = false;
  std::uint8_t matched_ = 0;
};

}  // namespace stavrin
