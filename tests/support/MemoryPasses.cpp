/*
 * Runs the engine's patch and survey passes over a span in memory, runs the reference models on
 * the same bytes, and puts both sets of results into common run records that are then compared
 * field by field. RunPatch picks one of three sinks. In place, a copy of the source gets every
 * gathered edit. With one worker, an in-order writer refuses any write that does not start at its
 * current end. With more workers, a counting writer takes both the pass's pieces and the sink's
 * late bytes, and the prefix up to the consumed end is checked for bytes written other than once.
 * The Compare functions return an empty string when runs agree, else the differences separated by
 * "; ".
 */
#include "MemoryPasses.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <sstream>

#include "DemuxRecorder.h"
#include "container/MakeDemux.h"
#include "io/BlockSource.h"
#include "pass/PatchWork.h"
#include "pass/SurveyWork.h"

namespace stavrin::testing {
namespace {

// A destination in memory that notes how often each byte was written. Workers write disjoint
// ranges, so they never touch the same element.
class MemoryWriter final : public CopyWriter {
 public:
  // Both vectors start zero-filled at `size`, so every byte's count starts at 0 and the
  // destination never grows past the source's length.
  explicit MemoryWriter(std::size_t size) : bytes_(size), times_(size) {}

  bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    // A write reaching past the source's length is refused and flagged rather than resized, so
    // Prefix reports it as an error.
    if (offset + bytes.size() > bytes_.size()) {
      outside_ = true;
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // After WriteOver, writes leave the counts unchanged but may only land on bytes the pass
      // already wrote; a late byte landing on a gap is flagged like an out-of-range write.
      if (over_ && times_[offset + i] == 0)
        outside_ = true;  // over the copy, but on a byte never written
      times_[offset + i] = static_cast<std::uint8_t>(times_[offset + i] + (over_ ? 0 : 1));
    }
    return true;
  }

  // From now on, writes go over what is written (the bytes left over after a pass).
  void WriteOver() { over_ = true; }

  // The first `consumed` bytes, or an error when one of them was not written exactly once.
  std::vector<std::uint8_t> Prefix(std::uint64_t consumed, std::string& error) const {
    // The out-of-range flag wins over any earlier message; the scan then stops at the first byte
    // whose count is not exactly 1, e.g. a byte two pieces both wrote gives "written 2 times", a
    // gap "written 0 times".
    if (outside_)
      error = "a write outside the stream";
    for (std::uint64_t i = 0; i < consumed && error.empty(); ++i)
      if (times_[i] != 1)
        error =
            "byte " + std::to_string(i) + " written " + std::to_string(int{times_[i]}) + " times";
    return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(consumed)};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> times_;
  // Atomic because concurrent workers may set it; the counts need not be, each worker touching
  // only its own range.
  std::atomic<bool> outside_{false};
  bool over_ = false;
};

// Keeps every sighting in the order the survey reports it.
class RecordingSurvey final : public SightingSink {
 public:
  void Take(const Sighting& sighting) override { sightings.push_back(sighting); }
  std::vector<Sighting> sightings;
};

// Copies the piece size and worker count; `pieces` is the writer the pass writes pieces to
// directly, left null where a sink writes the output.
PassSettings Settings(const MemoryPass& pass, CopyWriter* pieces = nullptr) {
  PassSettings settings;
  settings.pieceBytes = pass.pieceBytes;
  settings.workers = pass.workers;
  settings.pieces = pieces;
  return settings;
}

// Names for the comparison messages; "?" for a value outside the listed ends.
const char* EndName(PassEnd end) {
  switch (end) {
    case PassEnd::kEndOfInput:
      return "end of input";
    case PassEnd::kRefused:
      return "refused";
    case PassEnd::kStopped:
      return "stopped";
    case PassEnd::kReadLimit:
      return "read limit";
    case PassEnd::kReadFailed:
      return "read failed";
    case PassEnd::kWriteFailed:
      return "write failed";
  }
  return "?";
}

// Reports both sizes and the first offset within the shared length where the bytes differ, in hex;
// when one is a prefix of the other, only the sizes show.
std::string FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  std::ostringstream out;
  out << "bytes differ (size " << a.size() << " vs " << b.size() << ")";
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      out << ", first at offset " << i << ": 0x" << std::hex << int{a[i]} << " vs 0x" << int{b[i]};
      break;
    }
  }
  return out.str();
}

}  // namespace

