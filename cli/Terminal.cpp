/*
 * Owns the single progress line on standard error and the wording of failures. drawnColumns
 * records how wide the drawn line is. A shorter redraw can then pad over the leftovers, and
 * Complain can erase the line before printing so that a message never shares a row with the bar.
 */
#include "Terminal.h"

#include <algorithm>
#include <cstdio>

#include "Platform.h"
#include "io/FileAccess.h"

namespace stavrin::cli {
namespace {

// Each draw updates it and a clear resets it to 0; it is read back to decide how much to blank.
std::size_t drawnColumns = 0;  // the width of the progress line on screen, 0 when none

}  // namespace

void Complain(std::string_view text) {
  ClearProgressLine();
  std::fprintf(stderr, "stavrin: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void DrawProgressLine(std::string_view line) {
  // The last column stays free: a line that fills it wraps on some terminals.
  const auto columns = static_cast<std::size_t>(std::max(StderrColumns() - 1, 1));
  const std::string_view shown = line.substr(0, columns);
  std::fprintf(stderr, "\r%.*s", static_cast<int>(shown.size()), shown.data());
  // \r only moves the cursor, so spaces are needed to cover the tail of a longer previous line.
  if (shown.size() < drawnColumns) {
    std::fprintf(stderr, "%*s", static_cast<int>(drawnColumns - shown.size()), "");
  }
  std::fflush(stderr);
  drawnColumns = shown.size();
}

void ClearProgressLine() {
  if (drawnColumns > 0) {
    // Blanks the drawn width, then returns to column 0 so the next output starts at the left.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawnColumns), "");
    std::fflush(stderr);
    drawnColumns = 0;
  }
}

// Bytes 0x80 and up pass through unchanged, so multibyte UTF-8 names stay readable. Only C0
// controls and DEL are escaped, with newline and tab by name.
std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Cannot(std::string_view action, const std::string& path, int error) {
  std::string text = "cannot " + std::string(action) + " " + Printable(path);
  if (error != 0) {
    text += ": " + SystemErrorText(error);
  }
  return text;
}

}  // namespace stavrin::cli
