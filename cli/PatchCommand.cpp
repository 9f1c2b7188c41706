#include "PatchCommand.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "Journal.h"
#include "PatchJob.h"
#include "PatchSettings.h"
#include "PatchVerification.h"
#include "Platform.h"
#include "ProfileLevel.h"
#include "ReportOutput.h"
#include "StandardStreams.h"
#include "StreamCheck.h"
#include "StreamReport.h"
#include "TerminalHost.h"
#include "format/Conformance.h"

namespace stavrin::cli {
namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// What one job says, printed at once, or kept whole to be printed in the order of the sources
// when several jobs run at once.
class JobLog {
 public:
  explicit JobLog(bool immediate) : immediate_(immediate) {}
  void Say(const std::string& line) { Raw("stavrin: " + line + "\n"); }
  void Raw(const std::string& text) {
    if (immediate_) {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    } else {
      text_ += text;
    }
  }
  bool immediate() const { return immediate_; }
  std::string& text() { return text_; }

 private:
  bool immediate_;
  std::string text_;
};

std::string HumanSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 10000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else if (bytes < 10000000000ull) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string Extensions(std::uint64_t count) {
  return GroupDigits(count) + (count == 1 ? " sequence extension" : " sequence extensions");
}

// "0x85 (4:2:2@Main)"
std::string CodeText(std::uint8_t indication) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", indication);
  return std::string(hex) + " (" + DecodeProfileAndLevel(indication).Text() + ")";
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i ? separator : "") + parts[i];
  }
  return text;
}

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
void WarnIfBelowNeeds(const StreamReport& probe, const std::string& source,
                      std::int32_t profileCode, std::int32_t levelCode, JobLog& log) {
  const std::vector<std::string> below = BelowStreamNeeds(probe, profileCode, levelCode);
  if (!below.empty()) {
    log.Say("warning: " + source + " needs more than " + ProfileCodeName(profileCode) + "@" +
            LevelCodeName(levelCode) + " allows (" + Joined(below, "; ") + "); patching anyway");
  }
}

// -l auto: the lowest level the stream's picture formats fit, and why each lower one does not.
std::optional<std::int32_t> ChooseLevel(const StreamReport& probe, const std::string& source,
                                        std::int32_t profileCode, bool quiet, JobLog& log) {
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
  if (!search.levelCode) {
    log.Say(source + ": no level of " + ProfileCodeName(profileCode) +
            " profile fits the stream (" + Joined(reasons, "; ") + "); nothing written");
    return std::nullopt;
  }
  if (!quiet) {
    log.Say(source + ": -l auto chose " + LevelCodeName(*search.levelCode) + " (" +
            (reasons.empty() ? std::string("the lowest level; the stream fits it")
                             : "lower levels do not fit: " + Joined(reasons, "; ")) +
            ")");
  }
  return search.levelCode;
}

