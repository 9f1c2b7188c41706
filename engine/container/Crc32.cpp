#include "Crc32.h"

#include <array>
#include <cstddef>

namespace stavrin {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

// One bit through the register, most significant bit first.
constexpr std::uint32_t MpegStep(std::uint32_t crc) {
  return (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
}
// One bit through the register, least significant bit first.
constexpr std::uint32_t ReflectedStep(std::uint32_t crc) {
  return (crc & 1u) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
}

// What eight steps do to a byte at the register's input end.
constexpr std::array<std::uint32_t, 256> MakeMpegTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = MpegStep(crc);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> MakeReflectedTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) {
      crc = ReflectedStep(crc);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kMpegTable = MakeMpegTable();
constexpr std::array<std::uint32_t, 256> kReflectedTable = MakeReflectedTable();

// a times b modulo the polynomial, both reflected.
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = 1u << 31;
  std::uint32_t p = 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) {
        break;
      }
    }
    m >>= 1;
    b = ReflectedStep(b);
  }
  return p;
}

// x^(8 n) modulo the polynomial: what n zero bytes do to a CRC register.
std::uint32_t ZerosOperator(std::uint64_t n) {
  static const auto powers = [] {
    std::array<std::uint32_t, 64> t{};
    std::uint32_t p = 1u << 30;  // x^1
    t[0] = p;
    for (std::size_t k = 1; k < t.size(); ++k) {
      t[k] = p = MultiplyModP(p, p);
    }
    return t;
  }();
  std::uint32_t p = 1u << 31;  // x^0
  for (std::size_t k = 3; n != 0; n >>= 1, ++k) {
    if ((n & 1u) != 0) {
      p = MultiplyModP(powers[k % 64], p);
    }
  }
  return p;
}

}  // namespace

std::uint32_t MpegCrc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc = (crc << 8) ^ kMpegTable[((crc >> 24) ^ b) & 0xFFu];
  }
  return crc;
}

std::uint32_t ReflectedCrc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc = kReflectedTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t ReflectedCrc32AfterChanges(std::uint32_t stored, std::span<const CrcChange> changes,
                                         std::uint64_t rangeBytes) {
  // The register, zero at first, run over the pattern: across zeros by the operator, through a
  // changed byte by one step of the table-free update.
  std::uint32_t crc = 0;
  std::uint64_t at = 0;
  for (const CrcChange& change : changes) {
    if (change.at > at) {
      crc = MultiplyModP(ZerosOperator(change.at - at), crc);
    }
    crc ^= change.delta;
    for (int k = 0; k < 8; ++k) {
      crc = ReflectedStep(crc);
    }
    at = change.at + 1;
  }
  if (changes.empty()) {
    return stored;
  }
  if (rangeBytes > at) {
    crc = MultiplyModP(ZerosOperator(rangeBytes - at), crc);
  }
  return stored ^ crc;
}

}  // namespace stavrin
