#include "ProgramStreamVideoCodecs.h"

#include <array>
#include <vector>

#include "ProgramStreamDemux.h"
#include "format/BareStreamCodec.h"

namespace stavrin {

namespace {

// Enough for a sequence header or an SPS with what precedes it, however the packets cut them.
constexpr std::size_t kJudgedBytes = 4096;

// Gathers the first payload bytes of each video stream.
class FirstBytes final : public DemuxSink {
 public:
  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t) override {
    std::vector<std::uint8_t>& gathered = bytes_[stream & 0x0F];
    const std::size_t take = std::min(bytes.size(), kJudgedBytes - gathered.size());
    gathered.insert(gathered.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
  }
  void PacketStart(StreamKey, bool) override {}
  void Break(StreamKey) override {}
  void Copies(const CopyGroup&) override {}

  std::array<std::vector<std::uint8_t>, 16> bytes_;
};

}  // namespace

VideoIdCodecs ProgramStreamVideoCodecs(std::span<const std::uint8_t> head) {
  ProgramStreamDemux demux(std::nullopt);
  FirstBytes first;
  std::vector<std::uint8_t> bytes(head.begin(), head.end());  // the demultiplexer's to hand on
  demux.Feed(bytes, 0, first);
  VideoIdCodecs codecs = kMpegVideoIds;
  for (std::uint8_t n = 0; n < codecs.size(); ++n) {
    const std::optional<Codec> mapped = demux.MappedCodec(static_cast<std::uint8_t>(0xE0 | n));
    codecs[n] = mapped ? *mapped : BareStreamCodec(first.bytes_[n]);
  }
  return codecs;
}

}  // namespace stavrin
