#pragma once
// Which codec each video stream of a program stream holds where no program stream map names it.
// The stream ids 0xE0-0xEF name no codec, so a stream's first bytes in the file's head decide, as
// for a bare stream (BareStreamCodec): its payloads are gathered up to a few KiB and judged.

#include <cstdint>
#include <span>

#include "PesHeader.h"

namespace stavrin {

// The codec of each video stream id `head` (the file's first bytes) shows: a map's where one
// names it, else its payload's; MPEG video for a stream the head does not reach.
VideoIdCodecs ProgramStreamVideoCodecs(std::span<const std::uint8_t> head);

}  // namespace stavrin
