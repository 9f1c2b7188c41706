#pragma once
// The progress of one job as a line on standard error (a terminal only): the source's name, a
// bar, the share done, the speed and the time left, fitted to the terminal's width. Fed with the
// bytes consumed, as the engine reports them.

#include <chrono>
#include <cstdint>
#include <string>

namespace stavrin::cli {

class ProgressBar {
 public:
  // `totalBytes` 0: unknown (a pipe); the bar then shows the bytes and the speed alone.
  ProgressBar(const std::string& sourcePath, std::uint64_t totalBytes, bool draw);

  void Update(std::uint64_t consumed);
  double ElapsedSeconds() const;

 private:
  std::string Line(std::uint64_t consumed, int columns) const;

  std::string label_;
  std::uint64_t totalBytes_;
  bool draw_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace stavrin::cli
