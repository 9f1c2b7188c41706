#pragma once
// The engine's only way out to the user: the window or the terminal carries these out.

#include <cstdint>
#include <string>

namespace stavrin {

// Message box styles the engine uses (the values of the Windows MB_ flags).
inline constexpr std::uint32_t kMessageStyleOk = 0;  // one OK button, no icon

class JobHost {
 public:
  // Replaces the status line's text. Returns when the text is shown.
  virtual void ShowStatus(const std::string& text) = 0;
  // Moves the progress bar (range 0 to 100; the value is passed on unclamped).
  virtual void SetProgress(std::int32_t percent) = 0;
  // Shows a modal message; returns when the user has dismissed it.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           std::uint32_t style) = 0;

 protected:
  JobHost() = default;
  JobHost(const JobHost&) = default;
  JobHost& operator=(const JobHost&) = default;
  ~JobHost() = default;
};

}  // namespace stavrin
