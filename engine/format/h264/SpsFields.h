#pragma once
// What an H.264 sequence parameter set says that a level limits: the picture's size in
// macroblocks, field or frame coding, the reference frames and the DPB, the timing and the
// hypothetical reference decoders of its VUI.

#include <cstdint>
#include <optional>
#include <span>

namespace stavrin {

// One HRD (NAL or VCL): the largest bit rate and CPB size over its SchedSelIdx, for the level
// bounds every one of them.
struct H264Hrd {
  std::uint64_t bitRate = 0;  // bit/s: (bit_rate_value_minus1 + 1) << (6 + bit_rate_scale)
  std::uint64_t cpbSize = 0;  // bits: (cpb_size_value_minus1 + 1) << (4 + cpb_size_scale)
};

struct H264Timing {
  std::uint32_t numUnitsInTick = 0;  // both non-zero
  std::uint32_t timeScale = 0;
  bool fixedFrameRate = false;
};

struct H264BitstreamRestriction {
  std::uint32_t maxNumReorderFrames = 0;
  std::uint32_t maxDecFrameBuffering = 0;
};

struct H264SpsFields {
  std::uint8_t profileIdc = 0;
  std::uint8_t constraints = 0;
  std::uint8_t levelIdc = 0;
  std::uint32_t spsId = 0;
  std::uint32_t chromaFormatIdc = 1;  // 1 (4:2:0) where the profile does not say
  std::uint32_t widthMbs = 0;         // PicWidthInMbs
  std::uint32_t heightMbs = 0;        // FrameHeightInMbs: (2 - frame_mbs_only_flag) map units
  bool frameMbsOnly = true;
  bool direct8x8Inference = true;
  std::uint32_t maxNumRefFrames = 0;
  std::uint32_t width = 0;  // luma samples after cropping
  std::uint32_t height = 0;
  std::optional<H264Timing> timing;
  std::optional<H264Hrd> nalHrd;
  std::optional<H264Hrd> vclHrd;
  std::optional<H264BitstreamRestriction> restriction;

  std::uint64_t FrameSizeMbs() const { return std::uint64_t{widthMbs} * heightMbs; }
};

// The fields of the SPS `nal` (header byte first, escaped). None when it is not an SPS, ends
// early, or a value lies outside the range the syntax allows.
std::optional<H264SpsFields> ReadSpsFields(std::span<const std::uint8_t> nal);

}  // namespace stavrin
