#include "MemoryPasses.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>

#include "BlockSource.h"
#include "PatchWork.h"
#include "SurveyWork.h"
#include "container/ContainerPatchWork.h"

namespace stavrin::testing {
namespace {

// A destination in memory that notes how often each byte was written. Workers write disjoint
// ranges, so they never touch the same element.
class MemoryWriter final : public CopyWriter {
 public:
  explicit MemoryWriter(std::size_t size) : bytes_(size), times_(size) {}

  bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    if (offset + bytes.size() > bytes_.size()) {
      outside_ = true;
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ++times_[offset + i];
    return true;
  }

  // The first `consumed` bytes, or an error when one of them was not written exactly once.
  std::vector<std::uint8_t> Prefix(std::uint64_t consumed, std::string& error) const {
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
  std::atomic<bool> outside_{false};
};

class RecordingSurvey final : public StretchSurvey {
 public:
  void Take(const Sighting& sighting) override { sightings.push_back(sighting); }
  std::unique_ptr<StretchSurvey> MakeEmpty() const override {
    return std::make_unique<RecordingSurvey>();
  }
  void Append(const StretchSurvey& later) override {
    const auto& other = static_cast<const RecordingSurvey&>(later).sightings;
    sightings.insert(sightings.end(), other.begin(), other.end());
  }
  std::vector<Sighting> sightings;
};

PassSettings Settings(const MemoryPass& pass) {
  PassSettings settings;
  settings.pieceBytes = pass.pieceBytes;
  settings.stretchBytes = pass.stretchBytes;
  settings.workers = pass.workers;
  settings.withoutThreads = pass.withoutThreads;
  return settings;
}

// Runs `works` (one per stretch, from `make`) side by side where the stream allows it, else one
// in order; returns the pass and how many works count.
template <typename Make>
PassOutcome RunWorks(std::span<const std::uint8_t> source, const MemoryPass& pass, Make make,
                     std::vector<std::unique_ptr<StretchWork>>& works, bool& sideBySide) {
  const PassSettings settings = Settings(pass);
  const std::size_t count = pass.workers == 1 ? 0 : StretchCount(source.size(), settings);
  sideBySide = count > 0;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
    works.push_back(make(i));
  if (sideBySide) {
    MemoryAccessAt access(source);
    return RunPassSideBySide(access, works, settings);
  }
  const auto blocks = MakeMemorySource(source, pass.pieceBytes);
  return RunPassInOrder(*blocks, *works[0], settings);
}

const char* EndName(PassEnd end) {
  switch (end) {
    case PassEnd::kEndOfInput:
      return "end of input";
    case PassEnd::kRefused:
      return "refused";
    case PassEnd::kStopped:
      return "stopped";
    case PassEnd::kReadFailed:
      return "read failed";
    case PassEnd::kWriteFailed:
      return "write failed";
  }
  return "?";
}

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

MemoryPassRun RunPatchPassInMemory(std::span<const std::uint8_t> source, const MemoryPass& pass) {
  MemoryPassRun run;
  const std::atomic<std::int32_t> profile{pass.profileCode};
  const std::atomic<std::int32_t> level{pass.levelCode};
  const PatchCodes codes{&profile, &level};
  MemoryWriter writer(source.size());
  std::atomic<std::uint64_t> gathered{0};
  PatchWork::InPlace inPlace;
  inPlace.gatheredTotal = &gathered;
  std::vector<std::unique_ptr<StretchWork>> works;
  const PassOutcome outcome = RunWorks(
      source, pass,
      [&](std::size_t) {
        return pass.inPlace ? std::make_unique<PatchWork>(codes, inPlace)
                            : std::make_unique<PatchWork>(codes, writer);
      },
      works, run.sideBySide);
  run.end = outcome.end;
  run.consumed = outcome.consumedEnd;
  if (pass.inPlace)
    run.output.assign(source.begin(), source.end());
  for (std::size_t i = 0; i < outcome.stretchesUsed; ++i) {
    auto& work = static_cast<PatchWork&>(*works[i]);
    run.extensions += work.extensions();
    if (work.overflowed())
      run.error = "too many edits to gather";
    for (const ExtensionEdit& edit : work.edits().Gathered()) {
      run.output[edit.profileOffset] = edit.profile;
      if (edit.hasLevel)
        run.output[edit.levelOffset] = edit.level;
    }
  }
  if (!pass.inPlace)
    run.output = writer.Prefix(run.consumed, run.error);
  return run;
}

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

MemorySurveyRun RunSurveyPassInMemory(std::span<const std::uint8_t> source,
                                      const MemoryPass& pass) {
  std::vector<std::unique_ptr<RecordingSurvey>> parts;
  std::vector<std::unique_ptr<StretchWork>> works;
  bool sideBySide = false;
  const PassOutcome outcome = RunWorks(
      source, pass,
      [&](std::size_t) {
        parts.push_back(std::make_unique<RecordingSurvey>());
        return std::make_unique<SurveyWork>(*parts.back());
      },
      works, sideBySide);
  MemorySurveyRun run;
  run.end = outcome.end;
  run.consumed = outcome.consumedEnd;
  for (std::size_t i = 0; i < outcome.stretchesUsed; ++i) {
    static_cast<SurveyWork&>(*works[i]).Settle(outcome.consumedEnd);
    run.sightings.insert(run.sightings.end(), parts[i]->sightings.begin(),
                         parts[i]->sightings.end());
  }
  return run;
}

MemorySurveyRun ModelSurvey(std::span<const std::uint8_t> source) {
  const ScanModelResult model = ModelScan(source, kProfileMain, kLevelMain, true);
  MemorySurveyRun run;
  run.end = model.refused ? PassEnd::kRefused : PassEnd::kEndOfInput;
  run.consumed = model.consumed;
  for (const ModelAction& action : model.actions) {
    Sighting sighting;
    std::uint64_t first = 0;
    if (action.kind == ScanAction::kStartCode) {
      sighting.kind = Sighting::Kind::kStartCode;
      sighting.value = action.value;
      first = action.offset + 1;
    } else if (action.kind == ScanAction::kReplaceProfile) {
      sighting.kind = Sighting::Kind::kSequenceExtension;
      sighting.value = kExtensionStartCode;
      first = action.offset;
    } else {
      continue;
    }
    sighting.offset = action.offset;
    const std::uint64_t last = std::min<std::uint64_t>(first + kSightingBytes, model.consumed);
    for (std::uint64_t i = first; i < last; ++i)
      sighting.bytes[sighting.available++] = source[static_cast<std::size_t>(i)];
    run.sightings.push_back(sighting);
  }
  return run;
}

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
      out << "sighting #" << i << " differs: offset " << a.offset << " vs " << b.offset
          << ", value 0x" << std::hex << int{a.value} << " vs 0x" << int{b.value} << std::dec
          << ", bytes " << int{a.available} << " vs " << int{b.available};
      break;
    }
  }
  return out.str();
}

