#pragma once
// The timing and hypothetical reference decoders an HEVC VUI or VPS gives (ITU-T H.265, E.2).

#include <cstdint>
#include <optional>

namespace stavrin {

class RbspBitReader;

// One HRD (NAL or VCL) of the highest sub-layer: the largest bit rate and CPB size over its
// SchedSelIdx, for the level bounds every one of them.
struct HevcHrd {
  std::uint64_t bitRate = 0;  // bit/s: (bit_rate_value_minus1 + 1) << (6 + bit_rate_scale)
  std::uint64_t cpbSize = 0;  // bits: (cpb_size_value_minus1 + 1) << (4 + cpb_size_scale)
};

struct HevcTiming {
  std::uint32_t numUnitsInTick = 0;  // both non-zero; a tick is a picture
  std::uint32_t timeScale = 0;
};

// hrd_parameters(1, `maxNumSubLayersMinus1`) from `in`: the NAL and VCL HRDs of the highest
// sub-layer, each set when present. False when a value lies outside its range or `in` ends.
bool ReadHevcHrdParameters(RbspBitReader& in, unsigned maxNumSubLayersMinus1,
                           std::optional<HevcHrd>& nalHrd, std::optional<HevcHrd>& vclHrd);

}  // namespace stavrin
