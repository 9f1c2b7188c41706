#pragma once
// Reading an H.264 RBSP: the NAL unit's payload with its emulation-prevention bytes taken out,
// then fixed-width fields and Exp-Golomb codes (ue(v), se(v)) from it, most significant bit
// first. A read past the end gives zero and marks the reader failed, so a parser checks once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace stavrin {

// Calls `take(byte, index)` with each byte of `escaped` but the 0x03 that follows each pair of
// zero bytes (an emulation-prevention byte, H.264's and HEVC's alike), `index` its place there.
template <typename Take>
void ForEachUnescaped(std::span<const std::uint8_t> escaped, Take&& take) {
  int zeros = 0;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const std::uint8_t byte = escaped[i];
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    take(byte, i);
  }
}

// `escaped` without its emulation-prevention bytes.
inline std::vector<std::uint8_t> UnescapeRbsp(std::span<const std::uint8_t> escaped) {
  std::vector<std::uint8_t> rbsp;
  rbsp.reserve(escaped.size());
  ForEachUnescaped(escaped, [&rbsp](std::uint8_t byte, std::size_t) { rbsp.push_back(byte); });
  return rbsp;
}

class RbspBitReader {
 public:
  explicit RbspBitReader(std::span<const std::uint8_t> rbsp) : bytes_(rbsp) {}

  bool Failed() const { return failed_; }

  // u(n), n up to 32.
  std::uint32_t Bits(unsigned n) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
      value = (value << 1) | Bit();
    }
    return value;
  }

  bool Flag() { return Bit() != 0; }

  // ue(v): up to 2^32 - 2; longer codes fail, for no syntax element needs them.
  std::uint32_t Ue() {
    unsigned zeros = 0;
    while (Bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + Bits(zeros);
    return failed_ ? 0 : static_cast<std::uint32_t>(value);
  }

  // se(v): from -(2^31 - 1) to 2^31 - 1.
  std::int64_t Se() {
    const std::uint32_t code = Ue();
    const auto magnitude = static_cast<std::int64_t>((std::uint64_t{code} + 1) / 2);
    return (code & 1) != 0 ? magnitude : -magnitude;
  }

 private:
  std::uint32_t Bit() {
    if (failed_ || at_ / 8 >= bytes_.size()) {
      failed_ = true;
      return 0;
    }
    const std::uint32_t bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    return bit;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace stavrin
