#pragma once
// stavrin --undo JOURNAL: puts back what the journalled in-place patches changed.

#include "CommandLine.h"

namespace stavrin::cli {

int RunUndoCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
