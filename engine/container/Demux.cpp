#include "Demux.h"

#include <cstdio>

#include "ElementaryDemux.h"
#include "MatroskaDemux.h"
#include "MxfDemux.h"
#include "ProgramStreamDemux.h"
#include "TransportStreamDemux.h"

namespace stavrin {

std::string StreamKeyText(StreamKey key) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", key);
  return text;
}

void DemuxSink::Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  Payload(stream, copy, offset);
}

std::unique_ptr<Demux> MakeDemux(ContainerFormat format, std::optional<StreamKey> only) {
  switch (format) {
    case ContainerFormat::kProgramStream:
      return std::make_unique<ProgramStreamDemux>(only);
    case ContainerFormat::kTransportStream:
      return std::make_unique<TransportStreamDemux>(false, only);
    case ContainerFormat::kPrefixedTransportStream:
      return std::make_unique<TransportStreamDemux>(true, only);
    case ContainerFormat::kMxf:
      return std::make_unique<MxfDemux>(only);
    case ContainerFormat::kMatroska:
      return std::make_unique<MatroskaDemux>(only);
    case ContainerFormat::kElementary:
      break;
  }
  return std::make_unique<ElementaryDemux>();
}

}  // namespace stavrin
