#pragma once
// The identity demultiplexer: a bare video elementary stream is one stream whose payload is the
// file itself, each piece one run at its own offset. Two rules set it apart, and the works keep
// them where RefusesPackStart() says so:
// - a pack start code (00 00 01 BA) refuses the file: it is a program stream, and patching it
//   as a bare stream would rewrite look-alikes in its other streams. The scan ends on the code's
//   value byte.
// - an extension's first byte at the very end of the file is replaced alone, as a patch byte by
//   byte would have written it (the end of a container's video stream is treated alike).

#include "Demux.h"

namespace stavrin {

// The one stream of an elementary stream.
inline constexpr StreamKey kElementaryStream = 0;

class ElementaryDemux final : public Demux {
 public:
  explicit ElementaryDemux(Codec codec = Codec::kMpeg2Video) : codec_(codec) {
    summary_.format = ContainerFormat::kElementary;
  }
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override {
    if (!bytes.empty()) {
      sink.Payload(kElementaryStream, bytes, offset);
    }
    return true;
  }
  bool RefusesPackStart() const override { return true; }
  bool LongRuns() const override { return true; }
  // Every codec a bare stream may hold is delimited by start codes.
  StreamCoding CodingOf(StreamKey /*stream*/) const override {
    return {codec_, Framing::kStartCodes, 0};
  }

 private:
  Codec codec_;
};

}  // namespace stavrin
