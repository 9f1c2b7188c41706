/*
 * Reads an HEVC SPS from its escaped NAL unit. OpenHevcParameterSet unescapes the payload and
 * reads its profile_tier_level(), then one bit reader walks the fields after it in syntax order.
 * The fields a level limits (size, bit depth, DPB, VUI timing and HRDs) are kept. The rest are
 * read only to reach what follows, and each is checked against the range the syntax allows. The
 * helpers skip scaling lists and short-term reference picture sets and read the VUI. They share
 * the one reader, so each must consume exactly its element's bits, and any value out of range or
 * any read past the end gives no result.
 */
#include "SpsFields.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "HrdParameters.h"
#include "format/h264/BitReader.h"
#include "format/h264/VuiDescription.h"

namespace stavrin {

namespace {

// The ranges the syntax gives its elements (ITU-T H.265, 7.4.3.2 and E.3).
constexpr std::uint32_t kMaxSpsId = 15;
constexpr std::uint32_t kMaxChromaFormatIdc = 3;
constexpr std::uint32_t kMaxBitDepthMinus8 = 8;
constexpr std::uint32_t kMaxLog2PocLsbMinus4 = 12;
constexpr std::uint32_t kMaxDpbSizeMinus1 = 15;
constexpr std::uint32_t kMaxCtbLog2 = 6;
constexpr std::uint32_t kMaxTbLog2 = 5;
constexpr std::uint32_t kMaxPcmLog2 = 5;
constexpr std::uint32_t kMaxShortTermRpsSets = 64;
constexpr std::uint32_t kMaxDeltaPocMinus1 = (1u << 15) - 1;
constexpr std::uint32_t kMaxLongTermRefPicsSps = 32;
constexpr std::uint32_t kMaxSpatialSegmentationIdc = 4095;
constexpr std::uint32_t kMaxDenom = 16;  // max_bytes_per_pic_denom, max_bits_per_min_cu_denom
constexpr std::uint32_t kMaxLog2MvLength = 15;
// No syntax bound, but about twice the widest any level allows (16888 at 6.2): keeps a
// picture's samples times a rate's numerator inside 64 bits.
constexpr std::uint32_t kMaxSide = 32768;

// scaling_list_data(): only its length matters here.
bool SkipScalingListData(RbspBitReader& in) {
  // The 32x32 class (sizeId 3) has only matrixId 0 and 3, hence the step of 3 there.
  for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
    for (unsigned matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (!in.Flag()) {                       // scaling_list_pred_mode_flag
        const std::uint32_t delta = in.Ue();  // scaling_list_pred_matrix_id_delta
        // A predicted matrix may refer back at most to matrix 0 of its size; for sizeId 3 the ids
        // go in steps of 3, so matrixId 3 allows a delta of 1.
        if (delta > (sizeId == 3 ? matrixId / 3 : matrixId)) {
          return false;
        }
        continue;
      }
      // 16 coefficients for sizeId 0, and 64 for every larger size: 1 << 6, 1 << 8 and 1 << 10 are
      // all capped at 64.
      const unsigned coefficients = std::min(64u, 1u << (4 + (sizeId << 1)));
      if (sizeId > 1) {
        // Only the 16x16 and 32x32 matrices carry a DC coefficient.
        const std::int64_t dc = in.Se();  // scaling_list_dc_coef_minus8
        if (dc < -7 || dc > 247) {
          return false;
        }
      }
      for (unsigned i = 0; i < coefficients; ++i) {
        const std::int64_t delta = in.Se();  // scaling_list_delta_coef
        if (delta < -128 || delta > 127) {
          return false;
        }
      }
    }
  }
  // Reads inside the loops are not tested for failure; the test is done once here.
  return !in.Failed();
}

// st_ref_pic_set(index) in the SPS; `deltaPocs` holds NumDeltaPocs of the sets before it, which
// a predicted set builds on.
bool SkipShortTermRps(RbspBitReader& in, std::size_t index, std::uint32_t maxDecPicBufferingMinus1,
                      std::vector<std::uint32_t>& deltaPocs) {
  // The first set cannot be predicted, so for index 0 the flag is absent; short-circuit keeps it
  // unread.
  if (index != 0 && in.Flag()) {         // inter_ref_pic_set_prediction_flag
    in.Flag();                           // delta_rps_sign
    if (in.Ue() > kMaxDeltaPocMinus1) {  // abs_delta_rps_minus1
      return false;
    }
    // In the SPS the set predicts from the one before it (delta_idx_minus1 is 0).
    std::uint32_t kept = 0;
    // The set before has NumDeltaPocs pictures, and one more flag covers that set itself, hence
    // <=. The loop stops once the reader fails, so a large count on a short unit ends early.
    for (std::uint32_t j = 0; j <= deltaPocs[index - 1] && !in.Failed(); ++j) {
      const bool used = in.Flag();  // used_by_curr_pic_flag
      // use_delta_flag is present only when used_by_curr_pic_flag is 0, and short-circuit reads it
      // only then; a picture counts if either flag is 1.
      if (used || in.Flag()) {      // use_delta_flag
        ++kept;
      }
    }
    if (kept > maxDecPicBufferingMinus1) {
      return false;
    }
    // The kept count is this set's NumDeltaPocs, which the next set reads if it is predicted.
    deltaPocs.push_back(kept);
    return !in.Failed();
  }
  const std::uint32_t negative = in.Ue();
  if (in.Failed() || negative > maxDecPicBufferingMinus1) {
    return false;
  }
  const std::uint32_t positive = in.Ue();
  // The bound is written as a difference so that negative + positive is never summed before the
  // check; negative was checked first, so the subtraction cannot wrap.
  if (in.Failed() || positive > maxDecPicBufferingMinus1 - negative) {
    return false;
  }
  for (std::uint32_t i = 0; i < negative + positive; ++i) {
    if (in.Ue() > kMaxDeltaPocMinus1) {  // delta_poc_s0_minus1, delta_poc_s1_minus1
      return false;
    }
    in.Flag();  // used_by_curr_pic_s0_flag, used_by_curr_pic_s1_flag
  }
  deltaPocs.push_back(negative + positive);
  return !in.Failed();
}

// SkipVuiDescription consumes the VUI up to neutral_chroma_indication_flag. Of the rest, only
// field_seq_flag, the timing and the HRDs are kept.
bool ReadVui(RbspBitReader& in, unsigned maxNumSubLayersMinus1, HevcSpsFields& sps) {
  if (!SkipVuiDescription(in)) {
    return false;
  }
  in.Flag();  // neutral_chroma_indication_flag
  sps.fieldSeq = in.Flag();
  in.Flag();        // frame_field_info_present_flag
  if (in.Flag()) {  // default_display_window_flag
    for (int i = 0; i < 4; ++i) {
      in.Ue();
    }
  }
  if (in.Flag()) {  // vui_timing_info_present_flag
    HevcTiming timing;
    timing.numUnitsInTick = in.Bits(32);
    timing.timeScale = in.Bits(32);
    // Both values must be above 0; a zero would give no tick length or clock.
    if (in.Failed() || timing.numUnitsInTick == 0 || timing.timeScale == 0) {
      return false;
    }
    sps.timing = timing;
    if (in.Flag()) {  // vui_poc_proportional_to_timing_flag
      in.Ue();        // vui_num_ticks_poc_diff_one_minus1
    }
    if (in.Flag() && !ReadHevcHrdParameters(in, maxNumSubLayersMinus1, sps.nalHrd, sps.vclHrd)) {
      return false;
    }
  }
  if (in.Flag()) {  // bitstream_restriction_flag
    // tiles_fixed_structure_flag, motion_vectors_over_pic_boundaries_flag,
    // restricted_ref_pic_lists_flag
    in.Bits(3);
    // Five ue(v) in order: min_spatial_segmentation_idc, the two denominators, then
    // log2_max_mv_length_horizontal and vertical. || stops reading at the first one out of range.
    if (in.Ue() > kMaxSpatialSegmentationIdc || in.Ue() > kMaxDenom || in.Ue() > kMaxDenom ||
        in.Ue() > kMaxLog2MvLength || in.Ue() > kMaxLog2MvLength) {
      return false;
    }
  }
  return !in.Failed();
}

}  // namespace

