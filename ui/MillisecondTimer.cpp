#include "MillisecondTimer.h"

#ifdef _WIN32
// windows.h first: mmsystem.h needs its types.
#include <windows.h>

#include <mmsystem.h>
#else
#include <chrono>
#endif

namespace stavrin {

std::uint32_t ReadMillisecondTimer() {
#ifdef _WIN32
  return timeGetTime();
#else
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Cut to 32 bits on purpose: the elapsed time is computed modulo 2^32, like timeGetTime().
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
#endif
}

}  // namespace stavrin
