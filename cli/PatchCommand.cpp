#include "PatchCommand.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "AtomicDestination.h"
#include "BatchFiles.h"
#include "BlockSource.h"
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

// The engine's host: the progress bar takes the bytes consumed (it knows the size already); the
// messages are worded from the job's outcome.
class ProgressBarHost final : public JobHost {
 public:
  explicit ProgressBarHost(ProgressBar& bar) : bar_(bar) {}
  void Progress(std::uint64_t bytesConsumed, std::int64_t /*sourceSize*/) override {
    bar_.Update(bytesConsumed);
  }

 private:
  ProgressBar& bar_;
};

std::string Extensions(std::uint64_t count) {
  return Plural(count, "sequence extension");
}

// The verb after Extensions(count).
const char* Declare(std::uint64_t count) {
  return count == 1 ? " declares " : " declare ";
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

// The destination of a copy when none is named: SOURCE.patched.m2v, as the dialog names it, but
// a container keeps its extension (clip.ts gives clip.ts.patched.ts), so that players still take
// the copy for what it is. The format is judged from the head of a regular file as the job will
// judge it; a source that cannot be read keeps the elementary name, and the job says why.
std::string DerivedCopyPath(const std::string& source, ContainerHandling handling) {
  const std::string elementary = DerivedDestination(source);
  const std::size_t slash = source.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = source.find_last_of('.');
  if (handling == ContainerHandling::kElementaryOnly || dot == std::string::npos ||
      dot <= nameStart || dot + 1 == source.size()) {
    return elementary;
  }
  File file = File::Open(source, File::Mode::kRead);
  std::vector<std::uint8_t> head(kFormatHeadBytes);
  if (!file.IsOpen() || !ReadHead(file, true, head)) {
    return elementary;
  }
  const FormatGuess guess = ChooseFormat(handling, head);
  if (guess.format == ContainerFormat::kElementary || !guess.refusal.empty()) {
    return elementary;
  }
  return source + ".patched" + source.substr(dot);
}

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
std::optional<std::string> BelowNeedsWarning(const StreamReport& probe, const JobNames& names,
                                             std::int32_t profileCode, std::int32_t levelCode,
                                             bool dryRun) {
  const std::vector<std::string> below = BelowStreamNeeds(probe, profileCode, levelCode);
  if (below.empty()) {
    return std::nullopt;
  }
  return "warning: " + Printable(names.shownSource) + " needs more than " +
         ProfileCodeName(profileCode) + "@" + LevelCodeName(levelCode) + " allows (" +
         Joined(below, "; ") + (dryRun ? "); would patch anyway" : "); patching anyway");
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

// What the warning and -l auto judge, read before the patch. -l auto must see every picture
// format, wherever the stream changes format, and the level must be known before the first byte
// is written: it reads the whole stream once more (twice the time of the patch alone). The
// plain warning reads the first MiB only, so that a patch costs one read; it judges the formats
// declared there.
std::optional<StreamReport> Probe(const CommandLine& commandLine, const JobNames& names,
                                  PatchSettings& settings) {
  std::string ignored;
  return ScanStream(names.readPath,
                    ScanOptions{!commandLine.levelAuto, 1u << 20, &settings.stopRequested,
                                commandLine.format, commandLine.pid, names.shownSource},
                    ignored);
}

// --pid names no video stream that the container holds: which ones it does hold. Nothing when
// it names one (which may still hold no sequence extension).
std::optional<std::string> MissingStreamText(const ContainerSummary& container,
                                             ContainerFormat format, StreamKey picked,
                                             const std::string& shownSource) {
  const auto stream = container.streams.find(picked);
  if (stream != container.streams.end() && stream->second.video) {
    return std::nullopt;
  }
  const bool transport = format == ContainerFormat::kTransportStream ||
                         format == ContainerFormat::kPrefixedTransportStream;
  std::vector<std::string> videos;
  for (const auto& [key, each] : container.streams) {
    if (each.video) {
      videos.push_back(StreamKeyText(key));
    }
  }
  return "no video stream with " + std::string(transport ? "PID " : "stream id ") +
         StreamKeyText(picked) + " in " + Printable(shownSource) +
         (videos.empty() ? "; it has no video stream"
                         : "; its video streams: " + Joined(videos, ", "));
}

// --dry-run: what the patch would do to each sequence extension; false when it would refuse.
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
      return Extensions(verify.extensions) + " where " + GroupDigits(verify.expectedCount) +
             (verify.expectedCount == 1 ? " was patched" : " were patched");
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
      if (onlyStream && outcome.container) {
        if (auto missing = MissingStreamText(*outcome.container, outcome.format, *onlyStream,
                                             names.shownSource)) {
          return *missing;
        }
      }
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

// --dry-run: the opens the job would make, made and undone (a copy's hidden file is removed
// unwritten; a source to patch in place is opened for writing and closed), so that a run that
// would fail there is said to fail, in its own words. Nothing when they would succeed.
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
// `copyVerified`: the copy's verification, made before it took its name.
FileResult::End Verify(const CommandLine& commandLine, const JobNames& names,
                       PatchSettings& settings, std::uint8_t indication, std::uint64_t patched,
                       const std::vector<JournalChange>& changes,
                       const std::optional<VerifyOutcome>& copyVerified, FileResult& result) {
  const bool inPlace = commandLine.inPlace;
  const std::string& checked = inPlace ? names.source : names.dest;
  const std::string shown = Printable(checked);
  const std::optional<FileStatus> status = StatusOfPath(checked);
  if (!copyVerified && status && status->kind != FileKind::kRegular) {
    result.lines.push_back({shown + ": not verified: not a regular file, it cannot be read back"});
    return FileResult::End::kDone;
  }
  const VerifyScope scope{commandLine.format, commandLine.pid};
  const VerifyOutcome verify =
      copyVerified ? *copyVerified
      : inPlace ? VerifyInPlace(names.source, indication, patched, changes, &settings.stopRequested,
                                scope)
                : VerifyCopy(names.source, names.dest, indication, &settings.stopRequested, scope);
  switch (verify.end) {
    case VerifyOutcome::End::kVerified:
      if (!commandLine.quiet) {
        result.lines.push_back({shown + ": verified (" + Extensions(verify.extensions) +
                                Declare(verify.extensions) + CodeText(indication) + ")"});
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

// --verify in copy mode: the copy is read back before it takes its name, so that one that fails
// leaves the old destination, or none. (A device is written where it stands, and read back, if
// at all, after the job.) The outcome goes to `verified`.
AtomicDestinations::Check VerifyBeforeNaming(const CommandLine& commandLine, const JobNames& names,
                                             PatchSettings& settings, std::uint8_t indication,
                                             std::optional<VerifyOutcome>& verified) {
  return [&commandLine, &names, &settings, indication, &verified](const std::string& temporary) {
    verified = VerifyCopy(names.source, temporary, indication, &settings.stopRequested,
                          VerifyScope{commandLine.format, commandLine.pid});
    if (verified->path == temporary) {
      verified->path = names.dest;  // the name the user knows it by
    }
    return verified->end == VerifyOutcome::End::kVerified;
  };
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

// A source that names a file an earlier source names too: patched once, under the first name
// (twice side by side, the two jobs would write one file and one destination at once).
FileResult PatchedOnce(const CommandLine& commandLine, const std::string& again,
                       const std::string& first) {
  FileResult result;
  if (!commandLine.quiet) {
    result.lines.push_back({Printable(again) + " is " + Printable(first) + " again: " +
                            (commandLine.dryRun ? "would be patched once" : "patched once")});
  }
  return result;
}

// A journal may not be written over a file the run patches: refused, with or without -f, as a
// destination that is the source is. Returns the message, if it is refused.
std::optional<std::string> JournalIsSource(const CommandLine& commandLine) {
  const std::optional<std::size_t> named = SourceNamedBy(commandLine.journal, commandLine.sources);
  if (!named) {
    return std::nullopt;
  }
  const std::string& source = commandLine.sources[*named];
  return Printable(commandLine.journal) +
         (source == commandLine.journal ? " is a SOURCE" : " is the SOURCE " + Printable(source)) +
         " itself: no place for the undo journal; nothing written";
}

// Why the journal named cannot be written, before anything is: a SOURCE, or a file that is
// there already without -f. (A dry run says it too, as the run would.)
std::optional<std::string> JournalRefusal(const CommandLine& commandLine) {
  if (std::optional<std::string> refusal = JournalIsSource(commandLine)) {
    return refusal;
  }
  if (!commandLine.force && StatusOfPath(commandLine.journal)) {
    return Printable(commandLine.journal) +
           " already exists; not overwritten (use -f to overwrite)";
  }
  return std::nullopt;
}

// The journal of a run that failed or stopped before it recorded any change is no use to
// anyone: it goes. One that records a change is always kept.
void RemoveJournalOfNothing(const CommandLine& commandLine, const JournalWriter& journal,
                            bool allDone) {
  if (journal.Blocks() == 0 && !allDone) {
    std::error_code ignored;
    std::filesystem::remove(commandLine.journal, ignored);
  }
}

// Runs the sources `jobs` at a time. Each source's lines are kept whole and printed in the
// order of the sources, as soon as every source before it has printed its own. A stop reaches
// every running job through its own flag; no further job starts.
std::vector<FileResult> RunSideBySide(const CommandLine& commandLine, JournalWriter* journal,
                                      const std::vector<std::optional<std::size_t>>& earlier,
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
        result =
            earlier[index]
                ? PatchedOnce(commandLine, sources[index], sources[*earlier[index]])
                : PatchOneFile(commandLine, sources[index], *settings[index], journal,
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
  if (derived && regular) {
    names.dest = DerivedCopyPath(source, commandLine.format);
    names.shownDest = names.dest;
  }

  std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  std::optional<StreamReport> probe;
  if (commandLine.code) {
    profileCode = ProfileCodeOf(*commandLine.code);
    levelCode = LevelCodeOf(*commandLine.code);
  } else if (regular) {
    // A pipe cannot be read twice: no warning and no automatic level there. A source that
    // cannot be read is left to the job to report.
    probe = Probe(commandLine, names, settings);
  }
  std::vector<std::string> onceOpen;  // said once the job's files are open
  if (commandLine.format == ContainerHandling::kElementaryOnly && regular) {
    // As asked, but a kind stavrin does not read may hold look-alikes in its other tracks.
    if (const ForeignFormat foreign = RecogniseFile(names.readPath);
        foreign != ForeignFormat::kNone) {
      onceOpen.push_back("warning: " + Printable(names.shownSource) + " is " +
                         ForeignFileName(foreign) +
                         ", edited as a bare stream as --format es asks: bytes of its other "
                         "tracks may change");
    }
  }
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
  // Nothing is said of the needs of a stream --pid does not find: a container whose head showed
  // no video of it, or an elementary stream, which the patch refuses.
  const bool pickedUnseen =
      probe && ((probe->container && probe->videoSurveys.empty()) ||
                (commandLine.pid && probe->format == ContainerFormat::kElementary));
  if (probe && !pickedUnseen) {
    if (const auto warning =
            BelowNeedsWarning(*probe, names, profileCode, levelCode, commandLine.dryRun)) {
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
    if (const std::optional<std::string> failure = DryRunOpenFailure(commandLine, names)) {
      result.end = FileResult::End::kFailed;
      result.lines.push_back({*failure});
      return result;
    }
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
  std::optional<VerifyOutcome> copyVerified;
  AtomicDestinations destinations(
      commandLine.force,
      commandLine.verify && !inPlace
          ? VerifyBeforeNaming(commandLine, names, settings, indication, copyVerified)
          : AtomicDestinations::Check());
  JobEnvironment environment;
  environment.workers = sideBySide ? 1 : 0;  // -j already keeps the processors busy
  environment.inPlaceAllOrNothing = true;
  environment.requireExtension = true;
  environment.containers = commandLine.format;
  environment.onlyStream = commandLine.pid;
  // Standard output is no file to name at the end: it is written as the job goes.
  environment.destinations =
      toStdout ? &StandardOutputDestinations() : static_cast<DestinationPolicy*>(&destinations);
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
  ProgressBarHost host(progress);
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
                          changes, copyVerified, result);
    }
    return result;
  }
  if (copyVerified && copyVerified->end != VerifyOutcome::End::kVerified) {
    result.end = Verify(commandLine, names, settings, indication, outcome.extensionsPatched,
                        changes, copyVerified, result);
    result.lines.push_back({Printable(names.shownDest) +
                            (StatusOfPath(names.dest) ? " is left as it was" : " is not written")});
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
  if (!commandLine.journal.empty()) {
    if (const std::optional<std::string> refusal = JournalRefusal(commandLine)) {
      Complain(commandLine.dryRun ? "a run would fail: " + *refusal : *refusal);
      return kExitFailure;
    }
  }
  if (!commandLine.journal.empty() && !commandLine.dryRun) {
    if (!journal.Open(commandLine.journal)) {
      Complain(Cannot("create the undo journal", commandLine.journal, journal.LastError()) +
               "; nothing written");
      return kExitFailure;
    }
    recording = &journal;
  }

  const bool showSummary = !commandLine.quiet && StderrIsTerminal();
  const std::vector<std::optional<std::size_t>> earlier =
      EarlierNamesOfSameFile(commandLine.sources);
  std::vector<FileResult> results;
  if (commandLine.jobs > 1 && commandLine.sources.size() > 1) {
    results = RunSideBySide(commandLine, recording, earlier, showSummary);
  } else {
    static PatchSettings settings;  // one job at a time; the stop handlers reach it
    const StopForwarding forwarding(settings.stopRequested);
    for (std::size_t i = 0; i < commandLine.sources.size(); ++i) {
      if (StopSignal() != 0) {
        break;
      }
      const std::string& source = commandLine.sources[i];
      results.push_back(earlier[i]
                            ? PatchedOnce(commandLine, source, commandLine.sources[*earlier[i]])
                            : PatchOneFile(commandLine, source, settings, recording,
                                           [](const std::string& line) { Complain(line); }));
      Print(results.back(), showSummary);
    }
  }
  bool anyFailed = results.size() < commandLine.sources.size();
  for (const FileResult& result : results) {
    anyFailed = anyFailed || result.end != FileResult::End::kDone;
  }
  if (recording != nullptr) {
    const bool closed = journal.Close();
    const bool allDone = !anyFailed && StopSignal() == 0;
    RemoveJournalOfNothing(commandLine, journal, allDone);
    if (!closed && (allDone || journal.Blocks() > 0)) {
      Complain(Cannot("close the undo journal", commandLine.journal, journal.LastError()));
      return kExitFailure;
    }
  }
  if (StopSignal() != 0) {
    return ExitStatusOfSignal(StopSignal());
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
