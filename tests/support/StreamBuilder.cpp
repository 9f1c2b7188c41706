/*
 * Builds test inputs: Hex parses digit pairs, Cat joins spans, Framed puts a big-endian length
 * before each unit, and RandomAdversarialStream draws from fourteen equally likely cases, some
 * sharing a pattern, until the length is reached.
 */
#include "StreamBuilder.h"

#include <stdexcept>

namespace stavrin::testing {

Bytes Hex(std::string_view text) {
  Bytes out;
  int high = -1;
  // Every character other than a hex digit is skipped, not only spaces, so "0x14" reads the digits
  // 0, 1 and 4 and throws for the odd count.
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0)
      continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument("odd number of hex digits");
  return out;
}

Bytes Cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Framed(std::uint8_t lengthBytes, const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    // The size is cut to lengthBytes bytes, high bytes dropped: a 300-byte unit behind 1 byte gets
    // 0x2C, and lengthBytes 0 writes no prefix.
    for (int k = lengthBytes - 1; k >= 0; --k) {
      out.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * k)));
    }
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

Bytes RandomAdversarialStream(std::mt19937_64& rng, std::size_t length, bool allowPackStartCode) {
  Bytes out;
  out.reserve(length + 16);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  auto seqId = [&] { return static_cast<std::uint8_t>(0x10 + pick(16)); };
  auto put = [&](std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  static constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0xB5, 0xBA, 0xB3, 0xB8,
                                                  0x14, 0x1F, 0x0F, 0x20, 0xFF, 0x10};
  while (out.size() < length) {
    // Cases 0 and 1 share a random byte and 4 and 5 a sequence extension, doubling their weight;
    // 13 falls to the default.
    switch (pick(14)) {
      case 0:
      case 1:
        put({byte()});
        break;
      case 2:
        put({kInteresting[pick(sizeof kInteresting)]});
        break;
      case 3:  // zero runs, now and then long ones
        out.insert(out.end(), pick(8) == 0 ? 40 + pick(300) : 1 + pick(5), 0x00);
        break;
      case 4:
      case 5:
        put({0x00, 0x00, 0x01, 0xB5, seqId(), byte()});
        break;
      case 6:
        put({0x00, 0x00, 0x01, 0xB5, static_cast<std::uint8_t>(pick(2) ? byte() : 0x00)});
        break;
      case 7: {
        std::uint8_t value = kInteresting[pick(sizeof kInteresting)];
        // Only this case swaps a drawn 0xBA for 0xB3; case 2 and random bytes are not filtered
        // this way.
        if (value == 0xBA && !allowPackStartCode)
          value = 0xB3;
        put({0x00, 0x00, 0x01, value});
        break;
      }
      case 8:
        put({0x00, 0x00, 0x01, 0x00, 0x00, 0x01});
        break;
      case 9:
        put({0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01});
        break;
      case 10:
        put({0x00, 0x00, 0x01, 0xB5, seqId(), 0x00, 0x00, 0x01});
        break;
      case 11:
        put({0x00, 0x00, 0x01});
        break;
      case 12:
        if (allowPackStartCode && pick(6) == 0)
          put({0x00, 0x00, 0x01, 0xBA});
        break;
      default:
        put({0x00, 0x01});
        break;
    }
  }
  // Cases can overshoot, a zero run by up to 339 bytes, so the cut makes the result exactly length
  // bytes, 0 giving an empty stream.
  out.resize(length);  // so that streams also end inside start codes and extensions
  return out;
}

}  // namespace stavrin::testing
