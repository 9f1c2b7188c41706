#pragma once
// The patch command's flow: the journal opened, each source's job run, the exit status.

#include "CommandLine.h"

namespace stavrin::cli {

// Runs one job per source (-j of them at once) and returns the exit status.
int RunPatchCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
