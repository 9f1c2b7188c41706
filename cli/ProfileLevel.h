#pragma once
// The command line's names for the profiles and levels of the engine's table.

#include <cstdint>
#include <map>
#include <string>

#include "format/ProfileLevel.h"

namespace stavrin::cli {

// Option name -> code, for -p and -l.
std::map<std::string, std::int32_t> ProfileOptions();
std::map<std::string, std::int32_t> LevelOptions();

}  // namespace stavrin::cli
