#pragma once
// The first fields of the video usability information, laid out alike in an H.264 and an HEVC
// SPS (the sample aspect ratio, overscan, video signal type and chroma location): nothing a level
// limits, so they are read past.

#include <cstdint>

#include "BitReader.h"

namespace stavrin {

// Reads past them; false when a chroma location type is out of range (the read fails otherwise,
// as the reader says).
inline bool SkipVuiDescription(RbspBitReader& in) {
  constexpr std::uint8_t kExtendedSar = 255;
  constexpr std::uint32_t kMaxChromaLocType = 5;
  if (in.Flag()) {  // aspect_ratio_info_present_flag
    if (in.Bits(8) == kExtendedSar) {
      in.Bits(32);  // sar_width, sar_height
    }
  }
  if (in.Flag()) {  // overscan_info_present_flag
    in.Flag();
  }
  if (in.Flag()) {  // video_signal_type_present_flag
    in.Bits(4);     // video_format, video_full_range_flag
    if (in.Flag()) {
      in.Bits(24);  // colour_primaries, transfer_characteristics, matrix_coefficients
    }
  }
  if (in.Flag()) {  // chroma_loc_info_present_flag
    if (in.Ue() > kMaxChromaLocType || in.Ue() > kMaxChromaLocType) {
      return false;
    }
  }
  return true;
}

}  // namespace stavrin
