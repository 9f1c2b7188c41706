#pragma once
// --info: the report of each source, as text or as one JSON document; --check: its findings.

#include "CommandLine.h"

namespace stavrin::cli {

int RunInfoCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
