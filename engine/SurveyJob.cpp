#include "SurveyJob.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "container/MakeDemux.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"
#include "pass/Pass.h"
#include "pass/SurveyWork.h"

namespace stavrin {

namespace {

// Keeps the first bytes of the stream while handing each piece on to the work, and ends the
// pass once `readLimit` bytes are read (0: never).
class HeadKeeper final : public PassWork {
 public:
  HeadKeeper(PassWork& work, std::vector<std::uint8_t>& head, std::size_t limit,
             std::uint64_t readLimit)
      : work_(work), head_(head), limit_(limit), readLimit_(readLimit) {}

  Taken Take(Piece& piece) override {
    if (head_.size() < limit_ && piece.offset == head_.size()) {
      const std::size_t count = std::min(limit_ - head_.size(), piece.size);
      head_.insert(head_.end(), piece.data, piece.data + count);
    }
    Taken taken = work_.Take(piece);
    if (taken.end == PassEnd::kEndOfInput && readLimit_ != 0 &&
        piece.offset + taken.upTo >= readLimit_) {
      taken.end = PassEnd::kReadLimit;
    }
    return taken;
  }
  bool AtSafePoint() const override { return work_.AtSafePoint(); }
  void Finish(bool streamEnded) override { work_.Finish(streamEnded); }

 private:
  PassWork& work_;
  std::vector<std::uint8_t>& head_;
  std::size_t limit_;
  std::uint64_t readLimit_;
};

SurveyOutcome::End EndOfPass(PassEnd end) {
  switch (end) {
    case PassEnd::kEndOfInput:
    case PassEnd::kReadLimit:  // reaching it is no stop: the survey completes there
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

SurveyOutcome SurveyFile(const std::string& path, SightingSink& survey,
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
  std::uint64_t firstPacket = 0;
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
    firstPacket = guess.firstPacket;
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
  // A survey of the first headers reads in order, and no further than it needs.
  pass.workers = settings.readLimit == 0 ? settings.workers : 1;
  pass.stop = settings.stop;

  // An elementary stream's sightings go to the survey passed in; a container's to each video
  // stream's own, and to `videoSightings`.
  const bool elementary = outcome.format == ContainerFormat::kElementary;
  PositionedRead read;
  if (status->kind == FileKind::kRegular) {
    read = [&file](std::uint64_t at, void* buffer, std::size_t size) {
      return file.ReadAt(at, buffer, size);
    };
  }
  SurveyWork work(MakeDemux(outcome.format, settings.onlyStream, read, firstPacket),
                  elementary ? &survey : settings.videoSightings, !elementary);
  HeadKeeper kept(work, outcome.head, settings.headBytes, settings.readLimit);
  PassSource source(file, *status, std::move(headRead));
  const PassOutcome result = RunPass(source, kept, pass);
  if (!elementary) {
    outcome.container = work.summary();
    outcome.videoSurveys = work.TakeSurveys();
    outcome.videoCopies = work.TakeCopies();
  }
  if (work.failure()) {
    outcome.refusal = *work.failure();
  }
  // A container found cut short at its end is refused there.
  outcome.end = EndOfPass(work.failure() && result.end == PassEnd::kEndOfInput ? PassEnd::kRefused
                                                                              : result.end);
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
