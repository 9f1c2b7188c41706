#include "PatchJob.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "ByteChannel.h"
#include "ExtensionScanner.h"
#include "FileAccess.h"
#include "JobMessages.h"
#include "MappedMemoryGuard.h"

namespace stavrin {

namespace {

// The progress bar moves when byte number k * 524288 + 1 is consumed.
constexpr std::uint64_t kProgressInterval = 524288;
// Replacements gathered per scan call; the scan resumes where it stopped when they are full.
constexpr std::size_t kActionCapacity = 256;

std::string WithPath(const char* text, const std::string& path) {
  std::string message(text);
  message.replace(message.find("%s"), 2, path);
  return message;
}

class PatchJob {
 public:
  PatchJob(PatchSettings& settings, JobHost& host, const JobEnvironment& environment)
      : settings_(settings), host_(host), environment_(environment) {}

  JobOutcome Run();

 private:
  JobEnd Scan(ByteChannel& channel);
  void ReportProgressThrough(std::uint64_t consumedEnd);
  JobOutcome Fail(JobEnd end, const std::string& message);
  JobOutcome Finish();

  PatchSettings& settings_;
  JobHost& host_;
  const JobEnvironment& environment_;
  std::uint32_t startTime_ = 0;
  std::uint64_t nextProgressAt_ = 0;  // offset of the next byte whose consumption moves the bar
  JobOutcome outcome_;
};

JobOutcome PatchJob::Run() {
  // The elapsed time counts everything, the opens and any message the user must dismiss.
  startTime_ = environment_.readTimer();
  const bool inPlace = settings_.inPlace.load() != 0;
  outcome_.inPlace = inPlace;
  // The paths are read here only, once.
  const std::string sourcePath = settings_.sourcePath;
  const std::string destPath = inPlace ? std::string() : settings_.destPath;
  const ChannelTuning tuning{environment_.blockBytes, environment_.useFastPaths};

  if (sourcePath.empty()) {
    return Fail(JobEnd::kSourceOpenFailed, messages::kInputOpenFailed);
  }
  File source = File::Open(sourcePath, inPlace ? File::Mode::kReadWrite : File::Mode::kRead);
  // A folder is no stream; some platforms open it for reading all the same.
  if (!source.IsOpen() || source.IsDirectory()) {
    return Fail(JobEnd::kSourceOpenFailed, messages::kInputOpenFailed);
  }
  outcome_.sourceSize = MeasureFileSize(sourcePath);

  std::unique_ptr<ByteChannel> channel;
  if (inPlace) {
    channel = MakeInPlaceChannel(std::move(source), tuning);
  } else {
    // Opening the source itself for writing would empty it before a byte is read. Compare the
    // files, not the texts: another spelling, a link or a hard link names the same file.
    const auto sourceIdentity = source.Identity();
    const auto destIdentity = IdentityOfPath(destPath);
    if (sourceIdentity && destIdentity && *sourceIdentity == *destIdentity) {
      source.Close();
      return Fail(JobEnd::kDestinationIsSource, WithPath(messages::kOutputIsInput, destPath));
    }
    File destination = File::Open(destPath, File::Mode::kCreateOrEmpty);
    if (!destination.IsOpen()) {
      source.Close();
      return Fail(JobEnd::kDestinationOpenFailed, WithPath(messages::kOutputOpenFailed, destPath));
    }
    outcome_.destinationOpened = true;
    channel = MakeCopyChannel(std::move(source), std::move(destination), tuning);
  }

  outcome_.end = Scan(*channel);
  switch (outcome_.end) {
    case JobEnd::kCompleted:
      host_.SetProgress(100);
      break;
    case JobEnd::kProgramStreamRefused:
      host_.ShowMessage(messages::kProgramStream, messages::kErrorCaption, kMessageStyleOk);
      break;
    case JobEnd::kReadFailed:
      host_.ShowMessage(WithPath(messages::kInputReadFailed, sourcePath), messages::kErrorCaption,
                        kMessageStyleOk);
      break;
    case JobEnd::kWriteFailed:
      host_.ShowMessage(WithPath(messages::kOutputWriteFailed, inPlace ? sourcePath : destPath),
                        messages::kErrorCaption, kMessageStyleOk);
      break;
    default:
      break;
  }
  return Finish();
}

JobEnd PatchJob::Scan(ByteChannel& channel) {
  ExtensionScanner scanner({&settings_.profileCode, &settings_.levelCode});
  std::array<ScanAction, kActionCapacity> actions{};
  std::uint64_t consumed = 0;
  JobEnd end = JobEnd::kCompleted;
  bool scanning = true;
  while (scanning) {
    // A stop is honoured between blocks, and never between the two bytes of one extension.
    if (settings_.stopRequested.load() && !scanner.InsideExtension()) {
      end = JobEnd::kStopped;
      break;
    }
    SourceBlock block;
    const ChannelStatus status = channel.NextBlock(block);
    if (status != ChannelStatus::kBlock) {
      end = status == ChannelStatus::kEndOfInput   ? JobEnd::kCompleted
            : status == ChannelStatus::kReadFailed ? JobEnd::kReadFailed
                                                   : JobEnd::kWriteFailed;
      break;
    }
    std::size_t pos = 0;
    while (scanning && pos < block.size) {
      std::size_t count = 0;
      std::size_t next = pos;
      auto scanPart = [&] {
        next = scanner.Scan(block.data, block.size, pos, block.offset, actions.data(),
                            actions.size(), count);
      };
      if (block.mapped) {
        if (!RunGuardedAgainstBusError(scanPart)) {
          end = JobEnd::kReadFailed;  // the file shrank, or its storage failed, under the mapping
          scanning = false;
          break;
        }
      } else {
        scanPart();
      }
      consumed = block.offset + next;
      ReportProgressThrough(consumed);
      for (std::size_t i = 0; i < count; ++i) {
        const ScanAction& action = actions[i];
        if (action.kind == ScanAction::kRefuse) {
          end = JobEnd::kProgramStreamRefused;
          scanning = false;
          break;
        }
        channel.PutByte(action.offset, action.value);
        if (action.kind == ScanAction::kReplaceProfile) {
          ++outcome_.extensionsPatched;
        }
      }
      pos = next;
    }
  }
  outcome_.bytesConsumed = consumed;
  // Closing writes out what the destination still lacks; a failure there loses data, which
  // outweighs how the scan ended (except a failed read, which is reported as such).
  if (!channel.Close(consumed) && end != JobEnd::kReadFailed) {
    end = JobEnd::kWriteFailed;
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
    nextProgressAt_ += kProgressInterval;
  }
}

JobOutcome PatchJob::Fail(JobEnd end, const std::string& message) {
  outcome_.end = end;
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
