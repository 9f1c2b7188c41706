#include "DryRun.h"

#include <cerrno>

#include "AtomicDestination.h"
#include "OutcomeText.h"
#include "PatchJob.h"
#include "StandardStreams.h"
#include "StreamReport.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "io/FileAccess.h"

namespace stavrin::cli {

bool DescribeDryRun(const CommandLine& commandLine, const JobNames& names, std::uint8_t indication,
                    FileResult& result) {
  const std::string shown = Printable(names.shownSource);
  std::string error;
  const std::optional<StreamReport> report = ScanStream(
      names.readPath,
      ScanOptions{false, 0, nullptr, commandLine.format, commandLine.pid, names.shownSource},
      error);
  if (!report) {
    result.lines.push_back({error});
    return false;
  }
  if (!report->refusal.empty() ||
      (commandLine.pid && report->format == ContainerFormat::kElementary)) {
    result.lines.push_back({shown + ": a patch would refuse it: " +
                            (report->refusal.empty() ? kNoStreamToPick : report->refusal)});
    return false;
  }
  if (commandLine.pid && report->container) {
    if (auto missing = MissingStreamText(*report->container, report->format, *commandLine.pid,
                                         names.shownSource)) {
      result.lines.push_back({"a run would fail: " + *missing});
      return false;
    }
  }
  if (commandLine.quiet) {
    return true;
  }
  const StreamSurvey& survey = report->survey;
  std::uint64_t changing = 0;
  std::vector<std::string> from;
  for (const auto& [declared, count] : survey.profileAndLevelCounts()) {
    if (declared != indication) {
      changing += count;
      from.push_back(CodeText(declared) + " x " + GroupDigits(count));
    }
  }
  if (changing == 0) {
    result.lines.push_back(
        {shown + ": would change nothing: " +
         (survey.sequenceExtensions() == 0
              ? std::string("no sequence extension")
              : "its " + Extensions(survey.sequenceExtensions()) + " already" +
                    Declare(survey.sequenceExtensions()) + CodeText(indication))});
  } else {
    result.lines.push_back({shown + ": would rewrite " + GroupDigits(changing) + " of " +
                            Extensions(survey.sequenceExtensions()) + ": " + Joined(from, ", ") +
                            " -> " + CodeText(indication)});
  }
  return true;
}

std::optional<std::string> DryRunOpenFailure(const CommandLine& commandLine,
                                             const JobNames& names) {
  JobOutcome outcome;
  outcome.inPlace = commandLine.inPlace;
  File source =
      File::Open(names.readPath, commandLine.inPlace ? File::Mode::kReadWrite : File::Mode::kRead);
  const std::optional<FileStatus> status =
      source.IsOpen() ? source.Status() : std::optional<FileStatus>();
  if (!source.IsOpen() || !status || status->kind == FileKind::kDirectory) {
    outcome.end = JobEnd::kSourceOpenFailed;
    outcome.systemError = !source.IsOpen() ? source.LastError() : EISDIR;
  } else if (commandLine.inPlace && status->kind != FileKind::kRegular) {
    outcome.end = JobEnd::kSourceNotAFile;
  } else if (!commandLine.inPlace && names.dest != kStandardStream) {
    const std::optional<FileStatus> dest = StatusOfPath(names.dest);
    if (status->identity && dest && dest->identity && *status->identity == *dest->identity) {
      outcome.end = JobEnd::kDestinationIsSource;
    } else if (!(dest && dest->kind == FileKind::kOther && commandLine.force)) {
      // A device or a pipe the run would write is not opened here: a pipe would wait for a
      // reader. Anything else is opened as the run would, and let go unwritten.
      AtomicDestinations destinations(commandLine.force);
      DestinationRefusal refusal = DestinationRefusal::kOpenFailed;
      int error = 0;
      if (!destinations.Open(names.dest, *status, refusal, error)) {
        outcome.end = refusal == DestinationRefusal::kExists ? JobEnd::kDestinationExists
                                                             : JobEnd::kDestinationOpenFailed;
        outcome.systemError = error;
      }
    }
  }
  if (outcome.end == JobEnd::kCompleted) {
    return std::nullopt;
  }
  return "a run would fail: " + EndText(outcome, names, commandLine.pid);
}

}  // namespace stavrin::cli
