#pragma once
// The one place that knows every demultiplexer: the one a container format takes. The readers
// include Demux.h, and nothing below them includes them back.

#include <cstdint>
#include <memory>
#include <optional>

#include "ContainerFormat.h"
#include "Demux.h"

namespace stavrin {

// A demultiplexer of `format`; `only`, when set, names the one video stream (stream id or PID)
// of a container to hand on. `read`, for a file that can be read at any offset: a container
// whose index follows its media (MP4 with moov at the end) has it read first. `firstPacket`: a
// transport stream's first packet starts there (FormatGuess::firstPacket). `bareCodec`: a bare
// stream's codec (FormatGuess::bareCodec); `programStreamCodecs`: a program stream's video
// codecs where no map names them (FormatGuess::programStreamCodecs).
std::unique_ptr<Demux> MakeDemux(ContainerFormat format, std::optional<StreamKey> only,
                                 const PositionedRead& read = {}, std::uint64_t firstPacket = 0,
                                 Codec bareCodec = Codec::kMpeg2Video,
                                 const VideoIdCodecs& programStreamCodecs = kMpegVideoIds);

}  // namespace stavrin
