/*
 * Reads HEVC hrd_parameters() far enough to keep the largest bit rate and CPB size of the NAL and
 * VCL HRDs for the highest sub-layer. ReadHevcHrdParameters reads the common part once, including
 * the scales every sub-layer shares. For each sub-layer it then reads the fixed-rate and low-delay
 * flags that decide how many CPB specifications follow, and hands each HRD present to
 * ReadSubLayerHrd. Lower sub-layers are parsed only to get past their bits.
 */
#include "HrdParameters.h"

#include <algorithm>

#include "format/h264/BitReader.h"

namespace stavrin {

namespace {

constexpr std::uint32_t kMaxCpbCnt = 32;
constexpr std::uint32_t kMaxElementalDurationMinus1 = 2047;

// sub_layer_hrd_parameters(): the largest rate and size over its SchedSelIdx.
HevcHrd ReadSubLayerHrd(RbspBitReader& in, std::uint32_t cpbCount, bool subPicParams,
                        std::uint32_t bitRateScale, std::uint32_t cpbSizeScale) {
  HevcHrd hrd;
  for (std::uint32_t i = 0; i < cpbCount; ++i) {
    const std::uint64_t bitRateValue = std::uint64_t{in.Ue()} + 1;
    const std::uint64_t cpbSizeValue = std::uint64_t{in.Ue()} + 1;
    if (subPicParams) {
      in.Ue();  // cpb_size_du_value_minus1
      in.Ue();  // bit_rate_du_value_minus1
    }
    in.Flag();  // cbr_flag
    // This uses the same scaling as H.264: bit_rate_value_minus1 999 with scale 2 gives 256000
    // bit/s. The du values read above are not kept.
    hrd.bitRate = std::max(hrd.bitRate, bitRateValue << (6 + bitRateScale));
    hrd.cpbSize = std::max(hrd.cpbSize, cpbSizeValue << (4 + cpbSizeScale));
  }
  return hrd;
}

}  // namespace

bool ReadHevcHrdParameters(RbspBitReader& in, unsigned maxNumSubLayersMinus1,
                           std::optional<HevcHrd>& nalHrd, std::optional<HevcHrd>& vclHrd) {
  const bool nal = in.Flag();
  const bool vcl = in.Flag();
  bool subPicParams = false;
  std::uint32_t bitRateScale = 0;
  std::uint32_t cpbSizeScale = 0;
  if (nal || vcl) {
    subPicParams = in.Flag();
    if (subPicParams) {
      // tick_divisor_minus2, du_cpb_removal_delay_increment_length_minus1,
      // sub_pic_cpb_params_in_pic_timing_sei_flag, dpb_output_delay_du_length_minus1
      in.Bits(19);
    }
    bitRateScale = in.Bits(4);
    cpbSizeScale = in.Bits(4);
    if (subPicParams) {
      in.Bits(4);  // cpb_size_du_scale
    }
    // initial_cpb_removal_delay_length_minus1, au_cpb_removal_delay_length_minus1,
    // dpb_output_delay_length_minus1
    in.Bits(15);
  }
  for (unsigned i = 0; i <= maxNumSubLayersMinus1; ++i) {
    const bool fixedGeneral = in.Flag();
    // fixed_pic_rate_within_cvs_flag is read only when the general flag is 0. Otherwise it is
    // taken as 1 without reading a bit.
    const bool fixedWithinCvs = fixedGeneral || in.Flag();
    bool lowDelay = false;
    if (fixedWithinCvs) {
      if (in.Ue() > kMaxElementalDurationMinus1) {
        return false;
      }
    } else {
      lowDelay = in.Flag();
    }
    std::uint32_t cpbCount = 1;
    // When low_delay_hrd_flag is 1, cpb_cnt_minus1 is absent and one CPB specification follows.
    if (!lowDelay) {
      cpbCount = in.Ue() + 1;
      if (in.Failed() || cpbCount > kMaxCpbCnt) {
        return false;
      }
    }
    if (nal) {
      const HevcHrd hrd = ReadSubLayerHrd(in, cpbCount, subPicParams, bitRateScale, cpbSizeScale);
      // Only the last sub-layer's values are kept: with maxNumSubLayersMinus1 2, sub-layers 0 and
      // 1 are read and dropped, and sub-layer 2 sets nalHrd.
      if (i == maxNumSubLayersMinus1) {
        nalHrd = hrd;
      }
    }
    if (vcl) {
      const HevcHrd hrd = ReadSubLayerHrd(in, cpbCount, subPicParams, bitRateScale, cpbSizeScale);
      if (i == maxNumSubLayersMinus1) {
        vclHrd = hrd;
      }
    }
    // Checking once per sub-layer is enough, because every read above returns a value even after
    // the reader fails.
    if (in.Failed()) {
      return false;
    }
  }
  return true;
}

}  // namespace stavrin
