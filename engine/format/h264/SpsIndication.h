#pragma once
// Where an H.264 sequence parameter set keeps its indication: after the NAL unit header, the
// bytes profile_idc, the constraint flags (constraint_set0_flag ... constraint_set5_flag and two
// reserved bits) and level_idc. A NAL unit's bytes are escaped (an emulation-prevention byte 0x03
// after two zero bytes where a byte of 0x00-0x03 would follow): offsets are counted in the
// unescaped payload and mapped back to the escaped bytes, and an edit that would add or take
// away an escape is refused, for the unit cannot grow or shrink in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Level.h"
#include "io/ByteEdit.h"

namespace stavrin {

inline constexpr std::uint8_t kH264SpsType = 7;
inline constexpr std::uint8_t kH264SubsetSpsType = 15;  // MVC and SVC: levels at bit positions
inline constexpr std::uint8_t kConstraintSet3Flag = 0x10;

constexpr std::uint8_t H264NalType(std::uint8_t header) {
  return header & 0x1F;
}

// The indication of an SPS, and where its bytes lie in the escaped NAL unit.
struct SpsIndication {
  std::size_t profileAt = 0;
  std::size_t constraintsAt = 0;
  std::size_t levelAt = 0;
  std::uint8_t profileIdc = 0;
  std::uint8_t constraints = 0;
  std::uint8_t levelIdc = 0;

  bool ConstraintSet3() const { return (constraints & kConstraintSet3Flag) != 0; }
  // The level it declares; none for a level_idc Table A-1 does not have.
  const H264Level* Level() const {
    return H264LevelDeclared(profileIdc, levelIdc, ConstraintSet3());
  }
};

// The indication of the SPS `nal` (its header byte first); none when the unit is not an SPS or
// ends before its level_idc.
std::optional<SpsIndication> ReadSpsIndication(std::span<const std::uint8_t> nal);

// The bytes of `nal` that make `sps` declare `level`, offsets from the unit's first byte: only
// those that change. None when the new bytes would add or take away an emulation-prevention
// byte.
std::optional<std::vector<ByteEdit>> SpsLevelEdit(std::span<const std::uint8_t> nal,
                                                  const SpsIndication& sps, const H264Level& level);

}  // namespace stavrin
