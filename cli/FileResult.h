#pragma once
// A source's result is kept apart from printing it: side by side, each source's lines are
// printed whole and in the order of the sources.

#include <string>
#include <vector>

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

}  // namespace stavrin::cli
