#include "PatchJob.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockSource.h"
#include "FileAccess.h"
#include "JobMessages.h"
#include "PatchWork.h"
#include "StreamPass.h"

namespace stavrin {

namespace {

std::string WithPath(const char* text, const std::string& path) {
  std::string message(text);
  message.replace(message.find("%s"), 2, path);
  return message;
}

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
  // Judges the source's format; false when it is refused or unreadable, with the outcome's end,
  // path and error set and the message the job must show once the source is closed.
  bool ChooseSourceFormat(File& source, const FileStatus& status, std::string& message);
  // False when one stream of a container was asked for of an elementary stream, as above.
  bool StreamPickFits(std::string& message);
  // Runs the patch work over the source with `sink`; `pieces`: the pass writes the pieces.
  PassOutcome Pass(File& source, const FileStatus& status, PatchSink& sink,
                   CopyWriter* pieces = nullptr);
  // What ended a scan, once the source is known to still hold what was read; records in the
  // outcome the bytes consumed, where a refusal was met and which path a failed read concerns.
  JobEnd EndOfScan(File& source, const FileStatus& status, const PassOutcome& pass);
  PatchCodes Codes() const { return {&settings_.profileCode, &settings_.levelCode}; }
  void ReportProgressThrough(std::uint64_t consumedEnd);
  JobOutcome Fail(JobEnd end, const std::string& message, const std::string& path, int error);
  JobOutcome Finish();

  PatchSettings& settings_;
  JobHost& host_;
  const JobEnvironment& environment_;
  std::uint32_t startTime_ = 0;
  std::uint64_t nextProgressAt_ = 0;  // offset of the next byte whose consumption moves the bar
  std::string sourcePath_;
  std::string destPath_;
  JobOutcome outcome_;
  ContainerFormat format_ = ContainerFormat::kElementary;
  std::vector<std::uint8_t> headRead_;  // a pipe's first bytes, read to judge its format
};

JobOutcome PatchJob::Run() {
  // The elapsed time counts everything, the opens and any message the user must dismiss.
  startTime_ = environment_.readTimer();
  const bool inPlace = settings_.inPlace.load();
  outcome_.inPlace = inPlace;
  // The paths are read here only, once.
  sourcePath_ = settings_.sourcePath;
  destPath_ = inPlace ? std::string() : settings_.destPath;

  if (sourcePath_.empty()) {
    return Fail(JobEnd::kSourceOpenFailed, messages::kInputOpenFailed, sourcePath_, ENOENT);
  }
  File source = File::Open(sourcePath_, inPlace ? File::Mode::kReadWrite : File::Mode::kRead);
  if (!source.IsOpen()) {
    return Fail(JobEnd::kSourceOpenFailed, messages::kInputOpenFailed, sourcePath_,
                source.LastError());
  }
  const std::optional<FileStatus> status = source.Status();
  // A folder is no stream; some platforms open it for reading all the same.
  if (!status || status->kind == FileKind::kDirectory) {
    return Fail(JobEnd::kSourceOpenFailed, messages::kInputOpenFailed, sourcePath_, EISDIR);
  }
  // A pipe or a device cannot be patched where it stands, and /dev/zero would never end.
  if (inPlace && status->kind != FileKind::kRegular) {
    return Fail(JobEnd::kSourceNotAFile, messages::kInputOpenFailed, sourcePath_, 0);
  }
  outcome_.sourceSize = MeasureFileSize(sourcePath_);
  std::string formatFailure;
  if (!ChooseSourceFormat(source, *status, formatFailure)) {
    source.Close();
    return Fail(outcome_.end, formatFailure, outcome_.failedPath, outcome_.systemError);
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
      return Fail(JobEnd::kDestinationIsSource, WithPath(messages::kOutputIsInput, destPath_),
                  destPath_, 0);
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
                  WithPath(messages::kOutputOpenFailed, destPath_), destPath_, error);
    }
    outcome_.destinationOpened = true;
    if (environment_.onOpened) {
      environment_.onOpened();
    }
    outcome_.end = CopyPass(source, *status, *destination);
  }

  // Whatever ended the scan, the bar has shown every stretch of the source it consumed.
  ReportProgressThrough(outcome_.bytesConsumed);
  switch (outcome_.end) {
    case JobEnd::kCompleted:
      host_.SetProgress(100);
      break;
    case JobEnd::kProgramStreamRefused:
      host_.ShowMessage(messages::kProgramStream, messages::kErrorCaption, kMessageStyleOk);
      break;
    case JobEnd::kContainerRefused:
      host_.ShowMessage(WithPath(messages::kContainerRefused, outcome_.refusal),
                        messages::kErrorCaption, kMessageStyleOk);
      break;
    case JobEnd::kReadFailed:
      host_.ShowMessage(WithPath(messages::kInputReadFailed, sourcePath_), messages::kErrorCaption,
                        kMessageStyleOk);
      break;
    case JobEnd::kWriteFailed:
      host_.ShowMessage(WithPath(messages::kOutputWriteFailed, inPlace ? sourcePath_ : destPath_),
                        messages::kErrorCaption, kMessageStyleOk);
      break;
    default:
      break;
  }
  return Finish();
}

