#include "SurveyJob.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "BlockSource.h"
#include "FileAccess.h"
#include "StreamPass.h"
#include "SurveyWork.h"
#include "container/ContainerSurveyWork.h"

namespace stavrin {

namespace {

// Keeps the first bytes of the stream while handing each piece on to the work, and ends the
// pass once `readLimit` bytes are read (0: never).
class HeadKeeper final : public StretchWork {
 public:
  HeadKeeper(std::unique_ptr<StretchWork> work, std::vector<std::uint8_t>& head, std::size_t limit,
             std::uint64_t readLimit)
      : work_(std::move(work)), head_(head), limit_(limit), readLimit_(readLimit) {}

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override {
    if (head_.size() < limit_ && piece.offset + from == head_.size()) {
      const std::size_t count = std::min(limit_ - head_.size(), to - from);
      head_.insert(head_.end(), piece.data + from, piece.data + from + count);
    }
    Taken taken = work_->Take(piece, from, to);
    if (taken.end == PassEnd::kEndOfInput && readLimit_ != 0 &&
        piece.offset + taken.upTo >= readLimit_) {
      limitReached_ = true;
      taken.end = PassEnd::kStopped;
    }
    return taken;
  }
  bool limitReached() const { return limitReached_; }
  bool AtSafePoint() const override { return work_->AtSafePoint(); }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override {
    work_->Finish(ending, readFollowing);
  }

