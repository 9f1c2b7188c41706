#pragma once
// EBML, as Matroska codes it: each element an id and a size, both variable-length integers of
// 1 to 8 bytes whose first byte's leading zeros say how many bytes follow, then the data. A size
// whose bits are all ones is unknown (a live recording's segment or cluster). A CRC-32 element
// holds the reflected CRC-32 of Crc32.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace stavrin {

// The bytes a variable-length integer takes, from its first byte; 0 for the byte 0x00.
constexpr std::size_t VintBytes(std::uint8_t first) {
  for (std::size_t n = 1; n <= 8; ++n) {
    if ((first & (0x80u >> (n - 1))) != 0) {
      return n;
    }
  }
  return 0;
}

// An element id: its bytes as they stand, marker bit kept (0x1A45DFA3).
constexpr std::uint64_t EbmlId(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) {
    value = (value << 8) | b;
  }
  return value;
}

// A size or number: the marker bit taken away; std::nullopt when all its bits are ones.
constexpr std::optional<std::uint64_t> EbmlSize(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::uint64_t value = bytes[0] & (0xFFu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    value = (value << 8) | bytes[i];
  }
  const std::uint64_t ones = (std::uint64_t{1} << (7 * n)) - 1;
  if (value == ones) {
    return std::nullopt;
  }
  return value;
}

// A whole variable-length integer read from `bytes` at `at`: its value (std::nullopt: all ones)
// and the bytes it takes; 0 bytes when it does not fit or does not parse.
struct Vint {
  std::optional<std::uint64_t> value;
  std::size_t bytes = 0;
};
constexpr Vint ReadVint(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at >= bytes.size()) {
    return {};
  }
  const std::size_t n = VintBytes(bytes[at]);
  if (n == 0 || bytes.size() - at < n) {
    return {};
  }
  return {EbmlSize(bytes.subspan(at, n)), n};
}
constexpr Vint ReadId(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at >= bytes.size()) {
    return {};
  }
  const std::size_t n = VintBytes(bytes[at]);
  if (n == 0 || bytes.size() - at < n) {
    return {};
  }
  return {EbmlId(bytes.subspan(at, n)), n};
}

}  // namespace stavrin
