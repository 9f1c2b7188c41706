#pragma once
// Which codec a bare video stream (no container) holds, judged from its first start codes: MPEG-1
// and MPEG-2 video and the Annex B byte streams of H.264 and HEVC share the 00 00 01 prefix, and
// the bytes after it tell them apart only for some units. The first unit that only one of them
// has decides.

#include <cstdint>
#include <span>

#include "Codec.h"

namespace stavrin {

// MPEG-2 video unless the first deciding unit of `head` is H.264's: a sequence parameter set of a
// known profile and level whose every field reads, or an access unit delimiter that ends after
// its one byte (MPEG-2's slices share their start code values); or HEVC's: a base-layer video
// parameter set with its reserved ones, or a sequence parameter set that reads to a level that
// exists. MPEG-2's picture, sequence header, extension and group start codes decide for MPEG-2.
Codec BareStreamCodec(std::span<const std::uint8_t> head);

}  // namespace stavrin
