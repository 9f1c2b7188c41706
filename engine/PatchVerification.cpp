/*
 * Checks a finished patch by reading its result back. VerifyCopy patches the source again through
 * PatchWork, but its writer is a ComparingWriter that reads the destination in step and stops at
 * the first byte that differs; afterwards the destination must also end where the source does.
 * VerifyInPlace surveys the patched file with an ExtensionCodeCheck, which counts every sequence
 * extension, H.264 SPS and HEVC VPS/SPS and keeps the first that does not carry the code. It then
 * requires that count to equal the patched count and re-reads each journal change's new bytes.
 * Failure, Differs and Refused only build the outcomes.
 */
#include "PatchVerification.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "SurveyJob.h"
#include "container/MakeDemux.h"
#include "format/h264/ConfigRecord.h"
#include "format/h264/SpsIndication.h"
#include "format/hevc/ParameterSetLayout.h"
#include "format/mpeg2/ProfileLevel.h"
#include "format/mpeg2/SequenceExtensionBytes.h"
#include "format/mpeg2/SequenceHeader.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"
#include "pass/OpenedSource.h"
#include "pass/PatchWork.h"
#include "scan/Mpeg2Scanner.h"

namespace stavrin {
namespace {

// Takes what a patch of the source would write and compares it with the destination, read in
// order alongside.
class ComparingWriter final : public CopyWriter {
 public:
  explicit ComparingWriter(File& destination) : destination_(destination) {}

  // The destination is read sequentially, so calls must come in stream order with no gaps;
  // `offset` is used only to report positions. For example, 16 bytes at offset 1000 with 10 bytes
  // left in the destination, all matching, give kDestinationShorter at 1010.
  bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    buffer_.resize(bytes.size());
    std::size_t have = 0;
    while (have < bytes.size()) {
      const std::int64_t count = destination_.Read(buffer_.data() + have, bytes.size() - have);
      // A read error records no difference. The false return ends the pass, and VerifyCopy reports
      // it as the destination failing to read.
      if (count < 0) {
        readFailed_ = true;
        return false;
      }
      if (count == 0) {
        break;
      }
      have += static_cast<std::size_t>(count);
    }
    // Only the bytes actually read are compared, so a differing byte is reported ahead of the
    // destination being short.
    const auto mismatch =
        std::mismatch(bytes.begin(), bytes.begin() + static_cast<long>(have), buffer_.begin());
    if (mismatch.first != bytes.begin() + static_cast<long>(have)) {
      const auto at = static_cast<std::uint64_t>(mismatch.first - bytes.begin());
      difference_ = Difference{VerifyOutcome::Difference::kByte, offset + at, *mismatch.first,
                               *mismatch.second};
      return false;
    }
    if (have < bytes.size()) {
      difference_ = Difference{VerifyOutcome::Difference::kDestinationShorter, offset + have, 0, 0};
      return false;
    }
    // compared_ is the offset just past the last matching byte; it is where kDestinationLonger is
    // reported.
    compared_ = offset + have;
    return true;
  }

  struct Difference {
    VerifyOutcome::Difference kind;
    std::uint64_t offset;
    std::uint32_t expected;
    std::uint32_t found;
  };
  const std::optional<Difference>& difference() const { return difference_; }
  bool readFailed() const { return readFailed_; }
  std::uint64_t compared() const { return compared_; }

 private:
  File& destination_;
  std::vector<std::uint8_t> buffer_;
  std::optional<Difference> difference_;
  bool readFailed_ = false;
  std::uint64_t compared_ = 0;
};

// Counts the sequence extensions a patch would rewrite and which of them declare the code; the
// first that does not is kept.
class ExtensionCodeCheck final : public SightingSink {
 public:
  // `alsoFine`: what streams given a level of their own declare. The survey does not say which
  // stream an extension belongs to; the journal's changes pin each byte down.
  ExtensionCodeCheck(std::uint8_t indication, std::vector<std::uint8_t> alsoFine,
                     std::uint8_t h264Level, std::uint8_t hevcLevel)
      : indication_(indication),
        alsoFine_(std::move(alsoFine)),
        h264Level_(h264Level),
        hevcLevel_(hevcLevel) {}

