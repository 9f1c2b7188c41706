#include "PatchCommand.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "AtomicDestination.h"
#include "ContainerWarnings.h"
#include "FileAccess.h"
#include "JobHost.h"
#include "OutputPath.h"
#include "PatchJob.h"
#include "PatchVerification.h"
#include "Platform.h"
#include "ProfileLevel.h"
#include "ProgressBar.h"
#include "ReportOutput.h"
#include "StandardStreams.h"
#include "StreamCheck.h"
#include "StreamReport.h"
#include "Terminal.h"
#include "format/Conformance.h"

namespace stavrin::cli {
namespace {

static_assert(kMostJobs < kMostStopForwards, "every job side by side must be reached by a stop");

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

// "0x85 (4:2:2@Main)"
std::string CodeText(std::uint8_t indication) {
  return HexByte(indication) + " (" + DecodeProfileAndLevel(indication).Text() + ")";
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i ? separator : "") + parts[i];
  }
  return text;
}

// The names a job's messages use: standard input and output by those words.
struct JobNames {
  std::string source;  // as the user gave it; "-" is standard input
  std::string readPath;
  std::string dest;  // copy mode; "-" is standard output
  std::string shownSource;
  std::string shownDest;

  // A path the engine reports, as the messages name it.
  std::string Shown(const std::string& path) const {
    if (path == readPath) {
      return shownSource;
    }
    return path == dest ? shownDest : path;
  }
};

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
std::optional<std::string> BelowNeedsWarning(const StreamReport& probe, const JobNames& names,
                                             std::int32_t profileCode, std::int32_t levelCode) {
  const std::vector<std::string> below = BelowStreamNeeds(probe, profileCode, levelCode);
  if (below.empty()) {
    return std::nullopt;
  }
  return "warning: " + Printable(names.shownSource) + " needs more than " +
         ProfileCodeName(profileCode) + "@" + LevelCodeName(levelCode) + " allows (" +
         Joined(below, "; ") + "); patching anyway";
}

// -l auto: the lowest level the stream's picture formats fit, and the line that says which and
// why each lower one does not (or why none fits).
struct LevelChoice {
  std::optional<std::int32_t> levelCode;
  std::string line;
};

LevelChoice ChooseLevel(const StreamReport& probe, const JobNames& names,
                        std::int32_t profileCode) {
  std::vector<PictureFormat> pictures;
  for (const StreamSurvey::Format& format : probe.survey.formats()) {
    pictures.push_back(format.picture);
  }
  const LevelSearch search = LowestFittingLevel(profileCode, pictures);
  std::vector<std::string> reasons;
  for (const LevelRejection& rejection : search.rejected) {
    reasons.push_back(std::string(LevelCodeName(rejection.levelCode)) + ": " +
                      Joined(rejection.reasons, ", "));
  }
  const std::string shown = Printable(names.shownSource);
  if (!search.levelCode) {
    return {std::nullopt, shown + ": no level of " + ProfileCodeName(profileCode) +
                              " profile fits the stream (" + Joined(reasons, "; ") +
                              "); nothing written"};
  }
  return {search.levelCode,
          shown + ": -l auto chose " + LevelCodeName(*search.levelCode) + " (" +
              (reasons.empty() ? std::string("the lowest level; the stream fits it")
                               : "lower levels do not fit: " + Joined(reasons, "; ")) +
              ")"};
}

// --dry-run: what the patch would do to each sequence extension; false when it would refuse.
bool DescribeDryRun(const CommandLine& commandLine, const JobNames& names, std::uint8_t indication,
                    FileResult& result) {
  const std::string shown = Printable(names.shownSource);
  std::string error;
  const std::optional<StreamReport> report = ScanStream(
      names.readPath, ScanOptions{false, 0, nullptr, commandLine.format, commandLine.pid}, error);
  if (!report) {
    result.lines.push_back({error});
    return false;
  }
  if (!report->refusal.empty()) {
    result.lines.push_back({shown + ": a patch would refuse it: " + report->refusal});
    return false;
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
         (survey.sequenceExtensions() == 0 ? std::string("no sequence extension")
                                           : "its " + Extensions(survey.sequenceExtensions()) +
                                                 " already declare " + CodeText(indication))});
  } else {
    result.lines.push_back({shown + ": would rewrite " + GroupDigits(changing) + " of " +
                            Extensions(survey.sequenceExtensions()) + ": " + Joined(from, ", ") +
                            " -> " + CodeText(indication)});
  }
  return true;
}