 private:
  std::unique_ptr<StretchWork> work_;
  std::vector<std::uint8_t>& head_;
  std::size_t limit_;
  std::uint64_t readLimit_;
  bool limitReached_ = false;
};

SurveyOutcome::End EndOfPass(PassEnd end) {
  switch (end) {
    case PassEnd::kEndOfInput:
      return SurveyOutcome::End::kCompleted;
    case PassEnd::kRefused:
      return SurveyOutcome::End::kRefused;
    case PassEnd::kStopped:
      return SurveyOutcome::End::kStopped;
    case PassEnd::kReadFailed:
    case PassEnd::kWriteFailed:
      break;
  }
  return SurveyOutcome::End::kReadFailed;
}

}  // namespace

SurveyOutcome SurveyFile(const std::string& path, StretchSurvey& survey,
                         const SurveySettings& settings) {
  SurveyOutcome outcome;
  File file = File::Open(path, File::Mode::kRead);
  const std::optional<FileStatus> status =
      file.IsOpen() ? file.Status() : std::optional<FileStatus>();
  if (!file.IsOpen() || !status || status->kind == FileKind::kDirectory) {
    outcome.end = SurveyOutcome::End::kOpenFailed;
    outcome.systemError = !file.IsOpen() ? file.LastError() : EISDIR;
    return outcome;
  }

  std::vector<std::uint8_t> headRead;
  if (settings.containers != ContainerHandling::kElementaryOnly) {
    std::vector<std::uint8_t> head(kFormatHeadBytes);
    const bool positioned = status->kind == FileKind::kRegular;
    if (!ReadHead(file, positioned, head)) {
      outcome.end = SurveyOutcome::End::kReadFailed;
      outcome.systemError = file.LastError();
      return outcome;
    }
    if (!positioned) {
      headRead = head;  // a pipe cannot be read twice: the pass starts with these
    }
    const FormatGuess guess = ChooseFormat(settings.containers, head);
    outcome.format = guess.format;
    outcome.foreign = guess.foreign;
    if (!guess.refusal.empty()) {
      outcome.end = SurveyOutcome::End::kRefused;
      outcome.refusal = guess.refusal;
      outcome.head = head;
      // Refused from its first bytes: a file's size is known without reading the rest.
      outcome.size =
          positioned && status->size > 0 ? static_cast<std::uint64_t>(status->size) : head.size();
      return outcome;
    }
  }
  PassSettings pass;
  pass.pieceBytes = settings.pieceBytes;
  pass.stretchBytes = settings.stretchBytes;
  pass.workers = settings.workers;
  pass.stop = settings.stop;

  std::size_t count = 0;
  const bool shared = ReadsShared(*status, settings.workers) && settings.readLimit == 0;
  if (shared && status->size > 0) {
    count = StretchCount(static_cast<std::uint64_t>(status->size), pass);
  }
  PassOutcome result;
  std::vector<std::unique_ptr<StretchSurvey>> parts;
  std::vector<std::unique_ptr<StretchWork>> works;
  // The first stretch also keeps the head of the stream.
  std::vector<SurveyWork*> surveys;
  HeadKeeper* keeper = nullptr;
  const auto makeWork = [&](std::size_t index,
                            StretchSurvey& part) -> std::unique_ptr<StretchWork> {
    auto work = std::make_unique<SurveyWork>(part);
    surveys.push_back(work.get());
    if (index > 0) {
      return work;
    }
    auto kept = std::make_unique<HeadKeeper>(std::move(work), outcome.head, settings.headBytes,
                                             settings.readLimit);
    keeper = kept.get();
    return kept;
  };
  if (outcome.format != ContainerFormat::kElementary) {
    auto work = std::make_unique<ContainerSurveyWork>(
        MakeDemux(outcome.format, settings.onlyStream), settings.videoSightings);
    ContainerSurveyWork& container = *work;
    HeadKeeper kept(std::move(work), outcome.head, settings.headBytes, settings.readLimit);
    // Demultiplexed in order; a whole regular file is read by several workers in turns.
    if (shared) {
      FileAccessAt access(file);
      result = RunPassInTurns(access, kept, pass);
    } else {
      const std::unique_ptr<BlockSource> blocks =
          MakeSequentialSource(file, settings.pieceBytes, std::move(headRead));
      result = RunPassInOrder(*blocks, kept, pass);
    }
    if (kept.limitReached()) {
      result.end = PassEnd::kEndOfInput;
    }
    outcome.container = container.summary();
    outcome.videoSurveys = container.TakeSurveys();
    if (container.failure()) {
      outcome.refusal = *container.failure();
    }
  } else if (count > 0) {
    for (std::size_t i = 0; i < count; ++i) {
      parts.push_back(survey.MakeEmpty());
      works.push_back(makeWork(i, *parts.back()));
    }
    FileAccessAt access(file);
    result = RunPassSideBySide(access, works, pass);
    for (std::size_t i = 0; i < result.stretchesUsed; ++i) {
      surveys[i]->Settle(result.consumedEnd);
      survey.Append(*parts[i]);
    }
  } else {
    const std::unique_ptr<BlockSource> blocks =
        MakeSequentialSource(file, settings.pieceBytes, std::move(headRead));
    works.push_back(makeWork(0, survey));  // kept: `keeper` is asked about it below
    result = RunPassInOrder(*blocks, *works.back(), pass);
    surveys[0]->Settle(result.consumedEnd);
  }
  if (keeper != nullptr && keeper->limitReached()) {
    result.end = PassEnd::kEndOfInput;
  }
  outcome.end = EndOfPass(result.end);
  outcome.systemError = result.error;
  outcome.size = result.consumedEnd;
  if (status->kind == FileKind::kRegular && status->size > 0 &&
      static_cast<std::uint64_t>(status->size) > outcome.size && result.end == PassEnd::kRefused) {
    outcome.size = static_cast<std::uint64_t>(status->size);  // the rest was not read, but is there
  }
  if (result.end == PassEnd::kRefused && outcome.refusal.empty()) {
    outcome.refusedAt = result.consumedEnd >= 4 ? result.consumedEnd - 4 : 0;  // its first byte
  }
  if (outcome.end == SurveyOutcome::End::kCompleted && settings.readLimit == 0 &&
      status->kind == FileKind::kRegular && status->size > 0 &&
      static_cast<std::uint64_t>(status->size) > outcome.size) {
    // Cut short while it was read: the figures would be those of a part of the file, as a patch
    // that meets a shorter source has not read it either.
    outcome.end = SurveyOutcome::End::kReadFailed;
    outcome.cutShortFrom = static_cast<std::uint64_t>(status->size);
  }
  return outcome;
}

}  // namespace stavrin
