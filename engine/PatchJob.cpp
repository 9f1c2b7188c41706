#include "PatchJob.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockSource.h"
#include "FileAccess.h"
#include "PatchWork.h"
#include "StreamPass.h"
#include "container/ContainerPatchWork.h"

namespace stavrin {

namespace {

JobEnd EndOfPass(PassEnd end) {
  switch (end) {
    case PassEnd::kEndOfInput:
      return JobEnd::kCompleted;
    case PassEnd::kRefused:
      return JobEnd::kProgramStreamRefused;
    case PassEnd::kStopped:
      return JobEnd::kStopped;
    case PassEnd::kReadFailed:
      return JobEnd::kReadFailed;
    case PassEnd::kWriteFailed:
      return JobEnd::kWriteFailed;
  }
  return JobEnd::kReadFailed;
}

// A source cut short while the job read it may have given bytes the file no longer holds (a
// read that meets a truncation can see zeros): the job has not read the file, whatever it read.
// Files that report no size (those of /proc) are taken as read.
bool SourceStillHolds(File& source, const FileStatus& atStart, std::uint64_t consumed) {
  if (atStart.kind != FileKind::kRegular || atStart.size <= 0) {
    return true;
  }
  const std::optional<FileStatus> now = source.Status();
  return now && now->size >= 0 && static_cast<std::uint64_t>(now->size) >= consumed;
}

// The works of a side-by-side pass, and the stretches whose work counts.
struct Stretches {
  std::vector<std::unique_ptr<StretchWork>> works;
  std::size_t used = 0;

  PatchWork& operator[](std::size_t i) { return static_cast<PatchWork&>(*works[i]); }
};

class PatchJob {
 public:
  PatchJob(PatchSettings& settings, JobHost& host, const JobEnvironment& environment)
      : settings_(settings), host_(host), environment_(environment) {}

  JobOutcome Run();

 private:
  JobEnd CopyPass(File& source, const FileStatus& status, Destination& destination);
  JobEnd InPlacePass(File& source, const FileStatus& status);
  // Judges the source's format; false when it is refused or unreadable, with the outcome's end,
  // path and error set.
  bool ChooseSourceFormat(File& source, const FileStatus& status);
  // False when one stream of a container was asked for of an elementary stream, as above.
  bool StreamPickFits();
  // `piecesWriter`: copy mode in turns, where the pass writes the pieces.
  PassOutcome ContainerPass(File& source, const FileStatus& status, ContainerPatchWork& work,
                            CopyWriter* piecesWriter = nullptr);
  // Whether a container's pass over `status`'s file reads it in turns (RunPassInTurns).
  bool ReadsInTurns(const FileStatus& status) const;
  // What ended a scan, once the source is known to still hold what was read; records in the
  // outcome the bytes consumed, where a refusal was met and which path a failed read concerns.
  JobEnd EndOfScan(File& source, const FileStatus& status, const PassOutcome& pass);
  PassOutcome InPlaceInOrder(File& source, std::uint64_t& extensions);
  std::size_t SideBySideStretches(const FileStatus& status) const;
  // Writes edits in stream order; false (with editsFailure_ and the outcome's error set) when
  // they could not all be written.
  bool WriteEdits(File& source, const std::vector<ExtensionEdit>& edits);
  // In order, all or nothing asked for, but more edits gathered than the job holds: writes and
  // forgets them (outcome_.writtenInBatches says so).
  bool WriteBatch(File& source, InPlaceEdits& edits);
  PatchCodes Codes() const { return {&settings_.profileCode, &settings_.levelCode}; }
  PassSettings Pass();
  JobOutcome Fail(JobEnd end, const std::string& path, int error);

