#include "PatchCommand.h"

#include <cstdio>

#include "PatchJob.h"
#include "PatchSettings.h"
#include "Platform.h"
#include "ProfileLevel.h"
#include "ReportOutput.h"
#include "StreamCheck.h"
#include "StreamReport.h"
#include "TerminalHost.h"

namespace stavrin::cli {
namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

void Say(const std::string& line) {
  std::fprintf(stderr, "stavrin: %s\n", line.c_str());
}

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

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
void WarnIfBelowNeeds(const CommandLine& commandLine, const std::string& source,
                      std::int32_t profileCode, std::int32_t levelCode) {
  std::string ignored;
  const std::optional<StreamReport> probe = ScanStream(
      source, ScanOptions{true, 1u << 20, nullptr, commandLine.format, commandLine.pid}, ignored);
  if (!probe) {
    return;  // the job reports the failure to open
  }
  const std::vector<std::string> below = BelowStreamNeeds(*probe, profileCode, levelCode);
  if (below.empty()) {
    return;
  }
  std::string line = "warning: " + source + " needs more than " + ProfileCodeName(profileCode) +
                     "@" + LevelCodeName(levelCode) + " allows (";
  for (std::size_t i = 0; i < below.size(); ++i) {
    line += (i ? "; " : "") + below[i];
  }
  Say(line + "); patching anyway");
}

enum class Result { kDone, kFailed, kInterrupted };

Result PatchOne(const CommandLine& commandLine, const std::string& source,
                PatchSettings& settings) {
  const bool inPlace = commandLine.inPlace;
  const std::string dest =
      inPlace ? source
              : (commandLine.output.empty() ? DerivedDestination(source) : commandLine.output);

  if (!inPlace && !commandLine.force && dest != kNullDevice &&
      QueryPath(dest) != PathKind::kMissing) {
    Say(dest + " already exists; not overwritten (use -f to overwrite)");
    return Result::kFailed;
  }

  const std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  const std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  if (QueryPath(source) == PathKind::kRegularFile) {
    WarnIfBelowNeeds(commandLine, source, profileCode, levelCode);  // a pipe cannot be read twice
  }
  if (InterruptRequested()) {
    return Result::kInterrupted;
  }

  settings.sourcePath = source;
  settings.destPath = inPlace ? std::string() : dest;
  settings.profileCode = profileCode;
  settings.levelCode = levelCode;
  settings.inPlace = inPlace;

  const bool onTerminal = !commandLine.quiet && StderrIsTerminal();
  TerminalHost host(source, inPlace ? std::string() : dest, FileSize(source), onTerminal);
  JobEnvironment environment;
  environment.containers = commandLine.format;
  environment.onlyStream = commandLine.pid;
  environment.inPlaceAllOrNothing = true;  // a refusal found late must leave the file as it was
  const JobOutcome outcome = RunPatchJob(settings, host, environment);
  host.ClearLine();

  if (outcome.end == JobEnd::kCompleted) {
    if (onTerminal) {
      const std::string where = inPlace ? source + ": " : source + " -> " + dest + ": ";
      std::fprintf(stderr, "%s%s rewritten%s, %s, %.2f s\n", where.c_str(),
                   Extensions(outcome.extensionsPatched).c_str(), inPlace ? " in place" : "",
                   HumanSize(outcome.bytesConsumed).c_str(), host.ElapsedSeconds());
    }
    return InterruptRequested() ? Result::kInterrupted : Result::kDone;
  }

  if (outcome.end == JobEnd::kStopped) {
    Say(source + ": interrupted");
  }
  if (!inPlace && outcome.destinationOpened && RemoveRegularFile(dest)) {
    Say("removed the incomplete " + dest);
  }
  if (inPlace && outcome.bytesConsumed > 0) {
    Say(source + ": " + Extensions(outcome.extensionsPatched) +
        (outcome.extensionsPatched == 1 ? " was" : " were") +
        " rewritten in place before it stopped");
  }
  return outcome.end == JobEnd::kStopped ? Result::kInterrupted : Result::kFailed;
}

}  // namespace

std::string DerivedDestination(const std::string& source) {
  return source + ".patched.m2v";
}

int RunPatchCommand(const CommandLine& commandLine) {
  static PatchSettings settings;  // one job at a time; the Ctrl-C handler reaches it
  InstallInterruptHandler(settings.stopRequested);
  bool anyFailed = false;
  for (const std::string& source : commandLine.sources) {
    if (InterruptRequested()) {
      return kExitInterrupted;
    }
    switch (PatchOne(commandLine, source, settings)) {
      case Result::kDone:
        break;
      case Result::kFailed:
        anyFailed = true;
        break;
      case Result::kInterrupted:
        return kExitInterrupted;
    }
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