std::string DifferenceText(const VerifyOutcome& verify) {
  char text[160];
  switch (verify.difference) {
    case VerifyOutcome::Difference::kByte:
      std::snprintf(text, sizeof text, "byte %llu holds 0x%02X where 0x%02X belongs",
                    static_cast<unsigned long long>(verify.offset), verify.found, verify.expected);
      return text;
    case VerifyOutcome::Difference::kDestinationShorter:
      return "it ends at byte " + GroupDigits(verify.offset) + ", before the source does";
    case VerifyOutcome::Difference::kDestinationLonger:
      return "it goes on past byte " + GroupDigits(verify.offset) + ", where the source ends";
    case VerifyOutcome::Difference::kNotAnElementaryStream:
      return "a pack start code at byte " + GroupDigits(verify.offset);
    case VerifyOutcome::Difference::kExtensionCode:
      return "the sequence extension at byte " + GroupDigits(verify.offset) + " declares " +
             CodeText(static_cast<std::uint8_t>(verify.found));
    case VerifyOutcome::Difference::kExtensionCount:
      return GroupDigits(verify.extensions) + " sequence extensions where " +
             GroupDigits(verify.expectedCount) + " were patched";
  }
  return "?";
}

// Why the job ended, when it did not complete.
std::string EndText(const JobOutcome& outcome, const JobNames& names,
                    std::optional<std::uint16_t> onlyStream) {
  const std::string shownSource = Printable(names.shownSource);
  const std::string shownDest = Printable(names.shownDest);
  switch (outcome.end) {
    case JobEnd::kCompleted:
      return {};
    case JobEnd::kProgramStreamRefused:
      return shownSource + ": a pack start code at offset " + std::to_string(outcome.refusedAt) +
             ": a program stream, not an elementary stream";
    case JobEnd::kContainerRefused:
      return shownSource + " is not patched: " + outcome.refusal;
    case JobEnd::kSourceOpenFailed:
      return Cannot("open", names.shownSource, outcome.systemError);
    case JobEnd::kSourceNotAFile:
      return "cannot patch " + shownSource + " in place: not a regular file";
    case JobEnd::kDestinationOpenFailed:
      return Cannot("create", names.shownDest, outcome.systemError);
    case JobEnd::kDestinationExists:
      return shownDest + " already exists; not overwritten (use -f to overwrite)";
    case JobEnd::kDestinationIsSource:
      return shownDest + " is the source itself; not overwritten";
    case JobEnd::kReadFailed:
      return Cannot("read", names.shownSource, outcome.systemError);
    case JobEnd::kWriteFailed:
      if (!outcome.inPlace && outcome.systemError == EEXIST) {
        // The name was taken while the job ran: the link that would give it refused.
        return shownDest + " appeared meanwhile; not overwritten (use -f to overwrite)";
      }
      return Cannot(
          "write", outcome.failedPath.empty() ? names.shownSource : names.Shown(outcome.failedPath),
          outcome.systemError);
    case JobEnd::kStopped:
      return shownSource + ": interrupted";
    case JobEnd::kNothingToPatch:
      if (onlyStream) {
        char stream[32];
        std::snprintf(stream, sizeof stream, " in stream 0x%X", *onlyStream);
        return shownSource + ": no sequence extension" + stream + ": nothing to patch";
      }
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

// --verify after a completed job: reads the result back; false (and says why) when it is not
// what the patch should give.
FileResult::End Verify(const CommandLine& commandLine, const JobNames& names,
                       PatchSettings& settings, std::uint8_t indication, std::uint64_t patched,
                       const std::vector<JournalChange>& changes, FileResult& result) {
  const bool inPlace = commandLine.inPlace;
  const std::string& checked = inPlace ? names.source : names.dest;
  const std::string shown = Printable(checked);
  const std::optional<FileStatus> status = StatusOfPath(checked);
  if (status && status->kind != FileKind::kRegular) {
    result.lines.push_back({shown + ": not verified: not a regular file, it cannot be read back"});
    return FileResult::End::kDone;
  }
  const VerifyScope scope{commandLine.format, commandLine.pid};
  const VerifyOutcome verify =
      inPlace ? VerifyInPlace(names.source, indication, patched, changes, &settings.stopRequested,
                              scope)
              : VerifyCopy(names.source, names.dest, indication, &settings.stopRequested, scope);
  switch (verify.end) {
    case VerifyOutcome::End::kVerified:
      if (!commandLine.quiet) {
        result.lines.push_back({shown + ": verified (" + Extensions(verify.extensions) +
                                " declare " + CodeText(indication) + ")"});
      }
      return FileResult::End::kDone;
    case VerifyOutcome::End::kDiffers:
      result.lines.push_back({shown + ": verify failed: " + DifferenceText(verify)});
      return FileResult::End::kFailed;
    case VerifyOutcome::End::kOpenFailed:
    case VerifyOutcome::End::kReadFailed:
      result.lines.push_back(
          {shown + ": verify failed: " + Cannot("read", verify.path, verify.systemError)});
      return FileResult::End::kFailed;
    case VerifyOutcome::End::kStopped:
      result.lines.push_back({shown + ": verify interrupted"});
      return FileResult::End::kStopped;
  }
  return FileResult::End::kFailed;
}

// Prints one source's lines, whole.
void Print(const FileResult& result, bool showSummary) {
  for (const FileResult::Line& line : result.lines) {
    if (!line.summary) {
      Complain(line.text);
    } else if (showSummary) {
      ClearProgressLine();
      std::fprintf(stderr, "%s\n", line.text.c_str());
      std::fflush(stderr);
    }
  }
}

// Runs the sources `jobs` at a time. Each source's lines are kept whole and printed in the
// order of the sources, as soon as every source before it has printed its own. A stop reaches
// every running job through its own flag; no further job starts.
std::vector<FileResult> RunSideBySide(const CommandLine& commandLine, JournalWriter* journal,
                                      bool showSummary) {
  const std::vector<std::string>& sources = commandLine.sources;
  std::vector<std::unique_ptr<PatchSettings>> settings;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    settings.push_back(std::make_unique<PatchSettings>());
  }
  std::vector<FileResult> results(sources.size());
  std::vector<bool> finished(sources.size(), false);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t running = 0;

  const auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (next == sources.size() || StopSignal() != 0) {
          changed.notify_all();
          return;
        }
        index = next++;
        ++running;
      }
      FileResult said;
      FileResult result;
      {
        const StopForwarding forwarding(settings[index]->stopRequested);
        result = PatchOneFile(commandLine, sources[index], *settings[index], journal,
                              [&said](const std::string& line) { said.lines.push_back({line}); });
      }
      said.lines.insert(said.lines.end(), result.lines.begin(), result.lines.end());
      said.end = result.end;
      const std::lock_guard<std::mutex> lock(mutex);
      results[index] = std::move(said);
      finished[index] = true;
      --running;
      changed.notify_all();
    }
  };
  const unsigned threadCount =
      static_cast<unsigned>(std::min<std::size_t>(commandLine.jobs, sources.size()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < threadCount; ++i) {
    threads.emplace_back(worker);
  }
  std::size_t printed = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (printed < sources.size() && finished[printed]) {
        Print(results[printed], showSummary);
        ++printed;
      }
      const bool noneToCome = next == sources.size() || StopSignal() != 0;
      if (printed == sources.size() || (noneToCome && running == 0)) {
        break;
      }
      changed.wait(lock);
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Sources are started in order, so after a stop those left were never started.
  for (std::size_t i = printed; i < sources.size(); ++i) {
    results[i].end = FileResult::End::kStopped;
  }
  return results;
}

}  // namespace

FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings, JournalWriter* journal,
                        const std::function<void(const std::string&)>& sayNow) {
  FileResult result;
  const bool inPlace = commandLine.inPlace;
  const bool fromStdin = source == kStandardStream;
  const bool toStdout = commandLine.output == kStandardStream;
  const bool derived = !inPlace && commandLine.output.empty();
  JobNames names;
  names.source = source;
  names.readPath = fromStdin ? StandardInputPath() : source;
  names.dest = inPlace   ? std::string()
               : derived ? DerivedDestination(fromStdin ? "stdin" : source)
                         : commandLine.output;
  names.shownSource = fromStdin ? "standard input" : source;
  names.shownDest = toStdout ? "standard output" : names.dest;
  if (fromStdin && names.readPath.empty()) {
    result.end = FileResult::End::kFailed;
    result.lines.push_back({"standard input cannot be read as a stream on this system"});
    return result;
  }
  const std::optional<FileStatus> status = StatusOfPath(names.readPath);
  if (derived && !fromStdin && status && status->kind == FileKind::kOther) {
    // /dev/null.patched.m2v is no place for a copy. (A folder is refused by the job.)
    result.end = FileResult::End::kFailed;
    result.lines.push_back(
        {Printable(source) + " is not a regular file: name the destination with -o"});
    return result;
  }
  const bool regular = status && status->kind == FileKind::kRegular;

  std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  std::optional<StreamReport> probe;
  if (commandLine.code) {
    profileCode = ProfileCodeOf(*commandLine.code);
    levelCode = LevelCodeOf(*commandLine.code);
  } else if (regular) {
    // A pipe cannot be read twice: no warning and no automatic level there. A source that
    // cannot be read is left to the job to report.
    std::string ignored;
    probe = ScanStream(
        names.readPath,
        ScanOptions{true, 1u << 20, &settings.stopRequested, commandLine.format, commandLine.pid},
        ignored);
  }
  std::vector<std::string> onceOpen;  // said once the job's files are open
  if (probe && commandLine.levelAuto) {
    const LevelChoice choice = ChooseLevel(*probe, names, profileCode);
    if (!choice.levelCode) {
      result.end = FileResult::End::kFailed;
      result.lines.push_back({choice.line});
      return result;
    }
    levelCode = *choice.levelCode;
    if (!commandLine.quiet) {
      onceOpen.push_back(choice.line);
    }
  }
  if (probe) {
    if (const auto warning = BelowNeedsWarning(*probe, names, profileCode, levelCode)) {
      onceOpen.push_back(*warning);
    }
  }
  if (settings.stopRequested) {
    result.end = FileResult::End::kStopped;
    result.lines.push_back({Printable(names.shownSource) + ": interrupted"});
    return result;
  }
  const std::uint8_t indication = ProfileAndLevelIndication(profileCode, levelCode);
  if (commandLine.dryRun) {
    for (const std::string& line : onceOpen) {
      result.lines.push_back({line});
    }
    if (!DescribeDryRun(commandLine, names, indication, result)) {
      result.end = FileResult::End::kFailed;
    }
    return result;
  }

  settings.sourcePath = names.readPath;
  settings.destPath = names.dest;
  settings.profileCode = profileCode;
  settings.levelCode = levelCode;
  settings.inPlace = inPlace;

  const bool sideBySide = commandLine.jobs > 1 && commandLine.sources.size() > 1;
  const bool onTerminal = !commandLine.quiet && !sideBySide && StderrIsTerminal();
  ProgressBar progress(names.shownSource, regular ? static_cast<std::uint64_t>(status->size) : 0,
                       onTerminal);
  AtomicDestinations destinations(commandLine.force);
  JobEnvironment environment;
  environment.workers = sideBySide ? 1 : 0;  // -j already keeps the processors busy
  environment.inPlaceAllOrNothing = true;
  environment.requireExtension = true;
  environment.containers = commandLine.format;
  environment.onlyStream = commandLine.pid;
  // Standard output is no file to name at the end: it is written as the job goes.
  environment.destinations =
      toStdout ? &StandardOutputDestinations() : static_cast<DestinationPolicy*>(&destinations);
  environment.onBytes = [&](std::uint64_t consumed) { progress.Update(consumed); };
  environment.onOpened = [&] {
    for (const std::string& line : onceOpen) {
      sayNow(line);
    }
  };
  std::vector<JournalChange> changes;
  std::string journalFailure;
  if (inPlace && (journal != nullptr || commandLine.verify)) {
    // The journal must be on the disk before the first byte changes; a verify checks each change.
    environment.beforeWriting = [&](const std::vector<ExtensionEdit>& edits) {
      if (journal != nullptr && !journal->Record(source, edits)) {
        journalFailure =
            Printable(source) + ": " +
            Cannot("write the undo journal", commandLine.journal, journal->LastError()) +
            "; nothing written";
        return false;
      }
      if (commandLine.verify) {
        const std::vector<JournalChange> more = ChangesOf(edits);
        changes.insert(changes.end(), more.begin(), more.end());
      }
      return true;
    };
  }
  OutcomeOnlyHost host;
  const JobOutcome outcome = RunPatchJob(settings, host, environment);
  ClearProgressLine();

  if (outcome.end == JobEnd::kCompleted) {
    if (outcome.container) {
      for (const std::string& line : UnsearchedVideoWarnings(*outcome.container)) {
        result.lines.push_back({"warning: " + Printable(source) + ": " + line});
      }
    }
    if (outcome.writtenInBatches) {
      result.lines.push_back({Printable(source) + ": " + Extensions(outcome.extensionsPatched) +
                              ", too many to hold at once: written in batches as it was read"});
    }
    const std::string where =
        inPlace ? Printable(source) + ": "
                : Printable(names.shownSource) + " -> " + Printable(names.shownDest) + ": ";
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, ", %.2f s", progress.ElapsedSeconds());
    result.lines.push_back({where + Extensions(outcome.extensionsPatched) + " rewritten" +
                                (inPlace ? " in place" : "") + ", " +
                                HumanSize(outcome.bytesConsumed) + elapsed,
                            true});
    if (commandLine.verify) {
      result.end = Verify(commandLine, names, settings, indication, outcome.extensionsPatched,
                          changes, result);
    }
    return result;
  }
  result.end =
      outcome.end == JobEnd::kStopped ? FileResult::End::kStopped : FileResult::End::kFailed;
  result.lines.push_back({outcome.end == JobEnd::kJournalFailed && !journalFailure.empty()
                              ? journalFailure
                              : EndText(outcome, names, commandLine.pid)});
  if (inPlace && OpensAtAll(outcome.end) && outcome.end != JobEnd::kNothingToPatch) {
    result.lines.push_back({InPlaceAftermath(outcome, source)});
  }
  return result;
}

