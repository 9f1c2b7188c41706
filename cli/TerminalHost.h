#pragma once
// The engine's host on a terminal: progress as a one-line bar on standard error (when it is a
// terminal), messages as "stavrin: ..." lines on standard error.

#include <chrono>
#include <cstdint>
#include <string>

#include "JobHost.h"

namespace stavrin::cli {

class TerminalHost final : public JobHost {
 public:
  // `label` names the job in the bar; `totalBytes` (0 if unknown) gives the speed and time left.
  TerminalHost(std::string sourcePath, std::string destPath, std::uint64_t totalBytes,
               bool drawProgress);

  void ShowStatus(const std::string& text) override { lastStatus_ = text; }
  void SetProgress(std::int32_t percent) override;
  void ShowMessage(const std::string& text, const std::string& caption,
                   std::uint32_t style) override;
  // Without a known size: the bytes read so far and the speed, in place of the bar.
  void ShowBytes(std::uint64_t bytes);
  // Messages go to `log`, to be shown later, rather than straight to standard error.
  void CollectMessagesInto(std::string& log) { log_ = &log; }

  // Erases the bar, so that the next line starts clean.
  void ClearLine();
  double ElapsedSeconds() const;
  const std::string& LastStatus() const { return lastStatus_; }

 private:
  void Draw(std::int32_t percent);
  void DrawLine(const std::string& text);

  std::string sourcePath_;
  std::string destPath_;
  std::uint64_t totalBytes_;
  bool drawProgress_;
  bool lineDrawn_ = false;
  std::string lastStatus_;
  std::string* log_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// An engine text as one line: "stavrin: " and the text with its line breaks as spaces.
std::string MessageLine(const std::string& text);

}  // namespace stavrin::cli
