/*
 * Drives the engine's scanner and whole patch jobs the way the tests need, and compares them with
 * their models. RunScanner feeds a byte stream to Mpeg2Scanner in blocks whose sizes the caller
 * chooses, checking Scan's step contract as it goes. CompareScan turns any difference from the
 * scan model into one line of text. CompareJobWithModel writes the source into a folder, runs the
 * job and ModelJob on the same settings, and reports each outcome field, host call and output byte
 * that differs. CompareJobWithModelEveryWay repeats this copying or in place, in turns or in
 * order, with ChooseWorkers setting the workers and piece size for each.
 */
#include "EngineDrivers.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "TempFiles.h"
#include "scan/Mpeg2Scanner.h"

namespace stavrin::testing {

ScannerRun RunScanner(std::span<const std::uint8_t> source,
                      const std::function<std::size_t()>& nextBlockSize, std::size_t capacity,
                      std::int32_t profileCode, std::int32_t levelCode) {
  ScannerRun run;
  // Passed to the scanner by address through PatchCodes, so they are declared before it and live
  // as long as it.
  const std::atomic<std::int32_t> profile{profileCode};
  const std::atomic<std::int32_t> level{levelCode};
  Mpeg2Scanner scanner(PatchCodes{&profile, &level});
  // With a small capacity, Scan can fill the buffer and stop partway through its input, which the
  // inner loop has to resume.
  std::vector<ScanAction> actions(capacity);
  std::uint64_t base = 0;
  while (base < source.size() && !run.refused) {
    std::size_t size = nextBlockSize();
    // A zero size is raised to one so every pass advances, and a size past the end is cut to the
    // bytes left.
    if (size == 0)
      size = 1;
    if (size > source.size() - base)
      size = static_cast<std::size_t>(source.size() - base);
    const std::vector<std::uint8_t> block(
        source.begin() + static_cast<std::ptrdiff_t>(base),
        source.begin() + static_cast<std::ptrdiff_t>(base + size));
    std::size_t pos = 0;
    while (pos < size) {
      // The rest of the block, in a buffer of its own: a read outside it is caught.
      const std::vector<std::uint8_t> rest(block.begin() + static_cast<std::ptrdiff_t>(pos),
                                           block.end());
      // base + pos is the file offset of the first byte of `rest`.
      const ScanStep step = scanner.Scan(rest, base + pos, actions);
      // Scan must never report more actions than the buffer holds, or consume more bytes than it
      // was given.
      if (step.actions > capacity || step.consumed > rest.size()) {
        run.error = "Scan returned an impossible position or count";
        return run;
      }
      for (std::size_t i = 0; i < step.actions; ++i) {
        // Any action after a refusal, even one in the same step, counts as an error.
        if (run.refused) {
          run.error = "an action after the refusal";
          return run;
        }
        run.actions.push_back({actions[i].kind, actions[i].value, actions[i].offset});
        if (actions[i].kind == ScanAction::kRefuse)
          run.refused = true;
      }
      if (run.refused) {
        // On refusal, consumed is the file offset at which the scanner stopped, not the end of the
        // source.
        run.consumed = base + pos + step.consumed;
        return run;
      }
      // Scan may stop short only when the action buffer is full; stopping short with room left and
      // no refusal breaks its contract.
      if (step.consumed < rest.size() && step.actions < capacity) {
        run.error = "Scan stopped early with room for actions and no refusal";
        return run;
      }
      // Whatever Scan left is copied into a fresh buffer and scanned again on the next pass.
      pos += step.consumed;
    }
    base += size;
  }
  // Reached only without a refusal, so the whole source counts as consumed.
  run.consumed = source.size();
  run.insideExtension = scanner.InsideExtension();
  return run;
}

std::string CompareScan(const ScannerRun& engine, const ScanModelResult& model) {
  std::ostringstream out;
  if (!engine.error.empty())
    out << engine.error << "; ";
  if (engine.actions != model.actions) {
    out << "actions differ (engine " << engine.actions.size() << ", model " << model.actions.size()
        << ")";
    const std::size_t n = std::min(engine.actions.size(), model.actions.size());
    // Runs up to n inclusive, so that when one list is a prefix of the other, index n reports the
    // first extra action against "none".
    for (std::size_t i = 0; i <= n; ++i) {
      auto show = [&](const std::vector<ModelAction>& list) {
        if (i >= list.size())
          return std::string("none");
        std::ostringstream s;
        // Any kind other than refuse or first edit is shown as a level edit.
        s << (list[i].kind == ScanAction::kRefuse      ? "refuse@"
              : list[i].kind == ScanAction::kFirstEdit ? "profile@"
                                                       : "level@")
          << list[i].offset << "=0x" << std::hex << int{list[i].value};
        return s.str();
      };
      if (i == n || !(engine.actions[i] == model.actions[i])) {
        out << ", first difference at #" << i << ": engine " << show(engine.actions) << ", model "
            << show(model.actions);
        break;
      }
    }
    out << "; ";
  }
  if (engine.refused != model.refused)
    out << "refusal differs; ";
  if (engine.consumed != model.consumed)
    out << "consumed " << engine.consumed << " vs model " << model.consumed << "; ";
  // Checked only without a refusal: InsideExtension() must be true exactly when the model ends
  // awaiting the level byte.
  if (!model.refused &&
      engine.insideExtension != (model.stage == Mpeg2Scanner::Stage::kAwaitLevelByte))
    out << "InsideExtension() at the end differs; ";
  return out.str();
}

JobRun RunJob(const JobRequest& request, RecordingHost& host) {
  PatchSettings settings;
  settings.sourcePath = request.sourcePath;
  settings.destPath = request.destPath;
  settings.profileCode = request.profileCode;
  settings.levelCode = request.levelCode;
  settings.h264Level = request.h264Level;
  settings.relabelMpeg2 = request.relabelMpeg2;
  settings.inPlace = request.inPlace ? 1 : 0;
  JobRun run;
  const ui::ShownJob shown =
      ui::RunShownJob(settings, host, request.environment, request.readTimer);
  run.outcome = shown.outcome;
  run.elapsedSeconds = shown.elapsedSeconds;
  run.calls = host.calls;
  return run;
}

JobOutcome RunShown(PatchSettings& settings, RecordingHost& host,
                    const JobEnvironment& environment) {
  // With the stopped clock, the elapsed time plays no part in the outcome returned.
  return ui::RunShownJob(settings, host, environment, JobRequest::StoppedClock).outcome;
}

namespace {

const char* EndName(JobEnd end) {
  switch (end) {
    case JobEnd::kCompleted:
      return "completed";
    case JobEnd::kProgramStreamRefused:
      return "program stream refused";
    case JobEnd::kSourceOpenFailed:
      return "source open failed";
    case JobEnd::kDestinationOpenFailed:
      return "destination open failed";
    case JobEnd::kDestinationIsSource:
      return "destination is source";
    case JobEnd::kReadFailed:
      return "read failed";
    case JobEnd::kWriteFailed:
      return "write failed";
    case JobEnd::kStopped:
      return "stopped";
    case JobEnd::kSourceNotAFile:
      return "source not a file";
    case JobEnd::kDestinationExists:
      return "destination exists";
    case JobEnd::kNothingToPatch:
      return "nothing to patch";
    case JobEnd::kJournalFailed:
      return "journal failed";
    case JobEnd::kContainerRefused:
      return "container refused";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::string Describe(const HostCall& call) {
  std::ostringstream s;
  PrintTo(call, &s);
  return s.str();
}

}  // namespace

std::string CompareJobWithModel(const std::filesystem::path& folder,
                                std::span<const std::uint8_t> source, const JobCheck& check) {
  const auto sourceFile = folder / "source.m2v";
  const auto destFile = folder / "dest.m2v";
  WriteFile(sourceFile, source);
  JobRequest request;
  request.sourcePath = PathText(sourceFile);
  request.destPath = PathText(destFile);
  request.inPlace = check.inPlace;
  request.profileCode = check.profileCode;
  request.levelCode = check.levelCode;
  request.environment.pieceBytes = check.pieceBytes;
  // Called after pieceBytes is set, so a nonzero piece size from the check is kept.
  ChooseWorkers(request.environment, check.inTurns, source.size());
  const JobRun run = RunJob(request);

  JobModelInput input;
  input.source = source;
  input.inPlace = check.inPlace;
  input.profileCode = check.profileCode;
  input.levelCode = check.levelCode;
  // The model gets no piece size or worker count, so the job's result must not depend on how the
  // work is split.
  const JobModelResult model = ModelJob(input);

  std::ostringstream out;
  const auto& o = run.outcome;
  if (o.end != model.end)
    out << "end: " << EndName(o.end) << " vs " << EndName(model.end) << "; ";
  if (o.inPlace != check.inPlace)
    out << "inPlace; ";
  if (o.bytesConsumed != model.bytesConsumed)
    out << "bytesConsumed " << o.bytesConsumed << " vs " << model.bytesConsumed << "; ";
  if (o.extensionsPatched != model.extensionsPatched)
    out << "extensionsPatched " << o.extensionsPatched << " vs " << model.extensionsPatched << "; ";
  if (o.sourceSize != static_cast<std::int64_t>(source.size()))
    out << "sourceSize " << o.sourceSize << "; ";
  // A destination is opened only when copying, never in place.
  if (o.destinationOpened != !check.inPlace)
    out << "destinationOpened; ";
  if (run.elapsedSeconds != 0)
    out << "elapsedSeconds " << run.elapsedSeconds << "; ";
  if (run.calls != model.calls) {
    out << "host calls differ (" << run.calls.size() << " vs " << model.calls.size() << ")";
    const std::size_t n = std::min(run.calls.size(), model.calls.size());
    // Inclusive up to n, as in CompareScan, so a missing trailing call is reported against "none".
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == n || !(run.calls[i] == model.calls[i])) {
        out << ", first at #" << i << ": "
            << (i < run.calls.size() ? Describe(run.calls[i]) : std::string("none")) << " vs "
            << (i < model.calls.size() ? Describe(model.calls[i]) : std::string("none"));
        break;
      }
    }
    out << "; ";
  }
  // In place, the result is the source file itself; otherwise it is the destination.
  const auto written = ReadFile(check.inPlace ? sourceFile : destFile);
  if (written != model.output) {
    out << (check.inPlace ? "source after the job" : "destination") << " differs (size "
        << written.size() << " vs " << model.output.size() << ")";
    const std::size_t n = std::min(written.size(), model.output.size());
    // Only the first differing byte within the common length is shown; when the files differ in
    // length alone, only the sizes are reported.
    for (std::size_t i = 0; i < n; ++i) {
      if (written[i] != model.output[i]) {
        out << ", first at offset " << i << ": 0x" << std::hex << int{written[i]} << " vs 0x"
            << int{model.output[i]} << std::dec;
        break;
      }
    }
    out << "; ";
  }
  std::error_code ec;
  // Errors are ignored; the source is rewritten on each call, and this clears the destination so
  // the next comparison in the folder starts without one.
  std::filesystem::remove(destFile, ec);
  return out.str();
}

std::string CompareJobWithModelEveryWay(const std::filesystem::path& folder,
                                        std::span<const std::uint8_t> source,
                                        std::int32_t profileCode, std::int32_t levelCode) {
  std::string differences;
  for (bool inPlace : {false, true}) {
    for (bool inTurns : {true, false}) {
      const std::string found =
          CompareJobWithModel(folder, source, {inPlace, inTurns, 0, profileCode, levelCode});
      if (!found.empty()) {
        differences += ModeAndPathName(inPlace, inTurns) + ": " + found + "\n";
      }
    }
  }
  return differences;
}

std::string ModeAndPathName(bool inPlace, bool inTurns) {
  return std::string(inPlace ? "InPlace" : "Copy") + (inTurns ? "InTurns" : "InOrder");
}

void ChooseWorkers(JobEnvironment& environment, bool inTurns, std::size_t streamSize) {
  // Three workers in turns, one in order.
  environment.workers = inTurns ? 3 : 1;
  // In turns, a stream of several pieces, so that the workers really share it.
  if (inTurns && environment.pieceBytes == 0) {
    environment.pieceBytes =
        streamSize == 0 ? 65536 : std::max<std::size_t>(streamSize / 5, kPieceLookahead);
  }
}

int OpenDescriptorCount() {
#ifdef __linux__
  std::error_code ec;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  // Returns -1 when the count cannot be taken, on any error or on a platform other than Linux.
  return ec ? -1 : count;
#else
  return -1;
#endif
}

}  // namespace stavrin::testing
