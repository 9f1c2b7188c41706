#pragma once
// HEVC's configuration record (MP4's hvcC box, Matroska's CodecPrivate of V_MPEGH/ISO/HEVC): so
// far, how its samples are framed.

#include <cstdint>
#include <span>

namespace stavrin {

// The size of the length before each NAL unit in the samples an hvcC `record` describes:
// lengthSizeMinusOne (in its 22nd byte) + 1, that is 1, 2 or 4; 0 for a record that does not say
// (too short for its fixed part, another version, a size of 3).
std::uint8_t HevcLengthBytes(std::span<const std::uint8_t> record);

}  // namespace stavrin
