#pragma once
// Patching one or several sources, in copy mode or in place.

#include <string>

#include "CommandLine.h"

namespace stavrin::cli {

// The copy-mode destination when none is given: the source path followed by ".patched.m2v".
std::string DerivedDestination(const std::string& source);

// Runs one job per source and returns the exit status.
int RunPatchCommand(const CommandLine& commandLine);

}  // namespace stavrin::cli