  // An HEVC VPS or SPS: its general_level_idc must say the level.
  void TakeParameterSetUnit(const Sighting& sighting, std::span<const std::uint8_t> unit) override {
    // Any other unit type goes to Take, which handles H.264 SPS sightings and MPEG-2 sequence
    // extensions.
    if (sighting.value != kHevcVpsType && sighting.value != kHevcSpsType) {
      Take(sighting);
      return;
    }
    const std::optional<HevcProfileTierLevel> ptl = ReadParameterSetPtl(unit);
    if (!ptl || ptl->levelIdc <= 3) {
      return;  // none a patch rewrites
    }
    ++count_;
    if (ptl->levelIdc == hevcLevel_) {
      ++carrying_;
    } else if (!firstOther_) {
      // The position reported is that of the level byte itself, and only the first mismatch is
      // kept.
      firstOther_ = {sighting.offset + ptl->levelIdcOffset, ptl->levelIdc};
    }
  }

  void Take(const Sighting& sighting) override {
    if (sighting.kind == Sighting::Kind::kParameterSet) {
      TakeParameterSet(sighting);
      return;
    }
    if (sighting.kind != Sighting::Kind::kSequenceExtension) {
      return;
    }
    ++count_;
    const std::span<const std::uint8_t> bytes(sighting.bytes.data(), sighting.available);
    // Any extension may declare an entry of alsoFine_ instead of the indication, because the
    // survey cannot tell which stream it belongs to.
    const std::optional<std::uint8_t> declared = ProfileAndLevelOf(bytes);
    // A stream cut short after an extension's first byte: only that byte was patched.
    const bool carries =
        declared ? *declared == indication_ ||
                       std::find(alsoFine_.begin(), alsoFine_.end(), *declared) != alsoFine_.end()
                 : sighting.available == 0 ||
                       sighting.bytes[0] == PatchedProfileByte(ProfileCodeOf(indication_));
    if (carries) {
      ++carrying_;
    } else if (!firstOther_) {
      // When the extension is too short to read, its first byte is reported as the value found.
      firstOther_ = {sighting.offset, declared.value_or(sighting.bytes[0])};
    }
  }

  struct Other {
    std::uint64_t offset;
    std::uint8_t declared;
  };
  std::uint64_t count() const { return count_; }
  std::uint64_t carrying() const { return carrying_; }
  const std::optional<Other>& firstOther() const { return firstOther_; }

 private:
  // An H.264 SPS: its level_idc and constraint flags must say the level.
  void TakeParameterSet(const Sighting& sighting) {
    // An SPS needs three bytes, and a zero first or third byte excludes it from the count
    // entirely.
    if (sighting.value != kH264SpsType || sighting.available < 3 || sighting.bytes[0] == 0 ||
        sighting.bytes[2] == 0) {
      return;  // none a patch rewrites
    }
    ++count_;
    const Indication declared =
        H264Indication(sighting.bytes[0], sighting.bytes[1], sighting.bytes[2]);
    // The SPS carries the level when relabelling it to h264Level_ would change nothing.
    if (declared == H264Relabelled(declared, h264Level_)) {
      ++carrying_;
    } else if (!firstOther_) {
      // Reported three bytes past the sighting's offset, with the third byte as the value found.
      firstOther_ = {sighting.offset + 3, sighting.bytes[2]};
    }
  }

