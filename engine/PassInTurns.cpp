// A pass in order whose reading is shared out. A container must be demultiplexed in order, one
// piece after the other, but the system's copy of the file into memory, the search for start
// codes and (copy mode) the write of each piece need no order: each worker reads a piece of its
// own, so the bytes are in its cache when its turn comes, and the turns follow the pieces.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "PatchWriter.h"
#include "StartCodeIndex.h"
#include "StreamPass.h"

namespace stavrin {

namespace {

// A worker waits for its turn spinning this long before it sleeps: longer than a turn takes
// (tens of microseconds for a piece in the cache), short beside the read of a piece from a disk.
constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class TurnPass {
 public:
  TurnPass(RandomAccess& stream, StretchWork& work, const PassSettings& settings,
           CopyWriter* writer)
      : stream_(stream),
        work_(work),
        settings_(settings),
        writer_(writer),
        pieceBytes_(settings.pieceBytes != 0 ? settings.pieceBytes : kDefaultPieceBytes) {}

  PassOutcome Run() {
    const unsigned workers = PassWorkers(settings_);
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) {
      try {
        helpers.emplace_back([this] { Work(false); });
      } catch (const std::system_error&) {  // no more threads: fewer workers take the turns
        break;
      }
    }
    Work(true);  // the calling thread is a worker too, and the one that reports progress
    for (std::thread& helper : helpers) {
      helper.join();
    }
    PassOutcome outcome;
    outcome.consumedEnd = position_;
    outcome.end = end_;
    outcome.error = error_;
    if (writeFailed_ && outcome.end == PassEnd::kEndOfInput) {
      outcome.end = PassEnd::kWriteFailed;
    }
    return outcome;
  }

 private:
  void Work(bool reports) {
    PositionedSource source(stream_, pieceBytes_);
    StartCodeIndex index;
    std::uint64_t reported = 0;
    for (;;) {
      const std::uint64_t turn = nextPiece_.fetch_add(1, std::memory_order_relaxed);
      if (over_.load(std::memory_order_acquire)) {
        return;
      }
      // Outside the turn: read and index.
      Piece piece;
      source.Restart(turn * pieceBytes_);
      ReadStatus status = source.Next(piece);
      if (status == ReadStatus::kPiece) {
        index.Index(piece.bytes());
        piece.index = &index;
      }
      if (!AwaitTurn(turn)) {
        return;
      }
      const bool ends = TakeTurn(source, index, piece, status);
      const std::uint64_t consumed = position_;  // still this worker's: the turn is not passed on
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ends) {
          over_.store(true, std::memory_order_release);
        }
        turn_.store(turn + 1, std::memory_order_release);
      }
      turnChanged_.notify_all();
      if (ends) {
        return;
      }
      // Outside the turn again: the piece, its replacements made, goes to the destination.
      if (writer_ != nullptr && !writer_->Write(piece.bytes(), piece.offset)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        writeFailed_ = true;
        over_.store(true, std::memory_order_release);
        turnChanged_.notify_all();
        return;
      }
      if (reports && settings_.progress && consumed > reported) {
        reported = consumed;
        settings_.progress(consumed);
      }
    }
  }

  // Waits until `turn` is the turn; false when the pass ended first. A turn is short (the
  // demultiplexing of one piece), so the wait spins a while before it sleeps: waking a thread
  // costs about as much as the turn it waits for, and a wake-up lies on the path of every turn.
  bool AwaitTurn(std::uint64_t turn) {
    const auto ready = [&] {
      return turn_.load(std::memory_order_acquire) == turn || over_.load(std::memory_order_acquire);
    };
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spin = 1; !ready(); ++spin) {
      Relax();
      if (spin % 32 == 0 && std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
    if (!ready()) {
      std::unique_lock<std::mutex> lock(mutex_);
      turnChanged_.wait(lock, ready);
    }
    return !over_.load(std::memory_order_acquire);
  }

  // The work takes the piece, in its turn; true when the pass ends here.
  bool TakeTurn(PositionedSource& source, StartCodeIndex& index, Piece& piece, ReadStatus& status) {
    if (status == ReadStatus::kPiece && piece.offset != position_) {
      // The piece before came back short, yet the file goes on: it grew meanwhile. Read on from
      // where the work stands, as a pass in order would.
      source.Restart(position_);
      status = source.Next(piece);
      if (status == ReadStatus::kPiece) {
        index.Index(piece.bytes());
        piece.index = &index;
      }
    }
    const auto endEarly = [&](PassEnd why, int error) {
      end_ = why;
      error_ = error;
      work_.Finish(StretchEnding::kEarly, {});
      return true;
    };
    if (settings_.stop != nullptr && settings_.stop->load(std::memory_order_relaxed) &&
        work_.AtSafePoint()) {
      return endEarly(PassEnd::kStopped, 0);
    }
    if (status == ReadStatus::kFailed) {
      return endEarly(PassEnd::kReadFailed, source.LastError());
    }
    if (status == ReadStatus::kEnd) {
      work_.Finish(StretchEnding::kStreamEnd, {});
      return true;
    }
    const StretchWork::Taken taken = work_.Take(piece, 0, piece.size);
    position_ = piece.offset + taken.upTo;
    if (taken.end != PassEnd::kEndOfInput) {
      return endEarly(taken.end, 0);
    }
    return false;
  }

  RandomAccess& stream_;
  StretchWork& work_;
  const PassSettings& settings_;
  CopyWriter* writer_;
  std::size_t pieceBytes_;

  std::atomic<std::uint64_t> nextPiece_{0};  // the next piece a worker takes
  std::atomic<bool> over_{false};            // no more turns: the pass has ended
  std::mutex mutex_;
  std::condition_variable turnChanged_;
  std::atomic<std::uint64_t> turn_{0};  // the piece whose turn it is; changed under mutex_
  bool writeFailed_ = false;            // guarded by mutex_

  // Touched in turns only, each turn handing them on to the next through mutex_.
  std::uint64_t position_ = 0;  // the bytes before it are taken
  PassEnd end_ = PassEnd::kEndOfInput;
  int error_ = 0;
};

}  // namespace

PassOutcome RunPassInTurns(RandomAccess& stream, StretchWork& work, const PassSettings& settings,
                           CopyWriter* writer) {
  return TurnPass(stream, work, settings, writer).Run();
}

}  // namespace stavrin
