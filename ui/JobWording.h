#pragma once
// What the dialog shows of a job, worded from the engine's outcome: the progress bar's steps as
// the bytes go by, the message box a failure or refusal needs, and the final status with the
// elapsed time. No Windows here, so that every text is checked off Windows too.

#include <cstdint>
#include <optional>
#include <string>

#include "MillisecondTimer.h"
#include "PatchJob.h"

namespace stavrin::ui {

// The progress bar moves when byte number k * kProgressIntervalBytes + 1 is consumed.
inline constexpr std::uint64_t kProgressIntervalBytes = 524288;

// Message box styles the dialog uses (the values of the Windows MB_ flags).
inline constexpr std::uint32_t kMessageStyleOk = 0;  // one OK button, no icon

struct JobMessage {
  std::string text;
  std::string caption;
  std::uint32_t style = kMessageStyleOk;
};

// The message box a job that ended so must show, if any.
std::optional<JobMessage> MessageFor(const JobOutcome& outcome);

// "Done!  [elapsed: N sec]".
std::string DoneStatus(std::uint32_t seconds);

// The status line, progress bar and message boxes a job is shown in.
class JobDisplay {
 public:
  // Replaces the status line's text. Returns when the text is shown.
  virtual void ShowStatus(const std::string& text) = 0;
  // Moves the progress bar (range 0 to 100; the value is passed on unclamped).
  virtual void SetProgress(std::int32_t percent) = 0;
  // Shows a modal message; returns when the user has dismissed it.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           std::uint32_t style) = 0;

 protected:
  JobDisplay() = default;
  JobDisplay(const JobDisplay&) = default;
  JobDisplay& operator=(const JobDisplay&) = default;
  ~JobDisplay() = default;
};

// The bar's steps: percent (k * kProgressIntervalBytes + 1) * 100 / size for each step the bytes
// consumed pass, none for a source of unknown or zero size.
class ProgressSteps {
 public:
  void Through(std::uint64_t consumed, std::int64_t sourceSize, JobDisplay& display);

 private:
  std::uint64_t next_ = 0;  // offset of the next byte whose consumption moves the bar
};

struct ShownJob {
  JobOutcome outcome;
  std::uint32_t elapsedSeconds = 0;  // the number in the final status
};

// Runs one job on the calling thread as the dialog shows it: the bar as the bytes go by, 100 once
// the stream is done, the message box if one is needed, and "Done!  [elapsed: N sec]" as the very
// last, every job alike. The elapsed time counts everything, the opens and the message box until
// the user dismissed it.
ShownJob RunShownJob(PatchSettings& settings, JobDisplay& display,
                     const JobEnvironment& environment,
                     const MillisecondTimer& readTimer = ReadMillisecondTimer);

}  // namespace stavrin::ui
