/*
 * Parses the fields of an H.264 SPS that level checks need, and refuses any unit whose values fall
 * outside the syntax's ranges. ReadSpsFields unescapes the payload and reads it in syntax order
 * through one RbspBitReader. It also range-checks elements it reads past, and it calls ReadVui for
 * the timing, the two HRDs and the bitstream restriction. The reader's failure state is checked
 * where a later value depends on earlier reads, and once more at the stop bit, so a unit that ends
 * early yields none.
 */
#include "SpsFields.h"

#include <algorithm>
#include <vector>

#include "BitReader.h"
#include "Profile.h"
#include "SpsIndication.h"
#include "VuiDescription.h"

namespace stavrin {

namespace {

// The ranges the syntax gives its elements.
constexpr std::uint32_t kMaxSpsId = 31;
constexpr std::uint32_t kMaxChromaFormatIdc = 3;
constexpr std::uint32_t kMaxBitDepthMinus8 = 6;
constexpr std::uint32_t kMaxLog2Minus4 = 12;  // frame_num and pic_order_cnt_lsb
constexpr std::uint32_t kMaxPocType = 2;
constexpr std::uint32_t kMaxPocCycle = 255;
constexpr std::uint32_t kMaxDpbFrames = 16;
constexpr std::uint32_t kMaxCpbCnt = 32;
constexpr std::uint32_t kMaxDenom = 16;  // max_bytes_per_pic_denom, max_bits_per_mb_denom
// 15 now; earlier editions allowed 16, which streams still carry.
constexpr std::uint32_t kMaxLog2MvLength = 16;
// No syntax bound, but four times the widest any level allows (1055 macroblocks at 6.2):
// keeps a frame's macroblocks times a rate's numerator inside 64 bits.
constexpr std::uint32_t kMaxSideMbs = 4096;

// A scaling_list(): only its length depends on what it holds.
bool SkipScalingList(RbspBitReader& in, int size) {
  // next reaching 0 ends the deltas: later entries read nothing and only repeat last, so whether a
  // delta is read is all that matters.
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const std::int64_t delta = in.Se();
      if (delta < -128 || delta > 127) {
        return false;
      }
      // Adding 256 before the modulo keeps the result non-negative: last 8 and delta -20 give (8 -
      // 20 + 256) % 256 = 244, where C++'s -12 % 256 would stay -12.
      next = (last + static_cast<int>(delta) + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return !in.Failed();
}

std::optional<H264Hrd> ReadHrd(RbspBitReader& in) {
  const std::uint32_t cpbCntMinus1 = in.Ue();
  if (in.Failed() || cpbCntMinus1 >= kMaxCpbCnt) {
    return std::nullopt;
  }
  const std::uint32_t bitRateScale = in.Bits(4);
  const std::uint32_t cpbSizeScale = in.Bits(4);
  H264Hrd hrd;
  for (std::uint32_t i = 0; i <= cpbCntMinus1; ++i) {
    const std::uint64_t bitRateValue = std::uint64_t{in.Ue()} + 1;
    const std::uint64_t cpbSizeValue = std::uint64_t{in.Ue()} + 1;
    in.Flag();  // cbr_flag
    // The value is shifted by 6 + bit_rate_scale: bit_rate_value_minus1 999 with scale 2 gives
    // 1000 << 8 = 256000 bit/s. Keeping the maximum over every SchedSelIdx lets one H264Hrd bound
    // them all.
    hrd.bitRate = std::max(hrd.bitRate, bitRateValue << (6 + bitRateScale));
    hrd.cpbSize = std::max(hrd.cpbSize, cpbSizeValue << (4 + cpbSizeScale));
  }
  // initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
  // dpb_output_delay_length_minus1, time_offset_length
  in.Bits(20);
  if (in.Failed()) {
    return std::nullopt;
  }
  return hrd;
}

bool ReadVui(RbspBitReader& in, H264SpsFields& sps) {
  if (!SkipVuiDescription(in)) {
    return false;
  }
  if (in.Flag()) {  // timing_info_present_flag
    H264Timing timing;
    timing.numUnitsInTick = in.Bits(32);
    timing.timeScale = in.Bits(32);
    timing.fixedFrameRate = in.Flag();
    // The syntax requires both values to be greater than 0, so a zero refuses the whole SPS, not
    // only its timing.
    if (timing.numUnitsInTick == 0 || timing.timeScale == 0) {
      return false;
    }
    sps.timing = timing;
  }
  if (in.Flag()) {
    sps.nalHrd = ReadHrd(in);
    if (!sps.nalHrd) {
      return false;
    }
  }
  if (in.Flag()) {
    sps.vclHrd = ReadHrd(in);
    if (!sps.vclHrd) {
      return false;
    }
  }
  // low_delay_hrd_flag is present only when at least one HRD was read, so skipping it otherwise
  // keeps the later fields aligned.
  if (sps.nalHrd || sps.vclHrd) {
    in.Flag();  // low_delay_hrd_flag
  }
  in.Flag();        // pic_struct_present_flag
  if (in.Flag()) {  // bitstream_restriction_flag
    in.Flag();      // motion_vectors_over_pic_boundaries_flag
    // These reads are max_bytes_per_pic_denom, max_bits_per_mb_denom and the two
    // log2_max_mv_length values. Because || short-circuits, the first out-of-range value returns
    // before the rest are read.
    if (in.Ue() > kMaxDenom || in.Ue() > kMaxDenom || in.Ue() > kMaxLog2MvLength ||
        in.Ue() > kMaxLog2MvLength) {
      return false;
    }
    H264BitstreamRestriction restriction;
    restriction.maxNumReorderFrames = in.Ue();
    restriction.maxDecFrameBuffering = in.Ue();
    // max_num_reorder_frames may not exceed max_dec_frame_buffering, and max_dec_frame_buffering
    // may not exceed 16.
    if (restriction.maxDecFrameBuffering > kMaxDpbFrames ||
        restriction.maxNumReorderFrames > restriction.maxDecFrameBuffering) {
      return false;
    }
    sps.restriction = restriction;
  }
  return !in.Failed();
}

}  // namespace

std::optional<H264SpsFields> ReadSpsFields(std::span<const std::uint8_t> nal) {
  if (nal.empty() || H264NalType(nal[0]) != kH264SpsType) {
    return std::nullopt;
  }
  // The reader works on RBSP bits with the escapes removed, so positions here do not match the
  // escaped unit's bytes.
  const std::vector<std::uint8_t> rbsp = UnescapeRbsp(nal.subspan(1));
  RbspBitReader in(rbsp);
  H264SpsFields sps;
  sps.profileIdc = static_cast<std::uint8_t>(in.Bits(8));
  sps.constraints = static_cast<std::uint8_t>(in.Bits(8));
  sps.levelIdc = static_cast<std::uint8_t>(in.Bits(8));
  sps.spsId = in.Ue();
  if (in.Failed() || sps.spsId > kMaxSpsId) {
    return std::nullopt;
  }
  bool separateColourPlanes = false;
  // Other profiles carry none of these fields, so chromaFormatIdc keeps its default of 1.
  if (H264ProfileHasChromaInfo(sps.profileIdc)) {
    sps.chromaFormatIdc = in.Ue();
    if (sps.chromaFormatIdc > kMaxChromaFormatIdc) {
      return std::nullopt;
    }
    if (sps.chromaFormatIdc == 3) {
      separateColourPlanes = in.Flag();
    }
    if (in.Ue() > kMaxBitDepthMinus8 || in.Ue() > kMaxBitDepthMinus8) {
      return std::nullopt;
    }
    in.Flag();        // qpprime_y_zero_transform_bypass_flag
    if (in.Flag()) {  // seq_scaling_matrix_present_flag
      // Formats 0 to 2 have eight lists and 4:4:4 has twelve. The first six are 4x4 lists of 16
      // entries and the rest are 8x8 lists of 64. A list whose present flag is 0 reads nothing.
      const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (in.Flag() && !SkipScalingList(in, i < 6 ? 16 : 64)) {
          return std::nullopt;
        }
      }
    }
  }
  if (in.Ue() > kMaxLog2Minus4) {  // log2_max_frame_num_minus4
    return std::nullopt;
  }
  const std::uint32_t pocType = in.Ue();
  if (pocType > kMaxPocType) {
    return std::nullopt;
  }
  if (pocType == 0) {
    if (in.Ue() > kMaxLog2Minus4) {
      return std::nullopt;
    }
  } else if (pocType == 1) {
    in.Flag();  // delta_pic_order_always_zero_flag
    in.Se();    // offset_for_non_ref_pic
    in.Se();    // offset_for_top_to_bottom_field
    const std::uint32_t cycle = in.Ue();
    if (cycle > kMaxPocCycle) {
      return std::nullopt;
    }
    // Stopping once the reader fails ends the loop early on a unit that ends early.
    for (std::uint32_t i = 0; i < cycle && !in.Failed(); ++i) {
      in.Se();  // offset_for_ref_frame
    }
  }
  sps.maxNumRefFrames = in.Ue();
  in.Flag();  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t widthMinus1 = in.Ue();
  const std::uint32_t mapUnitsMinus1 = in.Ue();
  sps.frameMbsOnly = in.Flag();
  if (in.Failed() || sps.maxNumRefFrames > kMaxDpbFrames || widthMinus1 >= kMaxSideMbs ||
      mapUnitsMinus1 >= kMaxSideMbs) {
    return std::nullopt;
  }
  if (!sps.frameMbsOnly) {
    in.Flag();  // mb_adaptive_frame_field_flag
  }
  sps.direct8x8Inference = in.Flag();
  sps.widthMbs = widthMinus1 + 1;
  // FrameHeightInMbs is (2 - frame_mbs_only_flag) times the map units, so 34 map units with fields
  // coded give 68 macroblocks, or 1088 lines.
  sps.heightMbs = (mapUnitsMinus1 + 1) * (sps.frameMbsOnly ? 1 : 2);

