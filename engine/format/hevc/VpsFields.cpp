/*
 * Reads an HEVC VPS from its escaped NAL unit. OpenHevcParameterSet unescapes it and reads its
 * profile_tier_level(), and a bit reader then continues through the DPB info, the layer sets and
 * the timing. Only the first hrd_parameters() is read, and it is kept only when it is for layer
 * set 0.
 */
#include "VpsFields.h"

#include <utility>

#include "format/h264/BitReader.h"

namespace stavrin {

namespace {

constexpr std::uint32_t kMaxDpbSizeMinus1 = 15;
constexpr std::uint32_t kMaxLayerSetsMinus1 = 1023;
constexpr std::uint32_t kMaxLayerId = 62;

}  // namespace

std::optional<HevcVpsFields> ReadHevcVpsFields(std::span<const std::uint8_t> nal) {
  std::optional<HevcParameterSet> set = OpenHevcParameterSet(nal, kHevcVpsType);
  if (!set) {
    return std::nullopt;
  }
  RbspBitReader in(std::span<const std::uint8_t>(set->payload.bytes).subspan(set->ptlEnd));
  HevcVpsFields vps;
  vps.ptl = std::move(set->ptl);
  // vps_video_parameter_set_id is the top 4 bits of the payload's first byte.
  vps.vpsId = static_cast<std::uint32_t>(set->payload.bytes[0] >> 4);
  vps.maxSubLayersMinus1 = set->maxNumSubLayersMinus1;

  // Without ordering info for each sub-layer, the highest's is given for all.
  const bool orderingForEach = in.Flag();
  // As in the SPS: one triple when the flag is 0, otherwise one per sub-layer, with the last one
  // kept.
  for (unsigned i = orderingForEach ? 0 : vps.maxSubLayersMinus1; i <= vps.maxSubLayersMinus1;
       ++i) {
    vps.maxDecPicBufferingMinus1 = in.Ue();
    vps.maxNumReorderPics = in.Ue();
    vps.maxLatencyIncreasePlus1 = in.Ue();
    if (in.Failed() || vps.maxDecPicBufferingMinus1 > kMaxDpbSizeMinus1 ||
        vps.maxNumReorderPics > vps.maxDecPicBufferingMinus1) {
      return std::nullopt;
    }
  }
  const std::uint32_t maxLayerId = in.Bits(6);
  const std::uint32_t layerSetsMinus1 = in.Ue();
  if (in.Failed() || maxLayerId > kMaxLayerId || layerSetsMinus1 > kMaxLayerSetsMinus1) {
    return std::nullopt;
  }
  // Layer set 0 is implied. Each set after it has maxLayerId + 1 inclusion flags, and reading
  // stops once the reader fails rather than running up to 1023 x 63 flags.
  for (std::uint32_t i = 1; i <= layerSetsMinus1 && !in.Failed(); ++i) {
    for (std::uint32_t j = 0; j <= maxLayerId; ++j) {
      in.Flag();  // layer_id_included_flag
    }
  }
  std::uint32_t hrdCount = 0;
  if (in.Flag()) {  // vps_timing_info_present_flag
    HevcTiming timing;
    timing.numUnitsInTick = in.Bits(32);
    timing.timeScale = in.Bits(32);
    if (in.Failed() || timing.numUnitsInTick == 0 || timing.timeScale == 0) {
      return std::nullopt;
    }
    vps.timing = timing;
    if (in.Flag()) {  // vps_poc_proportional_to_timing_flag
      in.Ue();        // vps_num_ticks_poc_diff_one_minus1
    }
    hrdCount = in.Ue();
    // vps_num_hrd_parameters may be at most vps_num_layer_sets_minus1 + 1.
    if (in.Failed() || hrdCount > layerSetsMinus1 + 1) {
      return std::nullopt;
    }
    if (hrdCount > 0) {
      const std::uint32_t layerSet = in.Ue();  // hrd_layer_set_idx[0]
      std::optional<HevcHrd> nalHrd;
      std::optional<HevcHrd> vclHrd;
      // For the first HRD, cprms_present_flag is implied to be 1, so no flag is read before
      // hrd_parameters().
      if (in.Failed() || layerSet > layerSetsMinus1 ||
          !ReadHevcHrdParameters(in, vps.maxSubLayersMinus1, nalHrd, vclHrd)) {
        return std::nullopt;
      }
      if (layerSet == 0) {
        vps.nalHrd = nalHrd;
        vps.vclHrd = vclHrd;
      }
    }
  }
  // Later HRDs may share the first's common part, and are left unread; with one at most, the
  // extension flag and, without extensions, the stop bit follow.
  if (hrdCount <= 1) {
    // With at most one HRD, every bit up to here has been read, so the extension flag sits at a
    // known place.
    const bool extensions = in.Flag();
    if (!extensions && !in.Flag()) {  // rbsp_stop_one_bit
      return std::nullopt;
    }
  }
  if (in.Failed()) {
    return std::nullopt;
  }
  return vps;
}

}  // namespace stavrin
