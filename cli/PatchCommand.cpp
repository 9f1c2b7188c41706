#include "PatchCommand.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "AtomicDestination.h"
#include "FileAccess.h"
#include "JobHost.h"
#include "OutputPath.h"
#include "PatchJob.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "ReportOutput.h"
#include "StreamCheck.h"
#include "StreamReport.h"
#include "Terminal.h"

namespace stavrin::cli {
namespace {

// The engine's host for the dialog's needs; the command line words its messages from the
// job's outcome and draws progress from the bytes consumed, so it takes none of them.
class OutcomeOnlyHost final : public JobHost {
 public:
  void ShowStatus(const std::string& /*text*/) override {}
  void SetProgress(std::int32_t /*percent*/) override {}
  void ShowMessage(const std::string& /*text*/, const std::string& /*caption*/,
                   std::uint32_t /*style*/) override {}
};

std::string Extensions(std::uint64_t count) {
  return GroupDigits(count) + (count == 1 ? " sequence extension" : " sequence extensions");
}

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
std::optional<std::string> BelowNeedsWarning(const std::string& source, std::int32_t profileCode,
                                             std::int32_t levelCode) {
  std::string ignored;
  const std::optional<StreamReport> probe = ScanStream(source, ScanOptions{true}, ignored);
  if (!probe) {
    return std::nullopt;  // the job reports what fails
  }
  const std::vector<std::string> below = BelowStreamNeeds(*probe, profileCode, levelCode);
  if (below.empty()) {
    return std::nullopt;
  }
  std::string line = "warning: " + Printable(source) + " needs more than " +
                     ProfileCodeName(profileCode) + "@" + LevelCodeName(levelCode) + " allows (";
  for (std::size_t i = 0; i < below.size(); ++i) {
    line += (i ? "; " : "") + below[i];
  }
  return line + "); patching anyway";
}

// Why the job ended, when it did not complete.
std::string EndText(const JobOutcome& outcome, const std::string& source, const std::string& dest) {
  const std::string shownSource = Printable(source);
  const std::string shownDest = Printable(dest);
  switch (outcome.end) {
    case JobEnd::kCompleted:
      return {};
    case JobEnd::kProgramStreamRefused:
      return shownSource + ": a pack start code at offset " + std::to_string(outcome.refusedAt) +
             ": a program stream, not an elementary stream";
    case JobEnd::kSourceOpenFailed:
      return Cannot("open", source, outcome.systemError);
    case JobEnd::kSourceNotAFile:
      return "cannot patch " + shownSource + " in place: not a regular file";
    case JobEnd::kDestinationOpenFailed:
      return Cannot("create", dest, outcome.systemError);
    case JobEnd::kDestinationExists:
      return shownDest + " already exists; not overwritten (use -f to overwrite)";
    case JobEnd::kDestinationIsSource:
      return shownDest + " is the source itself; not overwritten";
    case JobEnd::kReadFailed:
      return Cannot("read", source, outcome.systemError);
    case JobEnd::kWriteFailed:
      if (!outcome.inPlace && outcome.systemError == EEXIST) {
        // The name was taken while the job ran: the link that would give it refused.
        return shownDest + " appeared meanwhile; not overwritten (use -f to overwrite)";
      }
      return Cannot("write", outcome.failedPath.empty() ? source : outcome.failedPath,
                    outcome.systemError);
    case JobEnd::kStopped:
      return shownSource + ": interrupted";
    case JobEnd::kNothingToPatch:
      return shownSource + ": no sequence extension: nothing to patch";
    case JobEnd::kJournalFailed:
      return shownSource + ": the edits could not be recorded; nothing written";
  }
  return {};
}

// What became of the source after an in-place job that did not complete.
std::string InPlaceAftermath(const JobOutcome& outcome, const std::string& source) {
  if (outcome.extensionsPatched == 0) {
    return Printable(source) + " is unchanged";
  }
  return Printable(source) + ": " + Extensions(outcome.extensionsPatched) +
         (outcome.extensionsPatched == 1 ? " was" : " were") +
         " rewritten in place before it stopped";
}

bool OpensAtAll(JobEnd end) {
  return end != JobEnd::kSourceOpenFailed && end != JobEnd::kSourceNotAFile &&
         end != JobEnd::kDestinationOpenFailed && end != JobEnd::kDestinationExists &&
         end != JobEnd::kDestinationIsSource;
}

}  // namespace

FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings,
                        const std::function<void(const std::string&)>& sayNow) {
  FileResult result;
  const bool inPlace = commandLine.inPlace;
  const bool derived = !inPlace && commandLine.output.empty();
  const std::string dest = inPlace   ? std::string()
                           : derived ? DerivedDestination(source)
                                     : commandLine.output;
  const std::optional<FileStatus> status = StatusOfPath(source);
  if (derived && status && status->kind == FileKind::kOther) {
    // /dev/null.patched.m2v is no place for a copy. (A folder is refused by the job.)
    result.end = FileResult::End::kFailed;
    result.complaints.push_back(Printable(source) +
                                " is not a regular file: name the destination with -o");
    return result;
  }

  const std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  const std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  settings.sourcePath = source;
  settings.destPath = dest;
  settings.profileCode = profileCode;
  settings.levelCode = levelCode;
  settings.inPlace = inPlace;

  const bool onTerminal = !commandLine.quiet && StderrIsTerminal();
  const bool regular = status && status->kind == FileKind::kRegular;
  ProgressBar progress(source, regular ? static_cast<std::uint64_t>(status->size) : 0, onTerminal);
  AtomicDestinations destinations(commandLine.force);
  JobEnvironment environment;
  environment.workers = 0;
  environment.inPlaceAllOrNothing = true;
  environment.requireExtension = true;
  environment.destinations = &destinations;
  environment.onBytes = [&](std::uint64_t consumed) { progress.Update(consumed); };
  environment.onOpened = [&] {
    if (regular) {  // a pipe cannot be read twice
      if (const auto warning = BelowNeedsWarning(source, profileCode, levelCode)) {
        sayNow(*warning);
      }
    }
  };
  OutcomeOnlyHost host;
  const JobOutcome outcome = RunPatchJob(settings, host, environment);
  ClearProgressLine();

  if (outcome.end == JobEnd::kCompleted) {
    if (outcome.writtenInBatches) {
      result.complaints.push_back(Printable(source) + ": " + Extensions(outcome.extensionsPatched) +
                                  ", too many to hold at once: written in batches as it was read");
    }
    const std::string where =
        inPlace ? Printable(source) + ": " : Printable(source) + " -> " + Printable(dest) + ": ";
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, ", %.2f s", progress.ElapsedSeconds());
    result.summary = where + Extensions(outcome.extensionsPatched) + " rewritten" +
                     (inPlace ? " in place" : "") + ", " + HumanSize(outcome.bytesConsumed) +
                     elapsed;
    return result;
  }
  result.end =
      outcome.end == JobEnd::kStopped ? FileResult::End::kStopped : FileResult::End::kFailed;
  result.complaints.push_back(EndText(outcome, source, dest));
  if (inPlace && OpensAtAll(outcome.end) && outcome.end != JobEnd::kNothingToPatch) {
    result.complaints.push_back(InPlaceAftermath(outcome, source));
  }
  return result;
}

int RunPatchCommand(const CommandLine& commandLine) {
  static PatchSettings settings;  // one job at a time; the stop handlers reach it
  ForwardStopTo(settings.stopRequested);
  bool anyFailed = false;
  const bool showSummary = !commandLine.quiet && StderrIsTerminal();
  for (const std::string& source : commandLine.sources) {
    if (StopSignal() != 0) {
      break;
    }
    const FileResult result = PatchOneFile(commandLine, source, settings,
                                           [](const std::string& line) { Complain(line); });
    for (const std::string& line : result.complaints) {
      Complain(line);
    }
    if (showSummary && !result.summary.empty()) {
      std::fprintf(stderr, "%s\n", result.summary.c_str());
    }
    anyFailed = anyFailed || result.end != FileResult::End::kDone;
  }
  if (StopSignal() != 0) {
    return ExitStatusOfSignal(StopSignal());
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
