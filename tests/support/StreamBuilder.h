#pragma once
// Builders for test streams: hex literals, fillers, and random streams dense in the patterns
// that trip a start-code scanner.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace stavrin::testing {

using Bytes = std::vector<std::uint8_t>;

// "00 00 01 B5 14 8A" -> bytes; spaces are ignored.
Bytes Hex(std::string_view text);
Bytes Cat(std::initializer_list<std::span<const std::uint8_t>> parts);
// NAL units each behind a big-endian length of `lengthBytes` bytes, as MP4 and Matroska keep them.
Bytes Framed(std::uint8_t lengthBytes, const std::vector<Bytes>& units);
// `count` bytes that cannot take part in a start code.
inline Bytes Filler(std::size_t count, std::uint8_t value = 0x55) {
  return Bytes(count, value);
}

// A random stream of about `length` bytes made of start codes, sequence extensions (identifiers
// 0x10-0x1F), other extensions, zero runs, the overlapping patterns ("00 00 01 00 00 01",
// "00 00 01 B5 00 00 01", "00 00 01 B5 1x 00 00 01"), pack start codes (only when
// `allowPackStartCode`) and random bytes.
Bytes RandomAdversarialStream(std::mt19937_64& rng, std::size_t length, bool allowPackStartCode);

}  // namespace stavrin::testing
