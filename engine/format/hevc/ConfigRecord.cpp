#include "ConfigRecord.h"

#include <cstddef>

namespace stavrin {

std::uint8_t HevcLengthBytes(std::span<const std::uint8_t> record) {
  constexpr std::size_t kFixedBytes = 23;  // before the arrays of parameter sets
  constexpr std::uint8_t kVersion = 1;
  if (record.size() < kFixedBytes || record[0] != kVersion) {
    return 0;
  }
  const auto bytes = static_cast<std::uint8_t>((record[21] & 0x3u) + 1);
  return bytes == 3 ? 0 : bytes;
}

}  // namespace stavrin