namespace {

// A destination in memory written in order, each byte once, as a sink writing in order must.
class InOrderWriter final : public CopyWriter {
 public:
  // Each write must start exactly where the last one ended: with 10 bytes out, a write at 10
  // appends, while one at 12 or at 4 is refused and its offset is recorded in `error`.
  bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    if (offset != out.size()) {
      error = "a write at " + std::to_string(offset) + " after " + std::to_string(out.size()) +
              " bytes";
      return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> out;
  std::string error;
};

// Everything RunPatch gathers from one pass, for the elementary and container entry points to pick
// from.
struct PatchRun {
  std::vector<std::uint8_t> output;
  PassOutcome outcome;
  std::uint64_t extensions = 0;
  std::uint64_t containerCopies = 0;
  ContainerSummary summary;
  std::optional<std::string> refusal;
  std::string error;
  std::uint64_t mostHeld = 0;
};

// One patch pass as a job makes it: copy mode in order through a sink that writes in order, in
// turns with the pass writing the pieces and the late bytes after it; in place gathered.
PatchRun RunPatch(std::span<const std::uint8_t> source, ContainerFormat format,
                  const MemoryPass& pass) {
  // PatchCodes is built from the addresses of these atomics, so they are declared here to live for
  // the whole pass; each is set once from the pass settings.
  const std::atomic<std::int32_t> profile{pass.profileCode};
  const std::atomic<std::int32_t> level{pass.levelCode};
  const std::atomic<std::int32_t> h264Level{pass.h264Level};
  const PatchCodes codes{&profile, &level, &h264Level};
  PatchRun run;
  PassSource from(source);
  // Called after RunPass. A refusal or write failure the work noted turns a clean end into
  // kRefused or kWriteFailed; the refusal is checked first, so with both noted the end is
  // kRefused. Any other end from the pass is kept.
  const auto finish = [&](PatchWork& work) {
    run.summary = work.summary();
    run.containerCopies = work.containerCopies();
    run.refusal = work.refusal();
    if (work.refusal() && run.outcome.end == PassEnd::kEndOfInput)
      run.outcome.end = PassEnd::kRefused;  // as the job takes a refusal found at the end
    if (work.writeFailed() && run.outcome.end == PassEnd::kEndOfInput)
      run.outcome.end = PassEnd::kWriteFailed;
  };
  // Memory can be read at any offset, as a regular file can.
  const PositionedRead read = PositionedReadOf(source);
  // In place nothing is written; the output is the source with the sink's gathered edits applied.
  if (pass.inPlace) {
    GatheredInPlace sink(nullptr, {});
    PatchWork work(MakeDemux(format, {}, read, pass.firstPacket), codes, sink);
    run.outcome = RunPass(from, work, Settings(pass));
    finish(work);
    run.output.assign(source.begin(), source.end());
    // The gathered edits go in first, then the sink's separate byte list, so where both touch an
    // offset the latter's value stays; `extensions` takes only the first list's size().
    for (const ByteEdit& byte : sink.gathered().bytes())
      run.output[byte.offset] = byte.value;
    run.extensions = sink.gathered().size();
    for (const ByteEdit& byte : sink.gatheredBytes())
      run.output[byte.offset] = byte.value;
  } else if (pass.workers == 1) {
    InOrderWriter writer;
    CopySink sink(writer, false);
    PatchWork work(MakeDemux(format, {}, read, pass.firstPacket), codes, sink);
    PassSettings settings = Settings(pass);
    // At each progress report, the bytes consumed but not yet written by the in-order sink; the
    // largest such gap is kept as mostHeld.
    settings.progress = [&](std::uint64_t consumed) {
      run.mostHeld = std::max<std::uint64_t>(run.mostHeld, consumed - writer.out.size());
    };
    run.outcome = RunPass(from, work, settings);
    finish(work);
    run.output = std::move(writer.out);
    run.error = writer.error;
    run.extensions = sink.made();
  } else {
    // Sized to the source; the pass writes pieces into it through Settings, and the sink writes
    // into it as well.
    MemoryWriter writer(source.size());
    CopySink sink(writer, true);
    PatchWork work(MakeDemux(format, {}, read, pass.firstPacket), codes, sink);
    run.outcome = RunPass(from, work, Settings(pass, &writer));
    finish(work);
    // However the pass ended, the copy holds the patched form of the bytes it took.
    writer.WriteOver();
    // A failed late write is noted here; Prefix keeps that message unless the out-of-range flag is
    // set, which replaces it.
    if (!sink.WriteLate())
      run.error = "a byte left over past the end";
    // The output is cut to consumedEnd, and only that prefix is checked for single writes.
    run.output = writer.Prefix(run.outcome.consumedEnd, run.error);
    run.extensions = sink.made();
  }
  return run;
}

}  // namespace

// Elementary streams only; mostHeld, the summary and the container copies are dropped.
MemoryPassRun RunPatchPassInMemory(std::span<const std::uint8_t> source, const MemoryPass& pass) {
  PatchRun patch = RunPatch(source, ContainerFormat::kElementary, pass);
  MemoryPassRun run;
  run.end = patch.outcome.end;
  run.consumed = patch.outcome.consumedEnd;
  run.extensions = patch.extensions;
  run.output = std::move(patch.output);
  run.error = std::move(patch.error);
  return run;
}

// Only the source, the mode and the profile and level codes reach the model; workers, piece size
// and h264Level do not. Any model end other than a refused program stream maps to kEndOfInput, and
// `error` stays empty.
MemoryPassRun ModelPatchPass(std::span<const std::uint8_t> source, const MemoryPass& pass) {
  JobModelInput input;
  input.source = source;
  input.inPlace = pass.inPlace;
  input.profileCode = pass.profileCode;
  input.levelCode = pass.levelCode;
  const JobModelResult model = ModelJob(input);
  MemoryPassRun run;
  run.output = model.output;
  run.end = model.end == JobEnd::kProgramStreamRefused ? PassEnd::kRefused : PassEnd::kEndOfInput;
  run.consumed = model.bytesConsumed;
  run.extensions = model.extensionsPatched;
  return run;
}

// The demultiplexer is the elementary one, and the pass settings' piece size and workers apply;
// each sighting lands in `recording` in order.
MemorySurveyRun RunSurveyPassInMemory(std::span<const std::uint8_t> source,
                                      const MemoryPass& pass) {
  RecordingSurvey recording;
  SurveyWork work(MakeDemux(ContainerFormat::kElementary, {}), &recording, false);
  PassSource from(source);
  const PassOutcome outcome = RunPass(from, work, Settings(pass));
  MemorySurveyRun run;
  run.end = outcome.end;
  run.consumed = outcome.consumedEnd;
  run.sightings = std::move(recording.sightings);
  return run;
}

// Scans with main profile and level. Only start codes and first edits become sightings; every
// other action is skipped.
MemorySurveyRun ModelSurvey(std::span<const std::uint8_t> source) {
  const ScanModelResult model = ModelScan(source, kProfileMain, kLevelMain, true);
  MemorySurveyRun run;
  run.end = model.refused ? PassEnd::kRefused : PassEnd::kEndOfInput;
  run.consumed = model.consumed;
  for (const ModelAction& action : model.actions) {
    Sighting sighting;
    std::uint64_t first = 0;
    // For a start code the kept bytes begin one past the action's offset; for a first edit they
    // begin at the offset itself.
    if (action.kind == ScanAction::kStartCode) {
      sighting.kind = Sighting::Kind::kStartCode;
      sighting.value = action.value;
      first = action.offset + 1;
    } else if (action.kind == ScanAction::kFirstEdit) {
      sighting.kind = Sighting::Kind::kSequenceExtension;
      sighting.value = kExtensionStartCode;
      first = action.offset;
    } else {
      continue;
    }
    sighting.offset = action.offset;
    // Bytes stop after kSightingBytes or at the scan's end: with 103 bytes consumed and a start
    // code at 100, the bytes are those at 101 and 102, so `available` is 2 when kSightingBytes is
    // at least 2.
    const std::uint64_t last = std::min<std::uint64_t>(first + kSightingBytes, model.consumed);
    for (std::uint64_t i = first; i < last; ++i)
      sighting.bytes[sighting.available++] = source[static_cast<std::size_t>(i)];
    run.sightings.push_back(sighting);
  }
  return run;
}

// Lists every field that differs, the engine's own contract error first.
std::string ComparePatchRuns(const MemoryPassRun& engine, const MemoryPassRun& model) {
  std::ostringstream out;
  if (!engine.error.empty())
    out << engine.error << "; ";
  if (engine.end != model.end)
    out << "end: " << EndName(engine.end) << " vs " << EndName(model.end) << "; ";
  if (engine.consumed != model.consumed)
    out << "consumed " << engine.consumed << " vs " << model.consumed << "; ";
  if (engine.extensions != model.extensions)
    out << "extensions " << engine.extensions << " vs " << model.extensions << "; ";
  if (engine.output != model.output)
    out << FirstDifference(engine.output, model.output) << "; ";
  return out.str();
}

std::string CompareSurveyRuns(const MemorySurveyRun& engine, const MemorySurveyRun& model) {
  std::ostringstream out;
  if (engine.end != model.end)
    out << "end: " << EndName(engine.end) << " vs " << EndName(model.end) << "; ";
  if (engine.consumed != model.consumed)
    out << "consumed " << engine.consumed << " vs " << model.consumed << "; ";
  const std::size_t n = std::min(engine.sightings.size(), model.sightings.size());
  // Runs one step past the shared length: at i == n a count mismatch is reported, but only when
  // every shared sighting agreed, since the first differing one breaks out before that.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n) {
      if (engine.sightings.size() != model.sightings.size())
        out << "sightings: " << engine.sightings.size() << " vs " << model.sightings.size();
      break;
    }
    const Sighting& a = engine.sightings[i];
    const Sighting& b = model.sightings[i];
    if (a.kind != b.kind || a.value != b.value || a.offset != b.offset ||
        a.available != b.available || a.bytes != b.bytes) {
      // Only offset, value and byte count are printed, though the kind or the bytes themselves may
      // be what differs; std::dec restores the stream after the hex values.
      out << "sighting #" << i << " differs: offset " << a.offset << " vs " << b.offset
          << ", value 0x" << std::hex << int{a.value} << " vs 0x" << int{b.value} << std::dec
          << ", bytes " << int{a.available} << " vs " << int{b.available};
      break;
    }
  }
  return out.str();
}

