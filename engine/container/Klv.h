#pragma once
// KLV coding as MXF uses it: a 16-byte universal label as the key, a BER length (one byte below
// 0x80; else 0x80 + n, then n bytes of length, n from 1 to 8), the value. Header metadata sets
// are local sets: items of a 2-byte local tag, a 2-byte length and the value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace stavrin {

using Ul = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kKlvKeyBytes = 16;
// A key and the longest BER length: the most a KLV header takes.
inline constexpr std::size_t kKlvHeaderMaxBytes = kKlvKeyBytes + 9;

// Labels match whatever the version of the registry they name (byte 7).
constexpr bool SameUl(std::span<const std::uint8_t> a, const Ul& b) {
  if (a.size() < b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i != 7 && a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// The first `n` bytes match, version byte aside.
constexpr bool UlStartsWith(std::span<const std::uint8_t> a, const Ul& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 7 && a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

constexpr std::uint64_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t at,
                                      std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[at + i];
  }
  return value;
}

// The bytes a BER length takes, from its first byte: 0 for the forms MXF does not allow (the
// indefinite 0x80, more than 8 bytes of length).
constexpr std::size_t BerLengthBytes(std::uint8_t first) {
  if (first < 0x80) {
    return 1;
  }
  const std::size_t n = first & 0x7Fu;
  return n >= 1 && n <= 8 ? 1 + n : 0;
}

// The length a whole BER length says.
constexpr std::uint64_t BerLength(std::span<const std::uint8_t> ber) {
  return ber[0] < 0x80 ? ber[0] : ReadBigEndian(ber, 1, ber.size() - 1);
}

// One item of a local set.
struct LocalItem {
  std::uint16_t tag = 0;
  std::size_t at = 0;  // index of its value in the set's value
  std::span<const std::uint8_t> value;
};

// Calls `on(item)` for each item of a local set's value; false when an item runs past the end.
template <typename OnItem>
bool ForEachLocalItem(std::span<const std::uint8_t> set, OnItem&& on) {
  std::size_t at = 0;
  while (at < set.size()) {
    if (set.size() - at < 4) {
      return false;
    }
    const auto tag = static_cast<std::uint16_t>(ReadBigEndian(set, at, 2));
    const auto length = static_cast<std::size_t>(ReadBigEndian(set, at + 2, 2));
    if (set.size() - at - 4 < length) {
      return false;
    }
    on(LocalItem{tag, at + 4, set.subspan(at + 4, length)});
    at += 4 + length;
  }
  return true;
}

// A batch or array value: a count and an element size (4 bytes each), then the elements; the
// elements when they fit in it.
inline std::optional<std::span<const std::uint8_t>> BatchElements(
    std::span<const std::uint8_t> value, std::size_t elementBytes) {
  if (value.size() < 8) {
    return std::nullopt;
  }
  const std::uint64_t count = ReadBigEndian(value, 0, 4);
  const std::uint64_t size = ReadBigEndian(value, 4, 4);
  if ((count != 0 && size != elementBytes) || count > (value.size() - 8) / elementBytes) {
    return std::nullopt;
  }
  return value.subspan(8, static_cast<std::size_t>(count) * elementBytes);
}

}  // namespace stavrin
