#include "PatchJob.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/MakeDemux.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"
#include "pass/OpenedSource.h"
#include "pass/Pass.h"
#include "pass/PatchWork.h"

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
    case PassEnd::kReadLimit:  // a patch reads to the end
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

class PatchJob {
 public:
  PatchJob(PatchSettings& settings, JobHost& host, const JobEnvironment& environment)
      : settings_(settings), host_(host), environment_(environment) {}

  JobOutcome Run();

 private:
  JobEnd CopyPass(File& source, const FileStatus& status, Destination& destination);
  JobEnd InPlacePass(File& source, const FileStatus& status);
  JobEnd CountingPass(File& source, const FileStatus& status);
  // Judges the source's format; false when it is refused or unreadable, with the outcome's end,
  // path and error set.
  bool ChooseSourceFormat();
  // False when one stream of a container was asked for of an elementary stream, as above.
  bool StreamPickFits();
  // Runs the patch work over the source with `sink`; `pieces`: the pass writes the pieces.
  PassOutcome Pass(PatchSink& sink, CopyWriter* pieces = nullptr);
  // What ended a scan, once the source is known to still hold what was read; records in the
  // outcome the bytes consumed, where a refusal was met and which path a failed read concerns.
  JobEnd EndOfScan(File& source, const FileStatus& status, const PassOutcome& pass);
  StreamCodes Codes() const {
    return {PatchCodes{relabelMpeg2_ ? &settings_.profileCode : nullptr,
                       relabelMpeg2_ ? &settings_.levelCode : nullptr, &settings_.h264Level,
                       &settings_.hevcLevel},
            streamLevelCodes_};
  }
  JobOutcome Fail(JobEnd end, const std::string& path, int error);

  PatchSettings& settings_;
  JobHost& host_;
  const JobEnvironment& environment_;
  std::string sourcePath_;
  std::string destPath_;
  std::map<StreamKey, std::int32_t> streamLevelCodes_;
  bool relabelMpeg2_ = true;
  JobOutcome outcome_;
  OpenedSource* opened_ = nullptr;  // the source, its format judged; for the run
};

JobOutcome PatchJob::Run() {
  const bool inPlace = settings_.inPlace.load();
  outcome_.inPlace = inPlace;
  // The paths and the streams' own levels are read here only, once.
  sourcePath_ = settings_.sourcePath;
  streamLevelCodes_ = settings_.streamLevelCodes;
  relabelMpeg2_ = settings_.relabelMpeg2.load();
  destPath_ = inPlace ? std::string() : settings_.destPath;
  outcome_.sourcePath = sourcePath_;
  outcome_.destPath = destPath_;

  if (sourcePath_.empty()) {
    return Fail(JobEnd::kSourceOpenFailed, sourcePath_, ENOENT);
  }
  const bool writes = !environment_.writeNothing;
  OpenedSource opened(sourcePath_, inPlace && writes ? File::Mode::kReadWrite : File::Mode::kRead);
  // A folder is no stream; some platforms open it for reading all the same.
  if (opened.problem() != OpenedSource::Problem::kNone) {
    return Fail(JobEnd::kSourceOpenFailed, sourcePath_, opened.error());
  }
  opened_ = &opened;
  File& source = opened.file();
  const FileStatus& status = opened.status();
  // A pipe or a device cannot be patched where it stands, and /dev/zero would never end.
  if (inPlace && !opened.Positioned()) {
    return Fail(JobEnd::kSourceNotAFile, sourcePath_, 0);
  }
  outcome_.sourceSize = MeasureFileSize(sourcePath_);
  if (!ChooseSourceFormat()) {
    source.Close();
    return Fail(outcome_.end, outcome_.failedPath, outcome_.systemError);
  }

  if (!writes) {
    outcome_.end = CountingPass(source, status);
  } else if (inPlace) {
    if (environment_.onOpened) {
      environment_.onOpened();
    }
    outcome_.end = InPlacePass(source, status);
  } else {
    // Opening the source itself for writing would empty it before a byte is read. Compare the
    // files, not the texts: another spelling, a link or a hard link names the same file.
    const auto destIdentity = IdentityOfPath(destPath_);
    if (status.identity && destIdentity && *status.identity == *destIdentity) {
      source.Close();
      return Fail(JobEnd::kDestinationIsSource, destPath_, 0);
    }
    DestinationPolicy& policy =
        environment_.destinations != nullptr ? *environment_.destinations : DirectDestinations();
    DestinationRefusal refusal = DestinationRefusal::kOpenFailed;
    int error = 0;
    const std::unique_ptr<Destination> destination = policy.Open(destPath_, status, refusal, error);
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
    outcome_.end = CopyPass(source, status, *destination);
  }
  return outcome_;
}

bool PatchJob::ChooseSourceFormat() {
  const ContainerHandling handling = environment_.containers;
  if (!opened_->Judge(handling)) {
    outcome_.end = JobEnd::kReadFailed;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = opened_->error();
    return false;
  }
  const FormatGuess& guess = opened_->guess();
  if (!guess.refusal.empty()) {
    outcome_.refusal = guess.refusal;
    outcome_.foreign = guess.foreign;
    outcome_.end = JobEnd::kContainerRefused;
    outcome_.failedPath = sourcePath_;
    outcome_.notElementary = handling == ContainerHandling::kElementaryChecked;
    return false;
  }
  outcome_.format = guess.format;
  return StreamPickFits();
}

