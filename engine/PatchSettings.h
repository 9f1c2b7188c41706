#pragma once
// The settings of the next or running patch job, shared between the window (or command line)
// that writes them and the worker thread that reads them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/ProfileLevel.h"

namespace stavrin {

// Paths are 8-bit text of the system code page; the dialog limits them to this many bytes.
inline constexpr std::size_t kMaxPathBytes = 2047;

struct PatchSettings {
  // Read by the job only while it opens its files: the host must not change them while a job
  // is starting (the dialog writes them on Convert, before the worker exists).
  std::string sourcePath;
  std::string destPath;

  // Read afresh at every sequence extension, so a change during a job applies from the next one.
  std::atomic<std::int32_t> profileCode{kProfileMain};
  std::atomic<std::int32_t> levelCode{kLevelMain};

  // Nonzero selects in-place mode. The job takes the mode once, when it starts.
  std::atomic<std::int32_t> inPlace{0};

  // Set by the host to end the running job at the next safe point (never between the two bytes
  // of one sequence extension). The job never clears it: the host resets it before it starts a
  // job, so a stop asked for while a job is starting is not lost.
  std::atomic<bool> stopRequested{false};
};

}  // namespace stavrin