  std::uint8_t indication_;
  std::vector<std::uint8_t> alsoFine_;
  std::uint8_t h264Level_;
  std::uint8_t hevcLevel_;
  std::uint64_t count_ = 0;
  std::uint64_t carrying_ = 0;
  std::optional<Other> firstOther_;
};

// An outcome without a byte difference: which step ended the check, on which path, with the
// system's error number.
VerifyOutcome Failure(VerifyOutcome::End end, const std::string& path, int error) {
  VerifyOutcome outcome;
  outcome.end = end;
  outcome.path = path;
  outcome.systemError = error;
  return outcome;
}

// An outcome of kDiffers; the meaning of `expected` and `found` depends on `difference`.
VerifyOutcome Differs(VerifyOutcome::Difference difference, std::uint64_t offset,
                      std::uint32_t expected, std::uint32_t found) {
  VerifyOutcome outcome;
  outcome.end = VerifyOutcome::End::kDiffers;
  outcome.difference = difference;
  outcome.offset = offset;
  outcome.expected = expected;
  outcome.found = found;
  return outcome;
}

// The source was refused as the job never refused it: a pack start code in a bare stream, or a
// container with the reason (a file changed since, say).
VerifyOutcome Refused(const std::optional<std::string>& refusal, std::uint64_t offset) {
  // With a reason, it is a container refusal; without one, a bare stream met a pack start code.
  // The refusal text stays empty then.
  VerifyOutcome outcome = Differs(refusal ? VerifyOutcome::Difference::kContainerRefused
                                          : VerifyOutcome::Difference::kNotAnElementaryStream,
                                  offset, 0, 0);
  outcome.refusal = refusal.value_or("");
  return outcome;
}

}  // namespace

// The pass runs with the same codes and scope as the job, so every byte it would write can be
// checked against the destination.
VerifyOutcome VerifyCopy(const std::string& source, const std::string& destination,
                         std::uint8_t indication, const std::atomic<bool>* stop,
                         const VerifyScope& scope) {
  OpenedSource input(source, File::Mode::kRead);
  if (input.problem() == OpenedSource::Problem::kCannotOpen) {
    return Failure(VerifyOutcome::End::kOpenFailed, source, input.error());
  }
  // Any problem after the file has opened counts as a read failure of the source.
  if (input.problem() != OpenedSource::Problem::kNone) {
    return Failure(VerifyOutcome::End::kReadFailed, source, input.error());
  }
  File output = File::Open(destination, File::Mode::kRead);
  if (!output.IsOpen()) {
    return Failure(VerifyOutcome::End::kOpenFailed, destination, output.LastError());
  }
  // PatchCodes points at atomics, as the job reads them from PatchSettings; these local ones never
  // change. The MPEG-2 pointers are null when relabelMpeg2 is false.
  const std::atomic<std::int32_t> profile{ProfileCodeOf(indication)};
  const std::atomic<std::int32_t> level{LevelCodeOf(indication)};
  ComparingWriter comparer(output);
  const std::atomic<std::int32_t> h264Level{scope.h264Level};
  const std::atomic<std::int32_t> hevcLevel{scope.hevcLevel};
  const PatchCodes codes{scope.relabelMpeg2 ? &profile : nullptr,
                         scope.relabelMpeg2 ? &level : nullptr, &h264Level, &hevcLevel};
  // The source is patched again as the job took it: a container through its demultiplexer.
  if (!input.Judge(scope.containers)) {
    return Failure(VerifyOutcome::End::kReadFailed, source, input.error());
  }
  CopySink sink(comparer, false);
  PatchWork work(input.MakeReader(scope.onlyStream), StreamCodes(codes, scope.streamLevelCodes),
                 sink);
  PassSource from = input.PassFrom();
  PassSettings settings;
  settings.stop = stop;
  const PassOutcome pass = RunPass(from, work, settings);

  // The difference is checked before the pass's end, because the comparer refusing a write is what
  // ended the pass early.
  if (const auto& difference = comparer.difference()) {
    VerifyOutcome outcome =
        Differs(difference->kind, difference->offset, difference->expected, difference->found);
    outcome.extensions = work.extensions();
    return outcome;
  }
  switch (pass.end) {
    case PassEnd::kEndOfInput:
      break;
    case PassEnd::kRefused:
      return Refused(work.refusal(), work.refusedAt());
    case PassEnd::kStopped:
    // A read limit is reported the same way as a stop.
    case PassEnd::kReadLimit:
      return Failure(VerifyOutcome::End::kStopped, {}, 0);
    case PassEnd::kReadFailed:
      return Failure(VerifyOutcome::End::kReadFailed, source, pass.error);
    // With no difference recorded, a failed write can only be the comparer failing to read the
    // destination.
    case PassEnd::kWriteFailed:
      return Failure(VerifyOutcome::End::kReadFailed, destination, output.LastError());
  }
  // Once the source has ended, any further byte in the destination is a difference. A 500-byte
  // source against a 501-byte destination gives kDestinationLonger at 500, with that byte as
  // `found`.
  std::uint8_t extra = 0;
  const std::int64_t more = output.Read(&extra, 1);
  if (more < 0) {
    return Failure(VerifyOutcome::End::kReadFailed, destination, output.LastError());
  }
  if (more > 0) {
    return Differs(VerifyOutcome::Difference::kDestinationLonger, comparer.compared(), 0, extra);
  }
  VerifyOutcome outcome;
  outcome.extensions = work.extensions();
  return outcome;
}