bool PatchJob::StreamPickFits() {
  if (!environment_.onlyStream || opened_->format() != ContainerFormat::kElementary) {
    return true;
  }
  outcome_.refusal = kNoStreamToPick;
  outcome_.end = JobEnd::kContainerRefused;
  outcome_.failedPath = sourcePath_;
  return false;
}

PassOutcome PatchJob::Pass(PatchSink& sink, CopyWriter* pieces) {
  PassSettings settings;
  settings.pieceBytes = environment_.pieceBytes;
  settings.workers = environment_.workers;
  settings.stop = &settings_.stopRequested;
  settings.pieces = pieces;
  settings.progress = [this](std::uint64_t consumed) {
    host_.Progress(consumed, outcome_.sourceSize);
  };
  PatchWork work(opened_->MakeReader(environment_.onlyStream), Codes(), sink,
                 environment_.onCopies);
  PassSource from = opened_->PassFrom();
  const PassOutcome pass = RunPass(from, work, settings);
  if (opened_->format() != ContainerFormat::kElementary) {
    outcome_.container = work.summary();
  }
  outcome_.containerCopiesPatched = work.containerCopies();
  outcome_.recordParameterSetsPatched = work.recordParameterSets();
  outcome_.tablesLeftAlone = work.tablesLeftAlone();
  outcome_.copyNotes = work.copyNotes();
  if (work.refusal()) {
    outcome_.refusal = *work.refusal();
  }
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
  // A positioned destination is written piece by piece at their offsets, by whichever worker
  // read each; one written in order (a pipe) gets the bytes in order from the sink.
  const bool positioned = destination.Positioned();
  if (positioned && status.kind == FileKind::kRegular && status.size > 0) {
    destination.file().Reserve(static_cast<std::uint64_t>(status.size));
  }
  FileCopyWriter writer(destination.file(), positioned);
  CopySink sink(writer, positioned);
  PassOutcome pass = Pass(sink, positioned ? &writer : nullptr);
  // Whatever ended the pass, the copy holds the patched form of the bytes it took.
  if (!sink.WriteLate() && pass.end == PassEnd::kEndOfInput) {
    pass.end = PassEnd::kWriteFailed;
  }
  outcome_.extensionsPatched = sink.made();
  JobEnd end = EndOfScan(source, status, pass);
  if (end == JobEnd::kWriteFailed) {
    outcome_.failedPath = destPath_;
    outcome_.systemError = destination.LastError();
  }
  if (end == JobEnd::kCompleted && environment_.requireExtension &&
      outcome_.extensionsPatched == 0 && outcome_.recordParameterSetsPatched == 0) {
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

JobEnd PatchJob::InPlacePass(File& source, const FileStatus& status) {
  JobEnd end = JobEnd::kCompleted;
  if (environment_.inPlaceAllOrNothing) {
    // Gathered, and written once the whole stream is scanned; a stream with more extensions
    // than the job holds is written in batches as it goes.
    GatheredInPlace sink(&source, environment_.beforeWriting);
    PassOutcome pass = Pass(sink);
    end = EndOfScan(source, status, pass);
    // Tables alone are not written where no extension was found (H.264's configuration
    // records hold parameter sets of the stream's own).
    if (end == JobEnd::kCompleted && environment_.requireExtension && sink.gatheredTotal() == 0 &&
        outcome_.recordParameterSetsPatched == 0) {
      end = JobEnd::kNothingToPatch;
    }
    if (end == JobEnd::kCompleted && !sink.Commit()) {
      end = JobEnd::kWriteFailed;
    }
    outcome_.writtenInBatches = sink.writtenInBatches();
    outcome_.extensionsPatched = sink.made();
    outcome_.extensionsFound = sink.gatheredTotal();
    outcome_.groupsNotWritten = sink.groupsNotWritten();
    switch (sink.failure()) {
      case GatheredInPlace::Failure::kNone:
        break;
      case GatheredInPlace::Failure::kCutShort:
        end = JobEnd::kReadFailed;
        break;
      case GatheredInPlace::Failure::kJournal:
        end = JobEnd::kJournalFailed;
        break;
      case GatheredInPlace::Failure::kWrite:
        end = JobEnd::kWriteFailed;
        break;
    }
    if (sink.failure() != GatheredInPlace::Failure::kNone) {
      outcome_.failedPath = sourcePath_;
      outcome_.systemError = sink.systemError();
    }
  } else {
    InPlaceAtOnce sink(source);
    PassOutcome pass = Pass(sink);
    end = EndOfScan(source, status, pass);
    outcome_.extensionsPatched = sink.made();
    if (end == JobEnd::kWriteFailed) {
      outcome_.failedPath = sourcePath_;
      outcome_.systemError = sink.LastError();
    }
  }
  if (end == JobEnd::kCompleted && environment_.requireExtension &&
      outcome_.extensionsPatched == 0 && outcome_.recordParameterSetsPatched == 0) {
    end = JobEnd::kNothingToPatch;
  }
  if (!source.Close() && end == JobEnd::kCompleted) {
    end = JobEnd::kWriteFailed;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = source.LastError();
  }
  return end;
}

JobEnd PatchJob::CountingPass(File& source, const FileStatus& status) {
  CountingSink sink;
  const PassOutcome pass = Pass(sink);
  JobEnd end = EndOfScan(source, status, pass);
  outcome_.extensionsPatched = sink.made();
  if (end == JobEnd::kCompleted && environment_.requireExtension &&
      outcome_.extensionsPatched == 0 && outcome_.recordParameterSetsPatched == 0) {
    end = JobEnd::kNothingToPatch;
  }
  source.Close();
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
