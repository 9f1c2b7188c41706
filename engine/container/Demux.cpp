#include "Demux.h"

#include <cstdio>

#include "ElementaryDemux.h"
#include "IsoDemux.h"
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

std::string DemuxFailureText(const ContainerSummary& summary) {
  const ContainerWords& words = WordsOf(summary.format);
  return std::string("it does not parse as ") + words.article + " " + words.name + " at offset " +
         std::to_string(summary.failureOffset) + ": " + summary.failure.value_or("");
}

void DemuxSink::Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  Payload(stream, copy, offset);
}

std::unique_ptr<Demux> MakeDemux(ContainerFormat format, std::optional<StreamKey> only,
                                 const PositionedRead& read, std::uint64_t firstPacket) {
  switch (format) {
    case ContainerFormat::kProgramStream:
      return std::make_unique<ProgramStreamDemux>(only);
    case ContainerFormat::kTransportStream:
      return std::make_unique<TransportStreamDemux>(false, only, firstPacket);
    case ContainerFormat::kPrefixedTransportStream:
      return std::make_unique<TransportStreamDemux>(true, only, firstPacket);
    case ContainerFormat::kMxf:
      return std::make_unique<MxfDemux>(only);
    case ContainerFormat::kMp4:
    case ContainerFormat::kQuickTime:
      return std::make_unique<IsoDemux>(format, only, read);
    case ContainerFormat::kMatroska:
      return std::make_unique<MatroskaDemux>(only, read);
    case ContainerFormat::kElementary:
      break;
  }
  return std::make_unique<ElementaryDemux>();
}

}  // namespace stavrin