std::optional<HevcSpsFields> ReadHevcSpsFields(std::span<const std::uint8_t> nal) {
  std::optional<HevcParameterSet> set = OpenHevcParameterSet(nal, kHevcSpsType);
  if (!set) {
    return std::nullopt;
  }
  // ptlEnd counts in the unescaped payload after the 2-byte header; sps_seq_parameter_set_id
  // starts there.
  RbspBitReader in(std::span<const std::uint8_t>(set->payload.bytes).subspan(set->ptlEnd));
  HevcSpsFields sps;
  sps.ptl = std::move(set->ptl);
  const unsigned maxSubLayersMinus1 = set->maxNumSubLayersMinus1;
  sps.spsId = in.Ue();
  sps.chromaFormatIdc = in.Ue();
  if (in.Failed() || sps.spsId > kMaxSpsId || sps.chromaFormatIdc > kMaxChromaFormatIdc) {
    return std::nullopt;
  }
  if (sps.chromaFormatIdc == 3) {
    sps.separateColourPlanes = in.Flag();
  }
  sps.codedWidth = in.Ue();
  sps.codedHeight = in.Ue();
  if (in.Failed() || sps.codedWidth == 0 || sps.codedHeight == 0 || sps.codedWidth > kMaxSide ||
      sps.codedHeight > kMaxSide) {
    return std::nullopt;
  }
  // The conformance window counts in chroma samples.
  const std::uint32_t chromaArrayType = sps.separateColourPlanes ? 0 : sps.chromaFormatIdc;
  // SubWidthC and SubHeightC. For 4:2:0 coded at 1920x1088, a conf_win_bottom_offset of 4 crops 8
  // rows, which leaves 1080.
  const std::uint64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
  const std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  std::uint64_t cropX = 0;
  std::uint64_t cropY = 0;
  if (in.Flag()) {  // conformance_window_flag
    // The sums are done in 64 bits, so two large ue(v) values cannot wrap before the check.
    cropX = (std::uint64_t{in.Ue()} + in.Ue()) * subWidth;
    cropY = (std::uint64_t{in.Ue()} + in.Ue()) * subHeight;
    // A window covering the whole picture is refused, so width and height stay at least 1.
    if (in.Failed() || cropX >= sps.codedWidth || cropY >= sps.codedHeight) {
      return std::nullopt;
    }
  }
  sps.width = static_cast<std::uint32_t>(sps.codedWidth - cropX);
  sps.height = static_cast<std::uint32_t>(sps.codedHeight - cropY);
  const std::uint32_t bitDepthLumaMinus8 = in.Ue();
  const std::uint32_t bitDepthChromaMinus8 = in.Ue();
  const std::uint32_t log2PocLsbMinus4 = in.Ue();
  if (in.Failed() || bitDepthLumaMinus8 > kMaxBitDepthMinus8 ||
      bitDepthChromaMinus8 > kMaxBitDepthMinus8 || log2PocLsbMinus4 > kMaxLog2PocLsbMinus4) {
    return std::nullopt;
  }
  sps.bitDepthLuma = bitDepthLumaMinus8 + 8;
  sps.bitDepthChroma = bitDepthChromaMinus8 + 8;

  // Without ordering info for each sub-layer, the highest's is given for all.
  const bool orderingForEach = in.Flag();
  // With the flag at 0, only i = maxSubLayersMinus1 runs and one triple is read. With it at 1,
  // each sub-layer's triple overwrites the last, so the highest one's stays.
  for (unsigned i = orderingForEach ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    sps.maxDecPicBufferingMinus1 = in.Ue();
    sps.maxNumReorderPics = in.Ue();
    sps.maxLatencyIncreasePlus1 = in.Ue();
    if (in.Failed() || sps.maxDecPicBufferingMinus1 > kMaxDpbSizeMinus1 ||
        sps.maxNumReorderPics > sps.maxDecPicBufferingMinus1) {
      return std::nullopt;
    }
  }

  const std::uint32_t minCbLog2Minus3 = in.Ue();
  const std::uint32_t ctbDiff = in.Ue();
  const std::uint32_t minTbLog2Minus2 = in.Ue();
  const std::uint32_t tbDiff = in.Ue();
  const std::uint32_t depthInter = in.Ue();  // max_transform_hierarchy_depth_inter
  const std::uint32_t depthIntra = in.Ue();
  // Each value is capped before the sums below so that they cannot overflow.
  if (in.Failed() || minCbLog2Minus3 > kMaxCtbLog2 || ctbDiff > kMaxCtbLog2 ||
      minTbLog2Minus2 > kMaxTbLog2 || tbDiff > kMaxTbLog2) {
    return std::nullopt;
  }
  const std::uint32_t minCbLog2 = minCbLog2Minus3 + 3;
  const std::uint32_t ctbLog2 = minCbLog2 + ctbDiff;
  const std::uint32_t minTbLog2 = minTbLog2Minus2 + 2;
  const std::uint32_t maxTbLog2 = minTbLog2 + tbDiff;
  // ctbLog2 >= minCbLog2 > minTbLog2 is checked before the depth tests run, so their subtractions
  // cannot wrap.
  if (ctbLog2 > kMaxCtbLog2 || maxTbLog2 > std::min(ctbLog2, kMaxTbLog2) ||
      minTbLog2 >= minCbLog2 || depthInter > ctbLog2 - minTbLog2 ||
      depthIntra > ctbLog2 - minTbLog2) {
    return std::nullopt;
  }
  // Coded sizes must be multiples of the minimum coding block: with minCbLog2 3 the mask is 7, so
  // 1920 passes and 1366 does not.
  const std::uint32_t minCbMask = (1u << minCbLog2) - 1;
  if ((sps.codedWidth & minCbMask) != 0 || (sps.codedHeight & minCbMask) != 0) {
    return std::nullopt;
  }
  if (in.Flag() && in.Flag() && !SkipScalingListData(in)) {
    return std::nullopt;  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
  }
  in.Flag();        // amp_enabled_flag
  in.Flag();        // sample_adaptive_offset_enabled_flag
  if (in.Flag()) {  // pcm_enabled_flag
    in.Bits(8);     // pcm_sample_bit_depth_luma_minus1, pcm_sample_bit_depth_chroma_minus1
    const std::uint32_t minPcmLog2Minus3 = in.Ue();
    const std::uint32_t pcmDiff = in.Ue();
    // The smallest PCM block's log2 lies in 3 to 5 and the largest may not pass 5, so the
    // difference may be at most 2 minus minPcmLog2Minus3.
    if (in.Failed() || minPcmLog2Minus3 > kMaxPcmLog2 - 3 ||
        pcmDiff > kMaxPcmLog2 - minPcmLog2Minus3 - 3) {
      return std::nullopt;
    }
    in.Flag();  // pcm_loop_filter_disabled_flag
  }
  const std::uint32_t shortTermSets = in.Ue();
  if (in.Failed() || shortTermSets > kMaxShortTermRpsSets) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> deltaPocs;
  deltaPocs.reserve(shortTermSets);
  for (std::uint32_t i = 0; i < shortTermSets; ++i) {
    // Each set is bounded by the DPB size the ordering loop left, which is that of the highest
    // sub-layer.
    if (!SkipShortTermRps(in, i, sps.maxDecPicBufferingMinus1, deltaPocs)) {
      return std::nullopt;
    }
  }
  if (in.Flag()) {  // long_term_ref_pics_present_flag
    const std::uint32_t longTerm = in.Ue();
    if (in.Failed() || longTerm > kMaxLongTermRefPicsSps) {
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < longTerm; ++i) {
      // This field is log2_max_pic_order_cnt_lsb bits wide.
      in.Bits(log2PocLsbMinus4 + 4);  // lt_ref_pic_poc_lsb_sps
      in.Flag();                      // used_by_curr_pic_lt_sps_flag
    }
  }
  in.Flag();                                                 // sps_temporal_mvp_enabled_flag
  in.Flag();                                                 // strong_intra_smoothing_enabled_flag
  if (in.Flag() && !ReadVui(in, maxSubLayersMinus1, sps)) {  // vui_parameters_present_flag
    return std::nullopt;
  }
  // Extensions follow the flag, unread; without them the stop bit does.
  const bool extensions = in.Flag();
  // Without extensions, the next bit must be the stop bit 1. With extensions, the rest is not
  // read.
  if (!extensions && !in.Flag()) {  // rbsp_stop_one_bit
    return std::nullopt;
  }
  if (in.Failed()) {
    return std::nullopt;
  }
  return sps;
}

}  // namespace stavrin
