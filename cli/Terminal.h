#pragma once
// Standard error as the user sees it: at most one progress line, which every message clears
// first (as pv does), and "stavrin: " before each message, written here only.

#include <string>
#include <string_view>

namespace stavrin::cli {

// Writes "stavrin: `text`" as a line of its own on standard error.
void Complain(std::string_view text);

// Replaces the progress line (on a terminal) with `line`, cut to the terminal's width.
void DrawProgressLine(std::string_view line);
void ClearProgressLine();

// `text` (a path, say) with its control characters shown escaped ("\n", "\x1b"), so that a
// file name cannot move the cursor or wrap a line.
std::string Printable(std::string_view text);

// "cannot `action` `path`: the system's reason": one wording of a failure, in patch and --info
// runs alike. `error` 0: no reason is known.
std::string Cannot(std::string_view action, const std::string& path, int error);

}  // namespace stavrin::cli