bool PatchJob::ChooseSourceFormat(File& source, const FileStatus& status, std::string& message) {
  const ContainerHandling handling = environment_.containers;
  if (handling == ContainerHandling::kElementaryOnly) {
    return StreamPickFits(message);
  }
  // A pipe cannot be read twice: its head goes on to the pass (headRead_).
  const bool positioned = status.kind == FileKind::kRegular;
  std::vector<std::uint8_t> head(kFormatHeadBytes);
  if (!ReadHead(source, positioned, head)) {
    outcome_.end = JobEnd::kReadFailed;
    outcome_.failedPath = sourcePath_;
    outcome_.systemError = source.LastError();
    message = WithPath(messages::kInputReadFailed, sourcePath_);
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
    message = handling == ContainerHandling::kElementaryChecked
                  ? WithPath(messages::kNotElementary, guess.foreign != ForeignFormat::kNone
                                                           ? ForeignFileName(guess.foreign)
                                                           : "a transport stream")
                  : WithPath(messages::kContainerRefused, guess.refusal);
    return false;
  }
  format_ = guess.format;
  outcome_.format = format_;
  return StreamPickFits(message);
}

bool PatchJob::StreamPickFits(std::string& message) {
  if (!environment_.onlyStream || format_ != ContainerFormat::kElementary) {
    return true;
  }
  outcome_.refusal = kNoStreamToPick;
  outcome_.end = JobEnd::kContainerRefused;
  outcome_.failedPath = sourcePath_;
  message = WithPath(messages::kContainerRefused, outcome_.refusal);
  return false;
}

PassOutcome PatchJob::Pass(File& source, const FileStatus& status, PatchSink& sink,
                           CopyWriter* pieces) {
  PassSettings settings;
  settings.pieceBytes = environment_.pieceBytes;
  settings.workers = environment_.workers;
  settings.stop = &settings_.stopRequested;
  settings.pieces = pieces;
  settings.progress = [this](std::uint64_t consumed) {
    ReportProgressThrough(consumed);
    if (environment_.onBytes) {
      environment_.onBytes(consumed);
    }
  };
  PatchWork work(MakeDemux(format_, environment_.onlyStream), Codes(), sink);
  PassSource from(source, status, std::move(headRead_));
  PassOutcome pass = RunPass(from, work, settings);
  if (work.writeFailed() && pass.end == PassEnd::kEndOfInput) {
    pass.end = PassEnd::kWriteFailed;
  }
  if (work.refusal() && pass.end == PassEnd::kEndOfInput) {
    pass.end = PassEnd::kRefused;  // found at the end of the stream
  }
  if (format_ != ContainerFormat::kElementary) {
    outcome_.container = work.summary();
  }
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
  PassOutcome pass = Pass(source, status, sink, positioned ? &writer : nullptr);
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

JobEnd PatchJob::InPlacePass(File& source, const FileStatus& status) {
  JobEnd end = JobEnd::kCompleted;
  if (environment_.inPlaceAllOrNothing) {
    // Gathered, and written once the whole stream is scanned; a stream with more extensions
    // than the job holds is written in batches as it goes.
    GatheredInPlace sink(&source, environment_.beforeWriting);
    PassOutcome pass = Pass(source, status, sink);
    end = EndOfScan(source, status, pass);
    if (end == JobEnd::kCompleted && !sink.Commit()) {
      end = JobEnd::kWriteFailed;
    }
    outcome_.writtenInBatches = sink.writtenInBatches();
    outcome_.extensionsPatched = sink.made();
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
    PassOutcome pass = Pass(source, status, sink);
    end = EndOfScan(source, status, pass);
    outcome_.extensionsPatched = sink.made();
    if (end == JobEnd::kWriteFailed) {
      outcome_.failedPath = sourcePath_;
      outcome_.systemError = sink.LastError();
    }
  }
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

void PatchJob::ReportProgressThrough(std::uint64_t consumedEnd) {
  const std::int64_t size = outcome_.sourceSize;
  while (nextProgressAt_ < consumedEnd) {
    if (size > 0) {
      const auto consumedCount = static_cast<std::int64_t>(nextProgressAt_ + 1);
      host_.SetProgress(static_cast<std::int32_t>(consumedCount * 100 / size));
    }
    nextProgressAt_ += kProgressIntervalBytes;
  }
}

JobOutcome PatchJob::Fail(JobEnd end, const std::string& message, const std::string& path,
                          int error) {
  outcome_.end = end;
  outcome_.failedPath = path;
  outcome_.systemError = error;
  host_.ShowMessage(message, messages::kErrorCaption, kMessageStyleOk);
  return Finish();
}

JobOutcome PatchJob::Finish() {
  outcome_.elapsedSeconds = ElapsedSeconds(startTime_, environment_.readTimer());
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), messages::kDoneFormat, outcome_.elapsedSeconds);
  host_.ShowStatus(text.data());
  return outcome_;
}

}  // namespace

JobOutcome RunPatchJob(PatchSettings& settings, JobHost& host, const JobEnvironment& environment) {
  PatchJob job(settings, host, environment);
  return job.Run();
}

}  // namespace stavrin
