#pragma once
// Standard input as a source and standard output as a destination, for pipes such as
// `ffmpeg ... -f mpeg2video - | stavrin - -o - | ...`.

#include <string>

#include "io/Destination.h"

namespace stavrin::cli {

// The path by which the engine opens standard input; empty where the system has none.
std::string StandardInputPath();

// Writes to standard output, in order from wherever it stands; the path is ignored. Standard
// output itself stays open for the rest of the program.
DestinationPolicy& StandardOutputDestinations();

}  // namespace stavrin::cli
