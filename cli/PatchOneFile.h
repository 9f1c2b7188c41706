#pragma once
// One source's patch: the names, the checks before it, the job itself and what it came to.

#include <functional>
#include <string>

#include "CommandLine.h"
#include "FileResult.h"
#include "PatchSettings.h"
#include "journal/Journal.h"

namespace stavrin::cli {

// Runs the job of one source with `settings` (whose stop flag the caller forwards signals to).
// `journal` (null: none) records in-place edits before they are written. `sayNow` says what
// must come before the job's progress: what is said once the files are open.
FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings, JournalWriter* journal,
                        const std::function<void(const std::string&)>& sayNow);

}  // namespace stavrin::cli
