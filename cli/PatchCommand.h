#pragma once
// Patching one or several sources, in copy mode or in place.

#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PatchSettings.h"

namespace stavrin::cli {

// What one source's job came to, and the lines that say so ("stavrin: " goes before each).
struct FileResult {
  enum class End { kDone, kFailed, kStopped };
  End end = End::kDone;
  std::vector<std::string> complaints;
  std::string summary;  // after a job done: the line shown on a terminal
};

// Runs the job of one source with `settings` (whose stop flag the caller forwards signals to).
// `sayNow` says what must come before the job's progress: the warning given once the files are
// open.
FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings,
                        const std::function<void(const std::string&)>& sayNow);

// Runs one job per source and returns the exit status.
int RunPatchCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
