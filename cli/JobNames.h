#pragma once
// The names a job's messages give its files; kept with the job so that every message of it,
// warning, outcome or check, names standard input and output the same way.

#include <string>

namespace stavrin::cli {

struct JobNames {
  std::string source;  // as the user gave it; "-" is standard input
  std::string readPath;
  std::string dest;  // copy mode; "-" is standard output
  std::string shownSource;
  std::string shownDest;

  // A path the engine reports, as the messages name it.
  std::string Shown(const std::string& path) const {
    if (path == readPath) {
      return shownSource;
    }
    return path == dest ? shownDest : path;
  }
};

}  // namespace stavrin::cli
