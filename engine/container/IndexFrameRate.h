#pragma once
// A video stream's frame rate as a container's index states it: the durations of its samples in
// the track's timescale (MP4's mdhd and stts), or one duration in nanoseconds (Matroska's
// DefaultDuration).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "format/StreamRates.h"

namespace stavrin {

// Tallies a track's sample durations run by run, keeping a few distinct values: a track of many
// durations states no frame rate, and a hostile table cannot make the tally grow.
class DurationTally {
 public:
  void Add(std::uint32_t duration, std::uint64_t samples);
  // The rate of the most common duration in `timescale` units per second, marked as such when
  // the durations differ; none when the timescale or that duration is 0, or the durations were
  // too many to tally.
  void SetRate(std::uint32_t timescale, StreamRates& rates) const;

 private:
  static constexpr std::size_t kMostDistinct = 16;
  std::array<std::pair<std::uint32_t, std::uint64_t>, kMostDistinct> counts_{};
  std::size_t used_ = 0;
  bool tooMany_ = false;
};

// The frame rate of a frame `nanoseconds` long: a standard rate when within 1 µs of it (41708333
// is 24000/1001), else 1e9 / nanoseconds; none for 0 or a frame too long to express.
std::optional<FrameRate> FrameRateOfFrameDuration(std::uint64_t nanoseconds);

}  // namespace stavrin
