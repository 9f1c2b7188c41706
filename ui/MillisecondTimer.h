#pragma once
// The clock of a job's elapsed time: a 32-bit millisecond count that wraps, like the Windows
// multimedia timer.

#include <cstdint>
#include <functional>

namespace stavrin {

using MillisecondTimer = std::function<std::uint32_t()>;

// timeGetTime() on Windows, a monotonic clock cut to 32 bits elsewhere.
std::uint32_t ReadMillisecondTimer();

// Whole seconds between two readings, with unsigned 32-bit arithmetic (one wrap is harmless).
constexpr std::uint32_t ElapsedSeconds(std::uint32_t start, std::uint32_t end) {
  return static_cast<std::uint32_t>(end - start) / 1000u;
}

}  // namespace stavrin