// Like RunPatchPassInMemory but for any container format, keeping the container fields and
// dropping the consumed end.
ContainerPassRun RunContainerPassInMemory(std::span<const std::uint8_t> source,
                                          ContainerFormat format, const MemoryPass& pass) {
  PatchRun patch = RunPatch(source, format, pass);
  ContainerPassRun run;
  run.end = patch.outcome.end;
  run.extensions = patch.extensions;
  run.containerCopies = patch.containerCopies;
  run.summary = patch.summary;
  run.mostHeld = patch.mostHeld;
  run.output = std::move(patch.output);
  run.error = std::move(patch.error);
  return run;
}

std::string CompareContainerRuns(const ContainerPassRun& engine,
                                 const ContainerModelResult& model) {
  std::ostringstream out;
  if (!engine.error.empty())
    out << engine.error << "; ";
  // A model refusal expects kRefused, and then nothing else is compared.
  const PassEnd expected = model.refused ? PassEnd::kRefused : PassEnd::kEndOfInput;
  if (engine.end != expected)
    out << "end: " << EndName(engine.end) << " vs " << EndName(expected) << "; ";
  if (model.refused)
    return out.str();
  if (engine.extensions != model.extensions)
    out << "extensions " << engine.extensions << " vs " << model.extensions << "; ";
  if (engine.containerCopies != model.containerCopies)
    out << "table copies " << engine.containerCopies << " vs " << model.containerCopies << "; ";
  if (engine.output != model.output)
    out << FirstDifference(engine.output, model.output) << "; ";
  const ContainerSummary& s = engine.summary;
  // firstSyncLoss only counts when sync was lost at least once, so a run with no losses passes
  // whatever offset it holds.
  if (s.syncLosses != model.syncLosses ||
      (s.syncLosses > 0 && s.firstSyncLoss != model.firstSyncLoss) ||
      s.unsyncedBytes != model.unsyncedBytes || s.leadingBytes != model.leadingBytes)
    out << "sync lost " << s.syncLosses << " vs " << model.syncLosses << " times, first at "
        << s.firstSyncLoss << " vs " << model.firstSyncLoss << ", " << s.unsyncedBytes << " vs "
        << model.unsyncedBytes << " bytes passed over, " << s.leadingBytes << " vs "
        << model.leadingBytes << " before the first packet; ";
  return out.str();
}

}  // namespace stavrin::testing