  // Cropping counts in chroma samples, and in pairs of lines when fields are coded.
  const std::uint32_t chromaArrayType = separateColourPlanes ? 0 : sps.chromaFormatIdc;
  const std::uint64_t fieldFactor = sps.frameMbsOnly ? 1 : 2;
  // CropUnitX is 2 for 4:2:0 and 4:2:2 and 1 otherwise. CropUnitY is 2 for 4:2:0 and doubles again
  // for fields. For example, 4:2:0 frames 1088 lines high with a bottom offset of 4 lose 8 lines
  // and end up 1080 high.
  const std::uint64_t cropUnitX = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
  const std::uint64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
  const std::uint64_t fullWidth = std::uint64_t{sps.widthMbs} * 16;
  const std::uint64_t fullHeight = std::uint64_t{sps.heightMbs} * 16;
  std::uint64_t cropX = 0;
  std::uint64_t cropY = 0;
  if (in.Flag()) {  // frame_cropping_flag
    // Each pair of offsets is summed in 64 bits, and a crop must leave at least one sample, so
    // width and height are never zero.
    cropX = (std::uint64_t{in.Ue()} + in.Ue()) * cropUnitX;
    cropY = (std::uint64_t{in.Ue()} + in.Ue()) * cropUnitY;
    if (cropX >= fullWidth || cropY >= fullHeight) {
      return std::nullopt;
    }
  }
  // The narrowing keeps the value, since fullWidth is at most 4096 * 16 and fullHeight at most
  // 8192 * 16.
  sps.width = static_cast<std::uint32_t>(fullWidth - cropX);
  sps.height = static_cast<std::uint32_t>(fullHeight - cropY);

  if (in.Flag() && !ReadVui(in, sps)) {  // vui_parameters_present_flag
    return std::nullopt;
  }
  // A 0 where rbsp_stop_one_bit should be means the fields above were read out of step, so the SPS
  // is refused.
  if (!in.Flag() || in.Failed()) {  // rbsp_stop_one_bit
    return std::nullopt;
  }
  return sps;
}

}  // namespace stavrin
