#include "SurveyJob.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "container/MakeDemux.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"
#include "pass/OpenedSource.h"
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
  PassEnd Finish(bool streamEnded) override { return work_.Finish(streamEnded); }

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
  OpenedSource source(path, File::Mode::kRead);
  if (source.problem() != OpenedSource::Problem::kNone) {
    outcome.end = SurveyOutcome::End::kOpenFailed;
    outcome.systemError = source.error();
    return outcome;
  }
  const FileStatus& status = source.status();
  if (!source.Judge(settings.containers)) {
    outcome.end = SurveyOutcome::End::kReadFailed;
    outcome.systemError = source.error();
    return outcome;
  }
  const FormatGuess& guess = source.guess();
  outcome.format = guess.format;
  outcome.bareCodec = guess.bareCodec;
  outcome.foreign = guess.foreign;
  if (!guess.refusal.empty()) {
    outcome.end = SurveyOutcome::End::kRefused;
    outcome.refusal = guess.refusal;
    outcome.head.assign(source.head().begin(), source.head().end());
    // Refused from its first bytes: a file's size is known without reading the rest.
    outcome.size = source.Positioned() && status.size > 0 ? static_cast<std::uint64_t>(status.size)
                                                          : source.head().size();
    return outcome;
  }
  PassSettings pass;
  pass.pieceBytes = settings.pieceBytes;
  // A survey of the first headers reads in order, and no further than it needs.
  pass.workers = settings.readLimit == 0 ? settings.workers : 1;
  pass.stop = settings.stop;

  // An elementary stream's sightings go to the survey passed in; a container's to each video
  // stream's own, and to `videoSightings`.
  const bool elementary = outcome.format == ContainerFormat::kElementary;
  SurveyWork work(source.MakeReader(settings.onlyStream),
                  elementary ? &survey : settings.videoSightings, !elementary);
  HeadKeeper kept(work, outcome.head, settings.headBytes, settings.readLimit);
  PassSource from = source.PassFrom();
  const PassOutcome result = RunPass(from, kept, pass);
  if (!elementary) {
    outcome.container = work.summary();
    outcome.videoSurveys = work.TakeSurveys();
    outcome.videoCopies = work.TakeCopies();
  }
  if (work.failure()) {
    outcome.refusal = *work.failure();
  }
  outcome.end = EndOfPass(result.end);
  outcome.systemError = result.error;
  outcome.size = result.consumedEnd;
  if (source.Positioned() && status.size > 0 &&
      static_cast<std::uint64_t>(status.size) > outcome.size && result.end == PassEnd::kRefused) {
    outcome.size = static_cast<std::uint64_t>(status.size);  // the rest was not read, but is there
  }
  if (result.end == PassEnd::kRefused && outcome.refusal.empty()) {
    outcome.refusedAt = result.consumedEnd >= 4 ? result.consumedEnd - 4 : 0;  // its first byte
  }
  if (outcome.end == SurveyOutcome::End::kCompleted && settings.readLimit == 0 &&
      source.Positioned() && status.size > 0 &&
      static_cast<std::uint64_t>(status.size) > outcome.size) {
    // Cut short while it was read: the figures would be those of a part of the file, as a patch
    // that meets a shorter source has not read it either.
    outcome.end = SurveyOutcome::End::kReadFailed;
    outcome.cutShortFrom = static_cast<std::uint64_t>(status.size);
  }
  return outcome;
}

}  // namespace stavrin
