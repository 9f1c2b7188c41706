// The two CRC-32s of the containers: MPEG's and the reflected one of zlib and Matroska, and the
// reflected one computed anew from the bytes that changed alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "container/Crc32.h"

namespace stavrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The check values of the two algorithms over "123456789", as catalogues of CRCs list them
// (CRC-32/MPEG-2 and CRC-32/ISO-HDLC), and what an empty input gives.
TEST(Crc32Test, CheckValues) {
  constexpr std::string_view kCheck = "123456789";
  const Bytes check(kCheck.begin(), kCheck.end());
  EXPECT_EQ(MpegCrc32(check), 0x0376E6E7u);
  EXPECT_EQ(ReflectedCrc32(check), 0xCBF43926u);
  EXPECT_EQ(MpegCrc32({}), 0xFFFFFFFFu);
  EXPECT_EQ(ReflectedCrc32({}), 0u);
}

TEST(Crc32Test, AfterChangesIsTheCrcOfTheChangedBytes) {
  std::mt19937_64 rng(5);
  for (const std::size_t size : {1u, 2u, 5u, 64u, 1000u, 70000u}) {
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
      b = static_cast<std::uint8_t>(rng());
    }
    for (const std::uint32_t wrongBy : {0u, 0x80000001u}) {
      const std::uint32_t stored = ReflectedCrc32(bytes) ^ wrongBy;
      Bytes after = bytes;
      std::vector<CrcChange> changes;
      for (std::size_t at = rng() % size; at < size; at += 1 + rng() % 900) {
        const auto delta = static_cast<std::uint8_t>(1 + rng() % 255);
        after[at] ^= delta;
        changes.push_back({at, delta});
      }
      EXPECT_EQ(ReflectedCrc32AfterChanges(stored, changes, size), ReflectedCrc32(after) ^ wrongBy)
          << size;
    }
  }
}

}  // namespace
}  // namespace stavrin
