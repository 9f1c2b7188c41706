#include "JobScheduler.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "BatchFiles.h"
#include "PatchOneFile.h"
#include "Platform.h"
#include "Terminal.h"

namespace stavrin::cli {
namespace {

static_assert(kMostJobs < kMostStopForwards, "every job side by side must be reached by a stop");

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

// One job at a time, each printed as it ends; what a job says before its progress is said at once.
std::vector<FileResult> RunInOrder(const CommandLine& commandLine, JournalWriter* journal,
                                   const std::vector<std::optional<std::size_t>>& earlier,
                                   bool showSummary) {
  std::vector<FileResult> results;
  static PatchSettings settings;  // one job at a time; the stop handlers reach it
  const StopForwarding forwarding(settings.stopRequested);
  for (std::size_t i = 0; i < commandLine.sources.size(); ++i) {
    if (StopSignal() != 0) {
      break;
    }
    const std::string& source = commandLine.sources[i];
    results.push_back(earlier[i]
                          ? PatchedOnce(commandLine, source, commandLine.sources[*earlier[i]])
                          : PatchOneFile(commandLine, source, settings, journal,
                                         [](const std::string& line) { Complain(line); }));
    Print(results.back(), showSummary);
  }
  return results;
}

}  // namespace

std::vector<FileResult> RunJobs(const CommandLine& commandLine, JournalWriter* journal,
                                bool showSummary) {
  const std::vector<std::optional<std::size_t>> earlier =
      EarlierNamesOfSameFile(commandLine.sources);
  if (commandLine.jobs > 1 && commandLine.sources.size() > 1) {
    return RunSideBySide(commandLine, journal, earlier, showSummary);
  }
  return RunInOrder(commandLine, journal, earlier, showSummary);
}

}  // namespace stavrin::cli