// --dry-run: what the patch would do to each sequence extension.
bool DescribeDryRun(const CommandLine& commandLine, const std::string& source,
                    const std::string& readPath, std::uint8_t indication, JobLog& log) {
  const bool quiet = commandLine.quiet;
  std::string error;
  const std::optional<StreamReport> report = ScanStream(
      readPath, ScanOptions{false, 0, nullptr, commandLine.format, commandLine.pid}, error);
  if (!report) {
    log.Say(error);
    return false;
  }
  if (!report->refusal.empty()) {
    log.Say(source + ": a patch would refuse it: " + report->refusal);
    return false;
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
  if (quiet) {
    return true;
  }
  if (changing == 0) {
    log.Say(source + ": would change nothing: " +
            (survey.sequenceExtensions() == 0 ? std::string("no sequence extension")
                                              : "its " + Extensions(survey.sequenceExtensions()) +
                                                    " already declare " + CodeText(indication)));
  } else {
    log.Say(source + ": would rewrite " + GroupDigits(changing) + " of " +
            Extensions(survey.sequenceExtensions()) + ": " + Joined(from, ", ") + " -> " +
            CodeText(indication));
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

// Reads the result back; false (and says why) when it is not what the patch should give.
bool Verify(const std::string& source, const std::string& dest, bool inPlace,
            std::uint8_t indication, std::uint64_t patched,
            const std::vector<JournalChange>& changes, bool quiet, JobLog& log) {
  const VerifyOutcome verify = inPlace ? VerifyInPlace(source, indication, patched, changes)
                                       : VerifyCopy(source, dest, indication);
  const std::string& result = inPlace ? source : dest;
  switch (verify.end) {
    case VerifyOutcome::End::kVerified:
      if (!quiet) {
        log.Say(result + ": verified (" + Extensions(verify.extensions) + " declare " +
                CodeText(indication) + ")");
      }
      return true;
    case VerifyOutcome::End::kDiffers:
      log.Say(result + ": verify failed: " + DifferenceText(verify));
      return false;
    case VerifyOutcome::End::kOpenFailed:
    case VerifyOutcome::End::kReadFailed:
      log.Say(result + ": verify failed: could not read " + verify.path +
              (verify.systemError ? " (" + SystemErrorText(verify.systemError) + ")" : ""));
      return false;
    case VerifyOutcome::End::kStopped:
      break;
  }
  return false;
}

enum class Result { kDone, kFailed, kInterrupted };

struct PatchRun {
  const CommandLine& commandLine;
  JournalWriter* journal = nullptr;  // -i --journal
};

Result PatchOne(const PatchRun& run, const std::string& source, PatchSettings& settings,
                JobLog& log) {
  const CommandLine& commandLine = run.commandLine;
  const bool inPlace = commandLine.inPlace;
  const bool fromStdin = source == kStandardStream;
  const bool toStdout = commandLine.output == kStandardStream;
  const std::string readPath = fromStdin ? StandardInputPath() : source;
  const std::string shownSource = fromStdin ? "standard input" : source;
  const std::string dest =
      inPlace ? source
              : (commandLine.output.empty() ? DerivedDestination(source) : commandLine.output);
  if (fromStdin && readPath.empty()) {
    log.Say("standard input cannot be read as a stream on this system");
    return Result::kFailed;
  }

  if (!inPlace && !toStdout && !commandLine.force && !commandLine.dryRun && dest != kNullDevice &&
      QueryPath(dest) != PathKind::kMissing) {
    log.Say(dest + " already exists; not overwritten (use -f to overwrite)");
    return Result::kFailed;
  }

  std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  if (commandLine.code) {
    profileCode = ProfileCodeOf(*commandLine.code);
    levelCode = LevelCodeOf(*commandLine.code);
  } else if (!fromStdin && QueryPath(source) == PathKind::kRegularFile) {
    // A pipe cannot be read twice: no warning and no automatic level there.
    std::string ignored;
    if (const std::optional<StreamReport> probe = ScanStream(
            source, ScanOptions{true, 1u << 20, nullptr, commandLine.format, commandLine.pid},
            ignored)) {
      if (commandLine.levelAuto) {
        const std::optional<std::int32_t> chosen =
            ChooseLevel(*probe, source, profileCode, commandLine.quiet, log);
        if (!chosen) {
          return Result::kFailed;
        }
        levelCode = *chosen;
      }
      WarnIfBelowNeeds(*probe, source, profileCode, levelCode, log);
    }
  }
  if (InterruptRequested()) {
    return Result::kInterrupted;
  }
  const std::uint8_t indication = ProfileAndLevelIndication(profileCode, levelCode);
  if (commandLine.dryRun) {
    return DescribeDryRun(commandLine, shownSource, readPath, indication, log) ? Result::kDone
                                                                               : Result::kFailed;
  }

  settings.sourcePath = readPath;
  settings.destPath = inPlace ? std::string() : dest;
  settings.profileCode = profileCode;
  settings.levelCode = levelCode;
  settings.inPlace = inPlace;

  const std::uint64_t size = fromStdin ? 0 : FileSize(source);
  const bool onTerminal = !commandLine.quiet && log.immediate() && StderrIsTerminal();
  TerminalHost host(shownSource, inPlace || toStdout ? std::string() : dest, size, onTerminal);
  if (!log.immediate()) {
    host.CollectMessagesInto(log.text());
  }
  JobEnvironment environment;
  environment.containers = commandLine.format;
  environment.onlyStream = commandLine.pid;
  environment.inPlaceAllOrNothing = true;  // a refusal found late must leave the file as it was
  if (toStdout) {
    environment.destinations = &StandardOutputDestinations();
  }
  if (size == 0) {
    environment.onBytes = [&host](std::uint64_t bytes) { host.ShowBytes(bytes); };
  }
  std::vector<JournalChange> changes;
  if (inPlace && (run.journal != nullptr || commandLine.verify)) {
    // The journal must be complete before the first byte changes; a verify checks each change.
    environment.beforeWriting = [&](const std::vector<ExtensionEdit>& edits) {
      if (run.journal != nullptr && !run.journal->Record(source, edits)) {
        log.Say(source + ": could not write the undo journal " + commandLine.journal + " (" +
                SystemErrorText(run.journal->LastError()) + "); nothing written");
        return false;
      }
      if (commandLine.verify) {
        const std::vector<JournalChange> more = ChangesOf(edits);
        changes.insert(changes.end(), more.begin(), more.end());
      }
      return true;
    };
  }
  const JobOutcome outcome = RunPatchJob(settings, host, environment);
  host.ClearLine();

  if (outcome.end == JobEnd::kCompleted) {
    if (onTerminal) {
      const std::string where =
          inPlace ? source + ": "
                  : shownSource + " -> " + (toStdout ? "standard output" : dest) + ": ";
      std::fprintf(stderr, "%s%s rewritten%s, %s, %.2f s\n", where.c_str(),
                   Extensions(outcome.extensionsPatched).c_str(), inPlace ? " in place" : "",
                   HumanSize(outcome.bytesConsumed).c_str(), host.ElapsedSeconds());
    }
    if (commandLine.verify && dest != kNullDevice &&
        !Verify(source, dest, inPlace, indication, outcome.extensionsPatched, changes,
                commandLine.quiet, log)) {
      return Result::kFailed;
    }
    return InterruptRequested() ? Result::kInterrupted : Result::kDone;
  }

  if (outcome.end == JobEnd::kStopped) {
    log.Say(shownSource + ": interrupted");
  }
  if (!inPlace && !toStdout && outcome.destinationOpened && RemoveRegularFile(dest)) {
    log.Say("removed the incomplete " + dest);
  }
  if (inPlace && outcome.bytesConsumed > 0 && outcome.end != JobEnd::kJournalFailed) {
    log.Say(source + ": " + Extensions(outcome.extensionsPatched) +
            (outcome.extensionsPatched == 1 ? " was" : " were") +
            " rewritten in place before it stopped");
  }
  return outcome.end == JobEnd::kStopped ? Result::kInterrupted : Result::kFailed;
}

// Runs the sources `jobs` at a time. Each job's messages are printed whole, in the order of
// the sources, as soon as every job before it has printed its own.
std::vector<Result> RunSideBySide(const PatchRun& run, unsigned jobs) {
  const std::vector<std::string>& sources = run.commandLine.sources;
  std::vector<std::unique_ptr<PatchSettings>> settings;
  std::vector<std::unique_ptr<JobLog>> logs;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    settings.push_back(std::make_unique<PatchSettings>());
    logs.push_back(std::make_unique<JobLog>(false));
  }
  std::vector<Result> results(sources.size(), Result::kInterrupted);
  std::vector<bool> finished(sources.size(), false);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;

  const auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (next == sources.size() || InterruptRequested()) {
          return;
        }
        index = next++;
      }
      const Result result = PatchOne(run, sources[index], *settings[index], *logs[index]);
      const std::lock_guard<std::mutex> lock(mutex);
      results[index] = result;
      finished[index] = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs && i < sources.size(); ++i) {
    threads.emplace_back(worker);
  }
  std::size_t printed = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (printed < sources.size()) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
      if (InterruptRequested()) {
        for (const auto& each : settings) {
          each->stopRequested = true;  // the handler reaches only one job's settings
        }
      }
      while (printed < sources.size() && finished[printed]) {
        std::fputs(logs[printed]->text().c_str(), stderr);
        ++printed;
      }
      const bool noneRunning =
          std::count(finished.begin(), finished.end(), true) == static_cast<std::ptrdiff_t>(next);
      if (InterruptRequested() && noneRunning) {
        break;
      }
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::fflush(stderr);
  return results;
}

}  // namespace

