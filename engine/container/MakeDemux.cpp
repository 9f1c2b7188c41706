/*
 * Builds the demultiplexer for a container format. Each one gets only the arguments it reads: a
 * transport stream gets its prefix flag and first packet, and MP4, QuickTime and Matroska get the
 * positioned read.
 */
#include "MakeDemux.h"

#include "ElementaryDemux.h"
#include "IsoDemux.h"
#include "MatroskaDemux.h"
#include "MxfDemux.h"
#include "ProgramStreamDemux.h"
#include "TransportStreamDemux.h"

namespace stavrin {

std::unique_ptr<Demux> MakeDemux(ContainerFormat format, std::optional<StreamKey> only,
                                 const PositionedRead& read, std::uint64_t firstPacket,
                                 Codec bareCodec, const VideoIdCodecs& programStreamCodecs) {
  switch (format) {
    case ContainerFormat::kProgramStream:
      return std::make_unique<ProgramStreamDemux>(only, programStreamCodecs);
    case ContainerFormat::kTransportStream:
      // false and true tell the same reader whether each packet carries a prefix.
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
    // A bare elementary stream, and any format value the switch does not name, falls through to an
    // ElementaryDemux of bareCodec.
    case ContainerFormat::kElementary:
      break;
  }
  return std::make_unique<ElementaryDemux>(bareCodec);
}

}  // namespace stavrin
