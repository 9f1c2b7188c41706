/*
 * Runs one pass, either in turns over shared positioned access or in order from a block source.
 * RunPass() asks PassSource::Shared() first and falls back to InOrder() when it returns null.
 * Turns applies the same rules for a stop, a failed read and the end of the stream to both ways of
 * reading.
 */
#include "Pass.h"

#include <algorithm>
#include <thread>

#include "PatchSink.h"

namespace stavrin {

namespace {

// Caps the worker count, whatever the settings ask or however many processors there are.
constexpr unsigned kMostWorkers = 8;

PassOutcome RunInOrder(BlockSource& source, PassWork& work, const PassSettings& settings) {
  pass_detail::Turns turns(work, settings);
  pass_detail::Progress progress(settings);
  for (;;) {
    Piece piece;
    const ReadStatus status = source.Next(piece);
    const bool ends =
        turns.Take(piece, status, status == ReadStatus::kFailed ? source.LastError() : 0);
    // Only the prefix the work took is written, even when the turn ended the pass, so a copy holds
    // what was handled.
    if (settings.pieces != nullptr && turns.lastTaken() > 0 &&
        !settings.pieces->Write(piece.bytes().first(turns.lastTaken()), piece.offset)) {
      turns.WriteFailed(piece.offset);
      // A turn that ended the pass has already called Finish(), and it must not be called twice.
      if (!ends) {
        work.Finish(false);
      }
      break;
    }
    if (ends) {
      break;
    }
    progress.Report(turns.position());
  }
  return turns.Outcome();
}

}  // namespace

namespace pass_detail {

bool Turns::EndEarly(PassEnd why, int error) {
  end_ = why;
  error_ = error;
  work_.Finish(false);
  return true;
}

bool Turns::Take(Piece& piece, ReadStatus status, int error) {
  lastTaken_ = 0;
  // A stop is honoured only at a safe point; otherwise it waits for the next piece.
  if (settings_.stop != nullptr && settings_.stop->load(std::memory_order_relaxed) &&
      work_.AtSafePoint()) {
    return EndEarly(PassEnd::kStopped, 0);
  }
  if (status == ReadStatus::kFailed) {
    return EndEarly(PassEnd::kReadFailed, error);
  }
  if (status == ReadStatus::kEnd) {
    // At the end, Finish(true) settles the ending: kEndOfInput, kRefused or kWriteFailed.
    end_ = work_.Finish(true);
    return true;
  }
  const PassWork::Taken taken = work_.Take(piece);
  // A piece at offset 1048576 taken up to 4096 leaves position_ at 1052672.
  position_ = piece.offset + taken.upTo;
  lastTaken_ = taken.upTo;
  if (taken.end != PassEnd::kEndOfInput) {
    return EndEarly(taken.end, 0);
  }
  return false;
}

PassOutcome Turns::Outcome() const {
  PassOutcome outcome;
  // A failed write caps the handled prefix: position 3145728 with a write failing at 2097152 gives
  // 2097152.
  outcome.consumedEnd = std::min(position_, failedAt_);
  outcome.end = end_;
  outcome.error = error_;
  // A write failure replaces only a clean end; a refusal, stop or failed read keeps its own
  // reason.
  if (writeFailed_ && outcome.end == PassEnd::kEndOfInput) {
    outcome.end = PassEnd::kWriteFailed;
  }
  return outcome;
}

}  // namespace pass_detail

PassSource::PassSource(File& file, const FileStatus& status, std::vector<std::uint8_t> alreadyRead)
    : file_(&file), status_(status), alreadyRead_(std::move(alreadyRead)) {}

PassSource::PassSource(std::span<const std::uint8_t> bytes)
    : owned_(std::make_unique<MemoryAccessAt>(bytes)) {
  access_ = owned_.get();
}

PassSource::~PassSource() = default;

RandomAccess* PassSource::Shared(unsigned workers) {
  if (access_ != nullptr) {
    return workers != 1 ? access_ : nullptr;
  }
  // Bytes already read must come before the rest of the file, which only the in-order source
  // arranges.
  if (!ReadsShared(status_, workers) || !alreadyRead_.empty()) {
    return nullptr;
  }
  // Made once and kept in owned_, so later calls return the same access.
  if (!owned_) {
    owned_ = std::make_unique<FileAccessAt>(*file_);
  }
  return owned_.get();
}

std::unique_ptr<BlockSource> PassSource::InOrder(std::size_t pieceBytes) {
  if (access_ != nullptr) {
    return std::make_unique<PositionedSource>(*access_, pieceBytes);
  }
  return MakeSequentialSource(*file_, pieceBytes, std::move(alreadyRead_));
}

unsigned PassWorkers(const PassSettings& settings) {
  // With workers 0 and hardware_concurrency() reporting 16, this gives 16, capped to 8; when it
  // reports 0, it gives 1.
  const unsigned wanted =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  return std::min(wanted, kMostWorkers);
}

PassOutcome RunPass(PassSource& source, PassWork& work, const PassSettings& settings) {
  if (RandomAccess* shared = source.Shared(settings.workers)) {
    return pass_detail::RunInTurns(*shared, work, settings);
  }
  const std::unique_ptr<BlockSource> blocks = source.InOrder(settings.pieceBytes);
  return RunInOrder(*blocks, work, settings);
}

}  // namespace stavrin
