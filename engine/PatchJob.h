#pragma once
// One conversion of one source stream, from opening the files to the final status.

#include <cstddef>
#include <cstdint>

#include "JobHost.h"
#include "MillisecondTimer.h"
#include "PatchSettings.h"

namespace stavrin {

enum class JobEnd {
  kCompleted,              // the end of input was reached
  kProgramStreamRefused,   // a pack start code was met
  kSourceOpenFailed,       // empty path, missing, unreadable (or, in place, not writable)
  kDestinationOpenFailed,  // copy mode
  kDestinationIsSource,    // copy mode: the destination names the source file itself
  kReadFailed,             // the source failed in mid-stream
  kWriteFailed,            // a write to the destination (or, in place, to the source) failed
  kStopped,                // PatchSettings::stopRequested was seen at a safe point
};

struct JobOutcome {
  JobEnd end = JobEnd::kCompleted;
  bool inPlace = false;
  std::uint64_t bytesConsumed = 0;      // bytes of the source scanned
  std::uint64_t extensionsPatched = 0;  // sequence extensions whose first byte was replaced
  std::int64_t sourceSize = -1;         // as measured at the start (-1 if it could not be)
  bool destinationOpened = false;       // copy mode: the destination was created or emptied
  std::uint32_t elapsedSeconds = 0;     // the number shown in the final status
};

struct JobEnvironment {
  MillisecondTimer readTimer = ReadMillisecondTimer;
  // Tuning, for tests: the size of the blocks in which the source is read or mapped (0 for the
  // default), and whether memory mapping and in-kernel copying may be used where the platform
  // has them (false forces the portable read-and-write path).
  std::size_t blockBytes = 0;
  bool useFastPaths = true;
};

// Runs one job on the calling thread and returns when it has ended. Every job, successful or
// not, ends with ShowStatus("Done!  [elapsed: N sec]") as its last call to the host; every file
// the job opened is closed by then.
JobOutcome RunPatchJob(PatchSettings& settings, JobHost& host,
                       const JobEnvironment& environment = {});

}  // namespace stavrin
