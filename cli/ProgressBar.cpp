/*
 * Draws one job's progress line on standard error, at most once every 200 ms. Update throttles and
 * asks for the terminal's width. Line builds the text from the bytes consumed and the time since
 * construction, fitted to that width.
 */
#include "ProgressBar.h"

#include "TextFormat.h"

#include <algorithm>
#include <cstdio>

#include "Platform.h"
#include "Terminal.h"

namespace stavrin::cli {
namespace {

constexpr int kLongestBar = 20;
constexpr int kShortestBar = 5;
constexpr std::size_t kLongestLabel = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Shortened(const std::string& text, std::size_t width) {
  if (text.size() <= width) {
    return text;
  }
  // Cut with "..." in the last three places: "recording.ts" at width 8 gives "recor...". At width
  // 3 or less the text is cut bare.
  return width > 3 ? text.substr(0, width - 3) + "..." : text.substr(0, width);
}

}  // namespace

ProgressBar::ProgressBar(const std::string& sourcePath, std::uint64_t totalBytes, bool draw)
    : label_(Printable(BaseName(sourcePath))),
      totalBytes_(totalBytes),
      draw_(draw),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}  // nothing is drawn for jobs that end within the first interval

double ProgressBar::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::Update(std::uint64_t consumed) {
  if (!draw_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  // One column short of the terminal's width, so the line stops before its last column.
  DrawProgressLine(Line(consumed, StderrColumns() - 1));
}

std::string ProgressBar::Line(std::uint64_t consumed, int columns) const {
  const double seconds = ElapsedSeconds();
  // No speed in the first 0.05 s, where a few bytes would give a wild rate.
  const double bytesPerSecond = seconds > 0.05 ? static_cast<double>(consumed) / seconds : 0;
  char speed[64] = "";
  if (bytesPerSecond > 0) {
    std::snprintf(speed, sizeof speed, "  %.0f MB/s", bytesPerSecond / 1e6);
  }
  if (totalBytes_ == 0) {
    // Unknown total: the name gets what the size and speed leave, at least one character.
    const std::string tail = "  " + HumanSize(consumed) + speed;
    return Shortened(label_, static_cast<std::size_t>(
                                 std::max<int>(columns - static_cast<int>(tail.size()), 1))) +
           tail;
  }
  const int percent =
      static_cast<int>(std::min<std::uint64_t>(consumed, totalBytes_) * 100 / totalBytes_);
  char share[16];
  std::snprintf(share, sizeof share, " %3d%%", percent);
  std::string rate;
  if (bytesPerSecond > 0) {
    const auto left = static_cast<long>(
        static_cast<double>(totalBytes_ - std::min(consumed, totalBytes_)) / bytesPerSecond);
    char text[64];
    std::snprintf(text, sizeof text, "%s  %ld:%02ld left", speed, left / 60, left % 60);
    rate = text;
  }
  // What gives way on a narrow terminal: the speed first, then the bar, then the name.
  const int label = static_cast<int>(std::min(label_.size(), kLongestLabel));
  int room = columns - label - static_cast<int>(std::string_view(share).size());
  // Take 79 columns, a 24-character name and 75%. "  75%" is 5, so room is 50. The rate "  120
  // MB/s  0:42 left" takes 21, and the 29 left is at least 8, so the rate stays. The bar gets
  // min(20, 26) = 20 places, 15 of them '#', and the name keeps all 24.
  if (room - static_cast<int>(rate.size()) < kShortestBar + 3) {
    rate.clear();
  }
  room -= static_cast<int>(rate.size());
  const int barWidth = std::min(kLongestBar, room - 3);  // " [" and "]"
  std::string bar;
  if (barWidth >= kShortestBar) {
    bar = " [" + std::string(static_cast<std::size_t>(barWidth), '.') + "]";
    std::fill_n(bar.begin() + 2, percent * barWidth / 100, '#');
  }
  const int labelRoom =
      columns - static_cast<int>(bar.size() + std::string_view(share).size() + rate.size());
  return Shortened(label_, static_cast<std::size_t>(
                               std::max(std::min(labelRoom, static_cast<int>(kLongestLabel)), 1))) +
         bar + share + rate;
}

}  // namespace stavrin::cli
