/*
 * Turns a finished job's outcome into what the dialog shows, and runs one job through a display.
 * RunShownJob runs the engine with a host that forwards progress to ProgressSteps. It then catches
 * the bar up to the final byte count and sets 100 only on completion. Next it shows any message
 * box, and it writes the elapsed status last. MessageFor gives a box only for the outcomes that
 * MessageText words; the others show just the status.
 */
#include "JobWording.h"

#include <array>
#include <cstdio>

#include "JobMessages.h"

namespace stavrin::ui {

namespace {

// Replaces only the first "%s"; each template passed here has exactly one.
std::string WithPath(const char* text, const std::string& path) {
  std::string message(text);
  message.replace(message.find("%s"), 2, path);
  return message;
}

// Completed, stopped, nothing-to-patch and journal-failed outcomes word nothing, so an empty
// string means no message box.
std::string MessageText(const JobOutcome& outcome) {
  switch (outcome.end) {
    case JobEnd::kSourceOpenFailed:
    case JobEnd::kSourceNotAFile:
      return messages::kInputOpenFailed;
    case JobEnd::kDestinationOpenFailed:
    case JobEnd::kDestinationExists:
      return WithPath(messages::kOutputOpenFailed, outcome.destPath);
    case JobEnd::kDestinationIsSource:
      return WithPath(messages::kOutputIsInput, outcome.destPath);
    case JobEnd::kReadFailed:
      return WithPath(messages::kInputReadFailed, outcome.sourcePath);
    case JobEnd::kWriteFailed:
      // In place, the written file is the source itself, so its path is the one named.
      return WithPath(messages::kOutputWriteFailed,
                      outcome.inPlace ? outcome.sourcePath : outcome.destPath);
    case JobEnd::kProgramStreamRefused:
      return messages::kProgramStream;
    case JobEnd::kContainerRefused:
      if (outcome.notElementary) {
        // When no foreign format was recognised, the container is worded as a transport stream.
        return WithPath(messages::kNotElementary, outcome.foreign != ForeignFormat::kNone
                                                      ? ForeignFileName(outcome.foreign)
                                                      : "a transport stream");
      }
      return WithPath(messages::kContainerRefused, outcome.refusal);
    case JobEnd::kCompleted:
    case JobEnd::kStopped:
    case JobEnd::kNothingToPatch:
    case JobEnd::kJournalFailed:
      break;
  }
  return {};
}

// The engine's progress, shown on the bar in steps.
class SteppingHost final : public JobHost {
 public:
  SteppingHost(ProgressSteps& steps, JobDisplay& display) : steps_(steps), display_(display) {}

  void Progress(std::uint64_t bytesConsumed, std::int64_t sourceSize) override {
    steps_.Through(bytesConsumed, sourceSize, display_);
  }

 private:
  ProgressSteps& steps_;
  JobDisplay& display_;
};

}  // namespace

std::optional<JobMessage> MessageFor(const JobOutcome& outcome) {
  std::string text = MessageText(outcome);
  if (text.empty()) {
    return std::nullopt;
  }
  return JobMessage{std::move(text), messages::kErrorCaption, kMessageStyleOk};
}

std::string DoneStatus(std::uint32_t seconds) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), messages::kDoneFormat, seconds);
  return text.data();
}

// Each pass reports the percent at the byte after the step's start, then advances one interval.
// With size 1048576 and 600000 consumed, next_ 0 gives 1*100/1048576 = 0, and next_ 524288 gives
// 524289*100/1048576 = 50. The loop then stops at 1048576. For an unknown or zero size, next_
// still advances but the bar stays put.
void ProgressSteps::Through(std::uint64_t consumed, std::int64_t sourceSize, JobDisplay& display) {
  while (next_ < consumed) {
    if (sourceSize > 0) {
      const auto consumedCount = static_cast<std::int64_t>(next_ + 1);
      display.SetProgress(static_cast<std::int32_t>(consumedCount * 100 / sourceSize));
    }
    next_ += kProgressIntervalBytes;
  }
}

ShownJob RunShownJob(PatchSettings& settings, JobDisplay& display,
                     const JobEnvironment& environment, const MillisecondTimer& readTimer) {
  const std::uint32_t start = readTimer();
  ProgressSteps steps;
  SteppingHost host(steps, display);
  ShownJob job;
  job.outcome = RunPatchJob(settings, host, environment);
  const JobOutcome& outcome = job.outcome;
  // Whatever ended the scan, the bar has shown every stretch of the source it consumed.
  steps.Through(outcome.bytesConsumed, outcome.sourceSize, display);
  if (outcome.end == JobEnd::kCompleted) {
    display.SetProgress(100);
  }
  if (const std::optional<JobMessage> message = MessageFor(outcome)) {
    display.ShowMessage(message->text, message->caption, message->style);
  }
  job.elapsedSeconds = ElapsedSeconds(start, readTimer());
  display.ShowStatus(DoneStatus(job.elapsedSeconds));
  return job;
}

}  // namespace stavrin::ui
