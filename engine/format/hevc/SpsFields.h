#pragma once
// What an HEVC sequence parameter set says that a level limits: the picture's size, the DPB, and
// the timing and hypothetical reference decoders of its VUI.

#include <cstdint>
#include <optional>
#include <span>

#include "HrdParameters.h"
#include "ProfileTierLevel.h"

namespace stavrin {

struct HevcSpsFields {
  HevcProfileTierLevel ptl;  // its offsets those in the escaped SPS
  std::uint32_t spsId = 0;
  std::uint32_t chromaFormatIdc = 1;
  bool separateColourPlanes = false;
  std::uint32_t codedWidth = 0;  // pic_width_in_luma_samples
  std::uint32_t codedHeight = 0;
  std::uint32_t width = 0;  // luma samples inside the conformance window
  std::uint32_t height = 0;
  std::uint32_t bitDepthLuma = 8;
  std::uint32_t bitDepthChroma = 8;
  // Of the highest sub-layer.
  std::uint32_t maxDecPicBufferingMinus1 = 0;
  std::uint32_t maxNumReorderPics = 0;
  std::uint32_t maxLatencyIncreasePlus1 = 0;
  bool fieldSeq = false;  // VUI field_seq_flag: each picture a field
  std::optional<HevcTiming> timing;
  std::optional<HevcHrd> nalHrd;
  std::optional<HevcHrd> vclHrd;

  // PicSizeInSamplesY.
  std::uint64_t PictureSize() const { return std::uint64_t{codedWidth} * codedHeight; }
};

// The fields of the SPS `nal` (2-byte header first, escaped). None when it is not an SPS, has no
// profile_tier_level() of its own, ends early, or a value lies outside the range the syntax
// allows.
std::optional<HevcSpsFields> ReadHevcSpsFields(std::span<const std::uint8_t> nal);

}  // namespace stavrin