namespace {

// A destination in memory written in order, each byte once, as a container patch must.
class InOrderWriter final : public CopyWriter {
 public:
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

}  // namespace

ContainerPassRun RunContainerPassInMemory(std::span<const std::uint8_t> source,
                                          ContainerFormat format, const MemoryPass& pass) {
  const std::atomic<std::int32_t> profile{pass.profileCode};
  const std::atomic<std::int32_t> level{pass.levelCode};
  const PatchCodes codes{&profile, &level};
  ContainerPassRun run;
  const auto blocks = MakeMemorySource(source, pass.pieceBytes);
  MemoryAccessAt access(source);
  PassSettings turns;
  turns.pieceBytes = pass.pieceBytes;
  turns.workers = pass.workers;
  const auto runPass = [&](StretchWork& work, CopyWriter* piecesWriter) {
    return pass.workers == 1 ? RunPassInOrder(*blocks, work, {})
                             : RunPassInTurns(access, work, turns, piecesWriter);
  };
  if (pass.inPlace) {
    InPlaceEdits edits(nullptr);
    ContainerPatchWork work(MakeDemux(format, {}), codes, edits);
    run.end = runPass(work, nullptr).end;
    run.output.assign(source.begin(), source.end());
    for (const ExtensionEdit& edit : edits.Gathered()) {
      run.output[edit.profileOffset] = edit.profile;
      if (edit.hasLevel)
        run.output[edit.levelOffset] = edit.level;
    }
    run.summary = work.summary();
    run.extensions = work.extensions();
    if (work.refusal() && run.end == PassEnd::kEndOfInput)
      run.end = PassEnd::kRefused;  // as the job takes a refusal found at the end
  } else if (pass.workers == 1) {
    InOrderWriter writer;
    ContainerPatchWork work(MakeDemux(format, {}), codes, writer);
    run.end = runPass(work, nullptr).end;
    run.output = std::move(writer.out);
    run.error = writer.error;
    run.summary = work.summary();
    run.extensions = work.extensions();
    if (work.refusal() && run.end == PassEnd::kEndOfInput)
      run.end = PassEnd::kRefused;  // as the job takes a refusal found at the end
  } else {
    // The pass writes the pieces; the bytes left over go on top afterwards, as a job does it.
    MemoryWriter writer(source.size());
    std::vector<LateByte> late;
    ContainerPatchWork work(MakeDemux(format, {}), codes, late);
    const PassOutcome outcome = runPass(work, &writer);
    run.end = outcome.end;
    // A pass that ends early does not write the piece it ended in: the job drops its copy.
    const bool whole = outcome.end == PassEnd::kEndOfInput;
    run.output = writer.Prefix(whole ? outcome.consumedEnd : 0, run.error);
    for (const LateByte& byte : whole ? late : std::vector<LateByte>{}) {
      if (byte.offset >= run.output.size()) {
        run.error = "a byte left over past the end";
      } else {
        run.output[byte.offset] = byte.value;
      }
    }
    run.summary = work.summary();
    run.extensions = work.extensions();
    if (work.refusal() && run.end == PassEnd::kEndOfInput)
      run.end = PassEnd::kRefused;  // as the job takes a refusal found at the end
  }
  return run;
}

std::string CompareContainerRuns(const ContainerPassRun& engine,
                                 const ContainerModelResult& model) {
  std::ostringstream out;
  if (!engine.error.empty())
    out << engine.error << "; ";
  const PassEnd expected = model.refused ? PassEnd::kRefused : PassEnd::kEndOfInput;
  if (engine.end != expected)
    out << "end: " << EndName(engine.end) << " vs " << EndName(expected) << "; ";
  if (model.refused)
    return out.str();
  if (engine.extensions != model.extensions)
    out << "extensions " << engine.extensions << " vs " << model.extensions << "; ";
  if (engine.output != model.output)
    out << FirstDifference(engine.output, model.output) << "; ";
  const ContainerSummary& s = engine.summary;
  if (s.syncLosses != model.syncLosses ||
      (s.syncLosses > 0 && s.firstSyncLoss != model.firstSyncLoss) ||
      s.unsyncedBytes != model.unsyncedBytes)
    out << "sync lost " << s.syncLosses << " vs " << model.syncLosses << " times, first at "
        << s.firstSyncLoss << " vs " << model.firstSyncLoss << ", " << s.unsyncedBytes << " vs "
        << model.unsyncedBytes << " bytes passed over; ";
  return out.str();
}

}  // namespace stavrin::testing
