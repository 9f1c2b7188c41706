#include "PatchCommand.h"

#include <vector>

#include "FileResult.h"
#include "JobScheduler.h"
#include "JournalOpening.h"
#include "Platform.h"
#include "Terminal.h"

namespace stavrin::cli {

int RunPatchCommand(const CommandLine& commandLine) {
  JournalWriter journal;
  JournalWriter* recording = nullptr;
  if (!OpenJournal(commandLine, journal, recording)) {
    return kExitFailure;
  }
  const bool showSummary = !commandLine.quiet && StderrIsTerminal();
  const std::vector<FileResult> results = RunJobs(commandLine, recording, showSummary);
  bool anyFailed = results.size() < commandLine.sources.size();
  for (const FileResult& result : results) {
    anyFailed = anyFailed || result.end != FileResult::End::kDone;
  }
  if (recording != nullptr &&
      !CloseJournal(commandLine, journal, !anyFailed && StopSignal() == 0)) {
    return kExitFailure;
  }
  if (StopSignal() != 0) {
    return ExitStatusOfSignal(StopSignal());
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
