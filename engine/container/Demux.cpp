#include "Demux.h"

#include <cstdio>

#include "ElementaryDemux.h"
#include "IsoDemux.h"
#include "MxfDemux.h"
#include "ProgramStreamDemux.h"
#include "TransportStreamDemux.h"

namespace stavrin {

std::string StreamKeyText(StreamKey key) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", key);
  return text;
}

std::unique_ptr<Demux> MakeDemux(ContainerFormat format, std::optional<StreamKey> only,
                                 const PositionedRead& read) {
  switch (format) {
    case ContainerFormat::kProgramStream:
      return std::make_unique<ProgramStreamDemux>(only);
    case ContainerFormat::kTransportStream:
      return std::make_unique<TransportStreamDemux>(false, only);
    case ContainerFormat::kPrefixedTransportStream:
      return std::make_unique<TransportStreamDemux>(true, only);
    case ContainerFormat::kMxf:
      return std::make_unique<MxfDemux>(only);
    case ContainerFormat::kMp4:
    case ContainerFormat::kQuickTime:
      return std::make_unique<IsoDemux>(format, only, read);
    case ContainerFormat::kElementary:
      break;
  }
  return std::make_unique<ElementaryDemux>();
}

}  // namespace stavrin
