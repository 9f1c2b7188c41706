#pragma once
// The two CRC-32s that containers put over their bytes, both of the polynomial 0x04C11DB7:
// - MPEG's, which ends each program table section and a program stream map: the bits taken
//   most significant first, initial value all ones, no final xor (a section whose CRC_32 is
//   right gives 0 over all its bytes);
// - the reflected one of zlib, which Matroska's CRC-32 element holds (little-endian): the bits
//   taken least significant first (the polynomial reflected, 0xEDB88320), initial value and
//   final xor all ones. With it, what it takes to compute one anew from the bytes that changed
//   alone.

#include <cstdint>
#include <span>

namespace stavrin {

// MPEG's CRC_32 of `bytes`.
std::uint32_t MpegCrc32(std::span<const std::uint8_t> bytes);

// The reflected CRC-32 of `bytes`, as zlib's crc32() and Matroska's CRC-32 element give it.
std::uint32_t ReflectedCrc32(std::span<const std::uint8_t> bytes);

// The reflected CRC-32 of the bytes of a range after some of them changed, from the one stored
// before and the changes alone: CRC-32 is linear, so the new value is the old xor the CRC (zero
// initial value, no final xor) of the change pattern (old xor new where a byte changed, zeros
// elsewhere, to the end of the range). Each change costs O(log n): the zeros between changes are
// crossed by multiplying with x^(8n) modulo the polynomial, as zlib's crc32_combine does. A
// stored value that was wrong stays exactly as wrong.
struct CrcChange {
  std::uint64_t at = 0;    // index in the range, increasing
  std::uint8_t delta = 0;  // old xor new
};
std::uint32_t ReflectedCrc32AfterChanges(std::uint32_t stored, std::span<const CrcChange> changes,
                                         std::uint64_t rangeBytes);

}  // namespace stavrin