  PatchSettings& settings_;
  JobHost& host_;
  const JobEnvironment& environment_;
  std::string sourcePath_;
  std::string destPath_;
  JobOutcome outcome_;
  std::optional<JobEnd> editsFailure_;  // why WriteEdits() failed
  ContainerFormat format_ = ContainerFormat::kElementary;
  std::vector<std::uint8_t> headRead_;  // a pipe's first bytes, read to judge its format
};

JobOutcome PatchJob::Run() {
  const bool inPlace = settings_.inPlace.load();
  outcome_.inPlace = inPlace;
  // The paths are read here only, once.
  sourcePath_ = settings_.sourcePath;
  destPath_ = inPlace ? std::string() : settings_.destPath;
  outcome_.sourcePath = sourcePath_;
  outcome_.destPath = destPath_;

  if (sourcePath_.empty()) {
    return Fail(JobEnd::kSourceOpenFailed, sourcePath_, ENOENT);
  }
  File source = File::Open(sourcePath_, inPlace ? File::Mode::kReadWrite : File::Mode::kRead);
  if (!source.IsOpen()) {
    return Fail(JobEnd::kSourceOpenFailed, sourcePath_, source.LastError());
  }
  const std::optional<FileStatus> status = source.Status();
  // A folder is no stream; some platforms open it for reading all the same.
  if (!status || status->kind == FileKind::kDirectory) {
    return Fail(JobEnd::kSourceOpenFailed, sourcePath_, EISDIR);
  }
  // A pipe or a device cannot be patched where it stands, and /dev/zero would never end.
  if (inPlace && status->kind != FileKind::kRegular) {
    return Fail(JobEnd::kSourceNotAFile, sourcePath_, 0);
  }
  outcome_.sourceSize = MeasureFileSize(sourcePath_);
  if (!ChooseSourceFormat(source, *status)) {
    source.Close();
    return Fail(outcome_.end, outcome_.failedPath, outcome_.systemError);
  }

  if (inPlace) {
    if (environment_.onOpened) {
      environment_.onOpened();
    }
    outcome_.end = InPlacePass(source, *status);
  } else {
    // Opening the source itself for writing would empty it before a byte is read. Compare the
    // files, not the texts: another spelling, a link or a hard link names the same file.
    const auto destIdentity = IdentityOfPath(destPath_);
    if (status->identity && destIdentity && *status->identity == *destIdentity) {
      source.Close();
      return Fail(JobEnd::kDestinationIsSource, destPath_, 0);
    }
    DestinationPolicy& policy =
        environment_.destinations != nullptr ? *environment_.destinations : DirectDestinations();
    DestinationRefusal refusal = DestinationRefusal::kOpenFailed;
    int error = 0;
    const std::unique_ptr<Destination> destination =
        policy.Open(destPath_, *status, refusal, error);
    if (!destination) {
      source.Close();
      return Fail(refusal == DestinationRefusal::kExists ? JobEnd::kDestinationExists
                                                         : JobEnd::kDestinationOpenFailed,
                  destPath_, error);
    }
    outcome_.destinationOpened = true;
    if (environment_.onOpened) {
      environment_.onOpened();
    }
    outcome_.end = CopyPass(source, *status, *destination);
  }
  return outcome_;
}

bool PatchJob::ChooseSourceFormat(File& source, const FileStatus& status) {
  const ContainerHandling handling = environment_.containers;
  if (handling == ContainerHandling::kElementaryOnly) {
    return StreamPickFits();
  }
  // A pipe cannot be read twice: its head goes on to the pass (headRead_).
  const bool positioned = status.kind == FileKind::kRegular;
  std::vector<std::uint8_t> head(kFormatHeadBytes);
  if (!ReadHead(source, positioned, head)) {
    outcome_.end = JobEnd::kReadFailed;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = source.LastError();
    return false;
  }
  const FormatGuess guess = ChooseFormat(handling, head);
  if (!positioned) {
    headRead_ = std::move(head);
  }
  if (!guess.refusal.empty()) {
    outcome_.refusal = guess.refusal;
    outcome_.foreign = guess.foreign;
    outcome_.end = JobEnd::kContainerRefused;
    outcome_.failedPath = sourcePath_;
    outcome_.notElementary = handling == ContainerHandling::kElementaryChecked;
    return false;
  }
  format_ = guess.format;
  outcome_.format = format_;
  return StreamPickFits();
}

bool PatchJob::StreamPickFits() {
  if (!environment_.onlyStream || format_ != ContainerFormat::kElementary) {
    return true;
  }
  outcome_.refusal = kNoStreamToPick;
  outcome_.end = JobEnd::kContainerRefused;
  outcome_.failedPath = sourcePath_;
  return false;
}

PassOutcome PatchJob::ContainerPass(File& source, const FileStatus& status,
                                    ContainerPatchWork& work, CopyWriter* piecesWriter) {
  PassOutcome pass;
  if (ReadsInTurns(status)) {
    FileAccessAt access(source);
    pass = RunPassInTurns(access, work, Pass(), piecesWriter);
  } else {
    const std::unique_ptr<BlockSource> blocks =
        MakeSequentialSource(source, environment_.pieceBytes, std::move(headRead_));
    pass = RunPassInOrder(*blocks, work, Pass());
  }
  if (work.writeFailed() && pass.end == PassEnd::kEndOfInput) {
    pass.end = PassEnd::kWriteFailed;
  }
  if (work.refusal() && pass.end == PassEnd::kEndOfInput) {
    pass.end = PassEnd::kRefused;  // found at the end of the stream
  }
  outcome_.container = work.summary();
  if (work.refusal()) {
    outcome_.refusal = *work.refusal();
  }
  return pass;
}

bool PatchJob::ReadsInTurns(const FileStatus& status) const {
  // A container is demultiplexed in order; a regular file is read by several workers in turns.
  return ReadsShared(status, environment_.workers);
}

std::size_t PatchJob::SideBySideStretches(const FileStatus& status) const {
  if (!ReadsShared(status, environment_.workers) || status.size <= 0) {
    return 0;
  }
  PassSettings settings;
  settings.workers = environment_.workers;
  settings.stretchBytes = environment_.stretchBytes;
  return StretchCount(static_cast<std::uint64_t>(status.size), settings);
}

PassSettings PatchJob::Pass() {
  PassSettings pass;
  pass.pieceBytes = environment_.pieceBytes;
  pass.stretchBytes = environment_.stretchBytes;
  pass.workers = environment_.workers;
  pass.stop = &settings_.stopRequested;
  pass.progress = [this](std::uint64_t consumed) { host_.Progress(consumed, outcome_.sourceSize); };
  return pass;
}

JobEnd PatchJob::EndOfScan(File& source, const FileStatus& status, const PassOutcome& pass) {
  if (pass.end == PassEnd::kRefused) {
    // The pass ends on the pack start code's value; a message names its first byte.
    outcome_.refusedAt = pass.consumedEnd >= 4 ? pass.consumedEnd - 4 : 0;
  }
  outcome_.bytesConsumed = pass.consumedEnd;
  JobEnd end = SourceStillHolds(source, status, pass.consumedEnd) ? EndOfPass(pass.end)
                                                                  : JobEnd::kReadFailed;
  if (end == JobEnd::kProgramStreamRefused && !outcome_.refusal.empty()) {
    end = JobEnd::kContainerRefused;
  }
  if (end == JobEnd::kReadFailed) {
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = pass.error;
  }
  return end;
}

JobEnd PatchJob::CopyPass(File& source, const FileStatus& status, Destination& destination) {
  const std::size_t count = destination.Positioned() ? SideBySideStretches(status) : 0;
  FileCopyWriter writer(destination.file(), count > 0);
  PassOutcome pass;
  Stretches stretches;
  if (format_ != ContainerFormat::kElementary && destination.Positioned() && ReadsInTurns(status)) {
    // The workers write the pieces at their offsets, and the few bytes left over after them.
    destination.file().Reserve(static_cast<std::uint64_t>(status.size));
    FileCopyWriter positioned(destination.file(), true);
    std::vector<LateByte> late;
    ContainerPatchWork work(MakeDemux(format_, environment_.onlyStream), Codes(), late);
    pass = ContainerPass(source, status, work, &positioned);
    for (const LateByte& byte : late) {
      if (pass.end == PassEnd::kEndOfInput && !positioned.Write({&byte.value, 1}, byte.offset)) {
        pass.end = PassEnd::kWriteFailed;
      }
    }
    outcome_.extensionsPatched = work.extensions();
  } else if (format_ != ContainerFormat::kElementary) {
    ContainerPatchWork work(MakeDemux(format_, environment_.onlyStream), Codes(), writer);
    pass = ContainerPass(source, status, work);
    outcome_.extensionsPatched = work.extensions();
  } else if (count > 0) {
    destination.file().Reserve(static_cast<std::uint64_t>(status.size));
    for (std::size_t i = 0; i < count; ++i) {
      stretches.works.push_back(std::make_unique<PatchWork>(Codes(), writer));
    }
    FileAccessAt access(source);
    pass = RunPassSideBySide(access, stretches.works, Pass());
    stretches.used = pass.stretchesUsed;
  } else {
    const std::unique_ptr<BlockSource> blocks =
        MakeSequentialSource(source, environment_.pieceBytes, std::move(headRead_));
    stretches.works.push_back(std::make_unique<PatchWork>(Codes(), writer));
    stretches.used = 1;
    pass = RunPassInOrder(*blocks, *stretches.works[0], Pass());
  }
  for (std::size_t i = 0; i < stretches.used; ++i) {
    outcome_.extensionsPatched += stretches[i].extensions();
  }
  JobEnd end = EndOfScan(source, status, pass);
  if (end == JobEnd::kWriteFailed) {
    outcome_.failedPath = destPath_;
    outcome_.systemError = destination.LastError();
  }
  if (end == JobEnd::kCompleted && environment_.requireExtension &&
      outcome_.extensionsPatched == 0) {
    end = JobEnd::kNothingToPatch;
  }
  source.Close();
  if (end != JobEnd::kCompleted) {
    destination.Abandon(pass.consumedEnd);
  } else if (!destination.Commit(pass.consumedEnd)) {
    // Closing writes out what the destination still lacks; a failure there loses data.
    end = JobEnd::kWriteFailed;
    outcome_.failedPath = destPath_;
    outcome_.systemError = destination.LastError();
  }
  return end;
}

bool PatchJob::WriteEdits(File& source, const std::vector<ExtensionEdit>& edits) {
  if (edits.empty()) {
    return true;
  }
  const auto fail = [&](JobEnd end, int error) {
    editsFailure_ = end;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = error;
    return false;
  };
  // A file cut short since it was scanned must not grow back with a few bytes patched far out.
  const ExtensionEdit& last = edits.back();
  const std::uint64_t needed = (last.hasLevel ? last.levelOffset : last.profileOffset) + 1;
  const std::optional<FileStatus> now = source.Status();
  if (!now || now->size < 0 || static_cast<std::uint64_t>(now->size) < needed) {
    return fail(JobEnd::kReadFailed, 0);
  }
  if (environment_.beforeWriting && !environment_.beforeWriting(edits)) {
    return fail(JobEnd::kJournalFailed, 0);
  }
  for (const ExtensionEdit& edit : edits) {
    if (!WriteEdit(source, edit)) {
      return fail(JobEnd::kWriteFailed, source.LastError());
    }
    ++outcome_.extensionsPatched;
  }
  return true;
}

bool PatchJob::WriteBatch(File& source, InPlaceEdits& edits) {
  outcome_.writtenInBatches = true;
  const bool written = WriteEdits(source, edits.Gathered());
  edits.ForgetGathered();
  return written;
}

PassOutcome PatchJob::InPlaceInOrder(File& source, std::uint64_t& extensions) {
  const std::unique_ptr<BlockSource> blocks = MakeSequentialSource(source, environment_.pieceBytes);
  PatchWork::InPlace inPlace;
  if (environment_.inPlaceAllOrNothing) {
    // Gathered; a stream with more extensions than the job holds is written in batches.
    inPlace.flush = [&](InPlaceEdits& edits) { return WriteBatch(source, edits); };
  } else {
    inPlace.writeAtOnce = &source;
  }
  PatchWork work(Codes(), inPlace);
  PassOutcome pass = RunPassInOrder(*blocks, work, Pass());
  if (work.writeFailed()) {
    pass.end = PassEnd::kWriteFailed;
  }
  if (environment_.inPlaceAllOrNothing) {
    if (pass.end == PassEnd::kEndOfInput && !WriteEdits(source, work.edits().Gathered())) {
      pass.end = PassEnd::kWriteFailed;  // editsFailure_ says what failed
    }
  } else {
    extensions = work.extensions();
    if (pass.end == PassEnd::kWriteFailed) {
      outcome_.failedPath = sourcePath_;
      outcome_.systemError = source.LastError();
    }
  }
  return pass;
}

JobEnd PatchJob::InPlacePass(File& source, const FileStatus& status) {
  const std::size_t count = SideBySideStretches(status);
  PassOutcome pass;
  std::uint64_t writtenAtOnce = 0;
  bool gathered = false;
  Stretches stretches;
  if (format_ != ContainerFormat::kElementary) {
    InPlaceEdits edits(environment_.inPlaceAllOrNothing ? nullptr : &source);
    std::function<bool(InPlaceEdits&)> flush;
    if (environment_.inPlaceAllOrNothing) {
      flush = [&](InPlaceEdits& batch) { return WriteBatch(source, batch); };
    }
    ContainerPatchWork work(MakeDemux(format_, environment_.onlyStream), Codes(), edits,
                            std::move(flush));
    pass = ContainerPass(source, status, work);
    if (pass.end == PassEnd::kWriteFailed) {
      outcome_.failedPath = sourcePath_;
      outcome_.systemError = source.LastError();
    }
    if (!environment_.inPlaceAllOrNothing) {
      writtenAtOnce = edits.Count();
    } else if (pass.end == PassEnd::kEndOfInput &&
               SourceStillHolds(source, status, pass.consumedEnd) &&
               !WriteEdits(source, edits.Gathered())) {
      pass.end = PassEnd::kWriteFailed;  // editsFailure_ says what failed
    }
  } else if (count > 0) {
    // Side by side the edits are always gathered, and written in stream order once the scan
    // has ended: a stretch may be scanned before the one that refuses the stream.
    std::atomic<std::uint64_t> gatheredTotal{0};
    PatchWork::InPlace inPlace;
    inPlace.gatheredTotal = &gatheredTotal;
    for (std::size_t i = 0; i < count; ++i) {
      stretches.works.push_back(std::make_unique<PatchWork>(Codes(), inPlace));
    }
    FileAccessAt access(source);
    pass = RunPassSideBySide(access, stretches.works, Pass());
    stretches.used = pass.stretchesUsed;
    gathered = true;
    for (std::size_t i = 0; i < stretches.used; ++i) {
      if (stretches[i].overflowed()) {
        // Too many to hold: nothing is written yet, so the job starts again in order.
        stretches.used = 0;
        gathered = false;
        pass = InPlaceInOrder(source, writtenAtOnce);
        break;
      }
      if (stretches[i].writeFailed()) {
        pass.end = PassEnd::kWriteFailed;
      }
    }
  } else {
    pass = InPlaceInOrder(source, writtenAtOnce);
  }
  JobEnd end = EndOfScan(source, status, pass);
  if (gathered && (end == JobEnd::kCompleted || !environment_.inPlaceAllOrNothing)) {
    std::vector<ExtensionEdit> edits;
    for (std::size_t i = 0; i < stretches.used; ++i) {
      const auto& gatheredHere = stretches[i].edits().Gathered();
      edits.insert(edits.end(), gatheredHere.begin(), gatheredHere.end());
    }
    WriteEdits(source, edits);
  }
  if (editsFailure_) {
    end = *editsFailure_;
  }
  outcome_.extensionsPatched += writtenAtOnce;
  if (end == JobEnd::kCompleted && environment_.requireExtension &&
      outcome_.extensionsPatched == 0) {
    end = JobEnd::kNothingToPatch;
  }
  if (!source.Close() && end == JobEnd::kCompleted) {
    end = JobEnd::kWriteFailed;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = source.LastError();
  }
  return end;
}

JobOutcome PatchJob::Fail(JobEnd end, const std::string& path, int error) {
  outcome_.end = end;
  outcome_.failedPath = path;
  outcome_.systemError = error;
  return outcome_;
}

}  // namespace

JobOutcome RunPatchJob(PatchSettings& settings, JobHost& host, const JobEnvironment& environment) {
  PatchJob job(settings, host, environment);
  return job.Run();
}

}  // namespace stavrin
