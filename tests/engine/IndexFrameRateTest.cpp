// A frame rate from Matroska's DefaultDuration, nanoseconds per frame rounded by the muxer: the
// standard rates it rounds back to, the others it keeps exact, and what states none.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "container/IndexFrameRate.h"

namespace stavrin {
namespace {

TEST(IndexFrameRateTest, FrameDurationRoundsToTheStandardRateWithinAMicrosecond) {
  const struct {
    std::uint64_t nanoseconds;
    std::optional<FrameRate> rate;
  } cases[] = {
      {41708333, FrameRate{24000, 1001}},
      {41708334, FrameRate{24000, 1001}},
      {41709333, FrameRate{24000, 1001}},          // 1 µs off
      {41709334, FrameRate{500000000, 20854667}},  // just more: kept exact
      {40000000, FrameRate{25, 1}},
      {33366667, FrameRate{30000, 1001}},
      {20000000, FrameRate{50, 1}},
      {16683333, FrameRate{60000, 1001}},
      {41000000, FrameRate{1000, 41}},
      {5000000000, FrameRate{1, 5}},  // a frame every five seconds
      {0, std::nullopt},
      {UINT64_MAX, std::nullopt},  // no FrameRate holds it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    EXPECT_EQ(FrameRateOfFrameDuration(c.nanoseconds), c.rate);
  }
}

}  // namespace
}  // namespace stavrin
