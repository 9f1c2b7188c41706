#pragma once
// Runs every source's job: one after the other, or -j of them side by side, with each source's
// lines printed whole and in the order of the sources either way.

#include <vector>

#include "CommandLine.h"
#include "FileResult.h"
#include "journal/Journal.h"

namespace stavrin::cli {

// One result per source started, in order; fewer than the sources after a stop. `journal` (null:
// none) records in-place edits. `showSummary`: the summary lines are printed.
std::vector<FileResult> RunJobs(const CommandLine& commandLine, JournalWriter* journal,
                                bool showSummary);

}  // namespace stavrin::cli