// Every step has to pass: the survey, the code of each extension, the count, and then the
// journal's bytes.
VerifyOutcome VerifyInPlace(const std::string& path, std::uint8_t indication, std::uint64_t patched,
                            const std::vector<JournalChange>& changes,
                            const std::atomic<bool>* stop, const VerifyScope& scope) {
  std::vector<std::uint8_t> alsoFine;
  // Each stream given its own level contributes the indication formed from the original profile
  // and that level; which stream it came from is dropped.
  for (const auto& [stream, level] : scope.streamLevelCodes) {
    alsoFine.push_back(ProfileAndLevelIndication(ProfileCodeOf(indication), level));
  }
  ExtensionCodeCheck check(indication, std::move(alsoFine), scope.h264Level, scope.hevcLevel);
  SurveySettings settings;
  settings.stop = stop;
  settings.headBytes = 0;
  settings.containers = scope.containers;
  settings.onlyStream = scope.onlyStream;
  settings.videoSightings = &check;  // a container's extensions are those of its video
  const SurveyOutcome survey = SurveyFile(path, check, settings);
  switch (survey.end) {
    case SurveyOutcome::End::kCompleted:
      break;
    case SurveyOutcome::End::kRefused:
      // An empty refusal text means a pack start code, not a container refusal. A missing offset
      // is reported as 0.
      return Refused(survey.refusal.empty() ? std::nullopt : std::optional(survey.refusal),
                     survey.refusedAt.value_or(0));
    case SurveyOutcome::End::kStopped:
      return Failure(VerifyOutcome::End::kStopped, {}, 0);
    case SurveyOutcome::End::kOpenFailed:
      return Failure(VerifyOutcome::End::kOpenFailed, path, survey.systemError);
    case SurveyOutcome::End::kReadFailed:
      return Failure(VerifyOutcome::End::kReadFailed, path, survey.systemError);
  }
  // A wrong code is reported before a wrong count, at the first offset found, with the indication
  // as `expected`.
  if (const auto& other = check.firstOther()) {
    return Differs(VerifyOutcome::Difference::kExtensionCode, other->offset, indication,
                   other->declared);
  }
  // The count must equal `patched` exactly; more and fewer both differ. This outcome carries no
  // offset.
  if (check.count() != patched) {
    VerifyOutcome outcome = Differs(VerifyOutcome::Difference::kExtensionCount, 0, 0, 0);
    outcome.expectedCount = patched;
    outcome.extensions = check.count();
    return outcome;
  }
  // Each change is read back at its offset. A short read counts as a read failure, and the first
  // differing byte is reported.
  if (!changes.empty()) {
    File file = File::Open(path, File::Mode::kRead);
    if (!file.IsOpen()) {
      return Failure(VerifyOutcome::End::kOpenFailed, path, file.LastError());
    }
    for (const JournalChange& change : changes) {
      std::vector<std::uint8_t> found(change.after.size());
      if (file.ReadAt(change.offset, found.data(), found.size()) !=
          static_cast<std::int64_t>(found.size())) {
        return Failure(VerifyOutcome::End::kReadFailed, path, file.LastError());
      }
      const auto mismatch = std::mismatch(change.after.begin(), change.after.end(), found.begin());
      if (mismatch.first != change.after.end()) {
        return Differs(
            VerifyOutcome::Difference::kByte,
            change.offset + static_cast<std::uint64_t>(mismatch.first - change.after.begin()),
            *mismatch.first, *mismatch.second);
      }
    }
  }
  VerifyOutcome outcome;
  // No mismatch was kept and the count matched, so every counted extension carries the code.
  outcome.extensions = check.carrying();
  return outcome;
}

}  // namespace stavrin
