#pragma once
// What a container's index says of a video stream's rates, for a stream whose own headers say
// none (an H.264 SPS without VUI timing or an HRD).

#include <cstdint>
#include <optional>

#include "format/mpeg2/PictureFormat.h"

namespace stavrin {

struct StreamRates {
  std::optional<FrameRate> frameRate;        // frames per second
  std::optional<std::uint64_t> peakBitRate;  // bit/s
  // The samples' durations differ: frameRate is that of the most common one.
  bool frameRateOfMostCommon = false;
};

}  // namespace stavrin
