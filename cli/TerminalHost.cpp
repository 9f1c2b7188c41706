/*
 * Serves the engine as a JobHost on a terminal. SetProgress and ShowBytes redraw at most once per
 * 200 ms, building a line that DrawLine writes over the same row with \r, padded to 79 columns.
 * lineDrawn_ lets ClearLine blank that row before ShowMessage prints. ShowMessage either writes
 * the line to standard error or appends it to the log set by CollectMessagesInto.
 */
#include "TerminalHost.h"

#include <algorithm>
#include <cstdio>

namespace stavrin::cli {
namespace {

constexpr int kLineWidth = 79;
constexpr int kBarWidth = 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// Keeps the last path component after '/' or '\'. Names over 24 characters keep 21 and gain "...",
// so the label fits the %-24s field.
std::string ShortLabel(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 24) {
    name = name.substr(0, 21) + "...";
  }
  return name;
}

}  // namespace

std::string MessageLine(const std::string& text) {
  std::string line = "stavrin: " + text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

TerminalHost::TerminalHost(std::string sourcePath, std::string destPath, std::uint64_t totalBytes,
                           bool drawProgress)
    : sourcePath_(std::move(sourcePath)),
      destPath_(std::move(destPath)),
      totalBytes_(totalBytes),
      drawProgress_(drawProgress),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}  // nothing is drawn for jobs that end within the first interval

double TerminalHost::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TerminalHost::SetProgress(std::int32_t percent) {
  if (!drawProgress_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) {
    return;  // called every 512 KiB: redraw a few times a second only
  }
  lastDraw_ = now;
  Draw(percent);
}

void TerminalHost::Draw(std::int32_t percent) {
  const std::int32_t shown = std::clamp(percent, 0, 100);
  std::string bar(kBarWidth, '.');
  // Integer division rounds down: 47% gives 47 * 20 / 100 = 9 '#' followed by 11 '.'.
  std::fill_n(bar.begin(), shown * kBarWidth / 100, '#');

  const double seconds = ElapsedSeconds();
  const double done = static_cast<double>(totalBytes_) * shown / 100.0;
  char rate[64] = "";
  // Skips speed and time left when the size is unknown, almost no time has passed, or nothing is
  // done, avoiding a division by zero.
  if (totalBytes_ > 0 && seconds > 0.05 && done > 0) {
    const double bytesPerSecond = done / seconds;
    // Time left is the remaining bytes over the average rate since start. For 1 GB at 50% after 10
    // s: 500 MB done, 50 MB/s, and "0:10 left".
    const auto left = static_cast<long>((static_cast<double>(totalBytes_) - done) / bytesPerSecond);
    std::snprintf(rate, sizeof rate, "  %6.0f MB/s  %ld:%02ld left", bytesPerSecond / 1e6,
                  left / 60, left % 60);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%-24s [%s] %3d%%%s", ShortLabel(sourcePath_).c_str(),
                bar.c_str(), shown, rate);
  DrawLine(line);
}

void TerminalHost::ShowBytes(std::uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (!drawProgress_ || now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  const double seconds = ElapsedSeconds();
  char line[160];
  std::snprintf(line, sizeof line, "%-24s %10.1f MB  %6.0f MB/s", ShortLabel(sourcePath_).c_str(),
                static_cast<double>(bytes) / 1e6,
                seconds > 0.05 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  DrawLine(line);
}

void TerminalHost::DrawLine(const std::string& text) {
  // The line is padded to 79 columns so it covers whatever the previous draw left.
  std::fprintf(stderr, "\r%-*s", kLineWidth, text.c_str());
  std::fflush(stderr);
  lineDrawn_ = true;
}

void TerminalHost::ClearLine() {
  if (lineDrawn_) {
    std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
    std::fflush(stderr);
    lineDrawn_ = false;
  }
}

void TerminalHost::ShowMessage(const std::string& text, const std::string& /*caption*/,
                               std::uint32_t /*style*/) {
  ClearLine();
  std::string line = MessageLine(text);
  // Some engine texts name no file; with several sources the user needs to know which one.
  if (text.find(sourcePath_) == std::string::npos &&
      (destPath_.empty() || text.find(destPath_) == std::string::npos)) {
    line += " (" + sourcePath_ + ")";
  }
  if (log_ != nullptr) {
    *log_ += line + "\n";
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace stavrin::cli
