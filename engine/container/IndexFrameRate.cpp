/*
 * Derives a video track's frame rate from its index. DurationTally counts each distinct sample
 * duration in 16 fixed slots, and SetRate divides the timescale by the most common one.
 * FrameRateOfFrameDuration snaps a nanosecond duration to a standard rate within 1000 ns, or else
 * divides 1e9 by it. Both reduce the ratio with Reduced.
 */
#include "IndexFrameRate.h"

#include <algorithm>
#include <numeric>

namespace stavrin {

namespace {

// numerator / denominator in lowest terms; none when it does not fit FrameRate.
std::optional<FrameRate> Reduced(std::uint64_t numerator, std::uint64_t denominator) {
  // Zero on either side states no rate; with both zero, gcd would give 0 and the divisions below
  // would fault.
  if (numerator == 0 || denominator == 0) {
    return std::nullopt;
  }
  const std::uint64_t common = std::gcd(numerator, denominator);
  numerator /= common;
  denominator /= common;
  if (numerator > UINT32_MAX || denominator > UINT32_MAX) {
    return std::nullopt;
  }
  return FrameRate{static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
}

// Film, PAL and NTSC rates and their multiples, which muxers round to whole nanoseconds.
constexpr std::array<FrameRate, 13> kStandardRates = {{
    {24000, 1001},
    {24, 1},
    {25, 1},
    {30000, 1001},
    {30, 1},
    {48000, 1001},
    {48, 1},
    {50, 1},
    {60000, 1001},
    {60, 1},
    {100, 1},
    {120000, 1001},
    {120, 1},
}};

}  // namespace

void DurationTally::Add(std::uint32_t duration, std::uint64_t samples) {
  if (samples == 0 || tooMany_) {
    return;
  }
  const auto end = counts_.begin() + static_cast<std::ptrdiff_t>(used_);
  const auto found = std::find_if(
      counts_.begin(), end, [duration](const auto& count) { return count.first == duration; });
  if (found != end) {
    found->second = samples > UINT64_MAX - found->second ? UINT64_MAX : found->second + samples;
  } else if (used_ < kMostDistinct) {
    counts_[used_++] = {duration, samples};
  } else {
    // A seventeenth distinct duration stops the tally for good: later calls return at once, and
    // SetRate gives no rate.
    tooMany_ = true;
  }
}

void DurationTally::SetRate(std::uint32_t timescale, StreamRates& rates) const {
  rates.frameRate.reset();
  rates.frameRateOfMostCommon = false;
  if (tooMany_ || used_ == 0) {
    return;
  }
  const auto end = counts_.begin() + static_cast<std::ptrdiff_t>(used_);
  const auto most = std::max_element(
      counts_.begin(), end, [](const auto& a, const auto& b) { return a.second < b.second; });
  // With max_element, a tie goes to the duration added first. Example: timescale 90000 over
  // duration 3003 reduces by 3 to 30000/1001.
  rates.frameRate = Reduced(timescale, most->first);
  rates.frameRateOfMostCommon = rates.frameRate && used_ > 1;
}

std::optional<FrameRate> FrameRateOfFrameDuration(std::uint64_t nanoseconds) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  constexpr std::uint64_t kTolerance = 1'000;  // ns: muxers round the duration to whole ones
  if (nanoseconds == 0) {
    return std::nullopt;
  }
  for (const FrameRate& rate : kStandardRates) {
    // The nominal frame length, rounded to the nearest ns: 24000/1001 gives 41708333.
    const std::uint64_t nominal =
        (kSecond * rate.denominator + rate.numerator / 2) / rate.numerator;
    const std::uint64_t off = nanoseconds > nominal ? nanoseconds - nominal : nominal - nanoseconds;
    if (off <= kTolerance) {
      return rate;
    }
  }
  // No standard rate is near: 33000000 ns reduces to 1000/33.
  return Reduced(kSecond, nanoseconds);
}

}  // namespace stavrin
