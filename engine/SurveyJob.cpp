#include "SurveyJob.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "BlockSource.h"
#include "FileAccess.h"
#include "StreamPass.h"
#include "SurveyWork.h"

namespace stavrin {

namespace {

// Keeps the first bytes of the stream while handing each piece on to the work.
class HeadKeeper final : public StretchWork {
 public:
  HeadKeeper(std::unique_ptr<StretchWork> work, std::vector<std::uint8_t>& head, std::size_t limit)
      : work_(std::move(work)), head_(head), limit_(limit) {}

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override {
    if (head_.size() < limit_ && piece.offset + from == head_.size()) {
      const std::size_t count = std::min(limit_ - head_.size(), to - from);
      head_.insert(head_.end(), piece.data + from, piece.data + from + count);
    }
    return work_->Take(piece, from, to);
  }
  bool AtSafePoint() const override { return work_->AtSafePoint(); }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override {
    work_->Finish(ending, readFollowing);
  }

 private:
  std::unique_ptr<StretchWork> work_;
  std::vector<std::uint8_t>& head_;
  std::size_t limit_;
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

  PassSettings pass;
  pass.pieceBytes = settings.pieceBytes;
  pass.stretchBytes = settings.stretchBytes;
  pass.workers = settings.workers;
  pass.stop = settings.stop;

  std::size_t count = 0;
#ifndef _WIN32
  if (status->kind == FileKind::kRegular && status->size > 0) {
    count = StretchCount(static_cast<std::uint64_t>(status->size), pass);
  }
#endif
  PassOutcome result;
  std::vector<std::unique_ptr<StretchSurvey>> parts;
  std::vector<std::unique_ptr<StretchWork>> works;
  // The first stretch also keeps the head of the stream.
  std::vector<SurveyWork*> surveys;
  const auto makeWork = [&](std::size_t index,
                            StretchSurvey& part) -> std::unique_ptr<StretchWork> {
    auto work = std::make_unique<SurveyWork>(part);
    surveys.push_back(work.get());
    if (index > 0) {
      return work;
    }
    return std::make_unique<HeadKeeper>(std::move(work), outcome.head, settings.headBytes);
  };
  if (count > 0) {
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
    const std::unique_ptr<BlockSource> blocks = MakeSequentialSource(file, settings.pieceBytes);
    const std::unique_ptr<StretchWork> work = makeWork(0, survey);
    result = RunPassInOrder(*blocks, *work, pass);
    surveys[0]->Settle(result.consumedEnd);
  }
  outcome.end = EndOfPass(result.end);
  outcome.systemError = result.error;
  outcome.size = result.consumedEnd;
  if (result.end == PassEnd::kRefused) {
    outcome.refusedAt = result.consumedEnd - 1;
  }
  return outcome;
}

}  // namespace stavrin
