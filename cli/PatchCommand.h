#pragma once
// Patching one or several sources, in copy mode or in place.

#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Journal.h"
#include "PatchSettings.h"

namespace stavrin::cli {

// What one source's job came to, and the lines that say so, in the order they are printed.
struct FileResult {
  enum class End { kDone, kFailed, kStopped };
  struct Line {
    std::string text;
    bool summary = false;  // shown on a terminal only, as it stands; else "stavrin: " goes before
  };
  End end = End::kDone;
  std::vector<Line> lines;
};

// Runs the job of one source with `settings` (whose stop flag the caller forwards signals to).
// `journal` (null: none) records in-place edits before they are written. `sayNow` says what
// must come before the job's progress: what is said once the files are open.
FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings, JournalWriter* journal,
                        const std::function<void(const std::string&)>& sayNow);

// Runs one job per source (-j of them at once) and returns the exit status.
int RunPatchCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