std::string DerivedDestination(const std::string& source) {
  return source == kStandardStream ? "stdin.patched.m2v" : source + ".patched.m2v";
}

int RunPatchCommand(const CommandLine& commandLine) {
  static PatchSettings settings;  // one job at a time; the Ctrl-C handler reaches it
  InstallInterruptHandler(settings.stopRequested);

  JournalWriter journal;
  PatchRun run{commandLine};
  if (!commandLine.journal.empty() && !commandLine.dryRun) {
    if (!commandLine.force && QueryPath(commandLine.journal) != PathKind::kMissing) {
      std::fprintf(stderr, "stavrin: %s already exists; not overwritten (use -f to overwrite)\n",
                   commandLine.journal.c_str());
      return kExitFailure;
    }
    if (!journal.Open(commandLine.journal)) {
      std::fprintf(stderr, "stavrin: could not create the undo journal %s (%s); nothing written\n",
                   commandLine.journal.c_str(), SystemErrorText(journal.LastError()).c_str());
      return kExitFailure;
    }
    run.journal = &journal;
  }

  std::vector<Result> results;
  if (commandLine.jobs > 1 && commandLine.sources.size() > 1) {
    results = RunSideBySide(run, commandLine.jobs);
  } else {
    for (const std::string& source : commandLine.sources) {
      if (InterruptRequested()) {
        results.push_back(Result::kInterrupted);
        break;
      }
      JobLog log(true);
      results.push_back(PatchOne(run, source, settings, log));
      if (results.back() == Result::kInterrupted) {
        break;
      }
    }
  }
  if (run.journal != nullptr && !journal.Close()) {
    std::fprintf(stderr, "stavrin: could not close the undo journal %s (%s)\n",
                 commandLine.journal.c_str(), SystemErrorText(journal.LastError()).c_str());
    return kExitFailure;
  }
  bool anyFailed = false;
  for (const Result result : results) {
    if (result == Result::kInterrupted) {
      return kExitInterrupted;
    }
    anyFailed = anyFailed || result == Result::kFailed;
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