int RunPatchCommand(const CommandLine& commandLine) {
  JournalWriter journal;
  JournalWriter* recording = nullptr;
  if (!commandLine.journal.empty() && !commandLine.dryRun) {
    if (!commandLine.force && StatusOfPath(commandLine.journal)) {
      Complain(Printable(commandLine.journal) +
               " already exists; not overwritten (use -f to overwrite)");
      return kExitFailure;
    }
    if (!journal.Open(commandLine.journal)) {
      Complain(Cannot("create the undo journal", commandLine.journal, journal.LastError()) +
               "; nothing written");
      return kExitFailure;
    }
    recording = &journal;
  }

  const bool showSummary = !commandLine.quiet && StderrIsTerminal();
  std::vector<FileResult> results;
  if (commandLine.jobs > 1 && commandLine.sources.size() > 1) {
    results = RunSideBySide(commandLine, recording, showSummary);
  } else {
    static PatchSettings settings;  // one job at a time; the stop handlers reach it
    const StopForwarding forwarding(settings.stopRequested);
    for (const std::string& source : commandLine.sources) {
      if (StopSignal() != 0) {
        break;
      }
      results.push_back(PatchOneFile(commandLine, source, settings, recording,
                                     [](const std::string& line) { Complain(line); }));
      Print(results.back(), showSummary);
    }
  }
  if (recording != nullptr && !journal.Close()) {
    Complain(Cannot("close the undo journal", commandLine.journal, journal.LastError()));
    return kExitFailure;
  }
  if (StopSignal() != 0) {
    return ExitStatusOfSignal(StopSignal());
  }
  bool anyFailed = false;
  for (const FileResult& result : results) {
    anyFailed = anyFailed || result.end != FileResult::End::kDone;
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
