// A pass in order whose reading is shared out. A container must be demultiplexed in order, one
// piece after the other, but the system's copy of the file into memory, the search for start
// codes and (copy mode) the write of each piece need no order. The workers share a ring of piece
// buffers: a free worker hands the next piece in order to the work when it is ready and no other
// worker is doing so, and otherwise reads (and indexes) a piece ahead into a free buffer. So the
// one step that must wait for the one before it never waits for a read that another worker could
// have done meanwhile, and a worker that falls behind (the system gave its processor to another
// task) holds up only its own piece. A worker that has just read the next piece takes it at once,
// while its bytes are in its cache.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Pass.h"
#include "PatchSink.h"
#include "scan/StartCodeIndex.h"

namespace stavrin {

namespace {

// A worker with nothing to do spins this long before it sleeps: longer than a piece takes to be
// demultiplexed (tens of microseconds in the cache), short beside a read from a disk.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// Pieces in flight per worker. One: piece n lives in slot n % workers, so a worker mostly reads
// the next piece into the buffer it has just taken or written, still in its own cache; a second
// ring of buffers costs more in copies from the page cache than the reading ahead it buys.
constexpr std::size_t kSlotsPerWorker = 1;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class TurnPass {
 public:
  TurnPass(RandomAccess& stream, PassWork& work, const PassSettings& settings)
      : stream_(stream),
        writer_(settings.pieces),
        pieceBytes_(settings.pieceBytes != 0 ? settings.pieceBytes : kDefaultPieceBytes),
        turns_(work, settings),
        progress_(settings) {}

  PassOutcome Run(const PassSettings& settings) {
    const unsigned workers = PassWorkers(settings);
    slots_ = std::vector<Slot>(workers * kSlotsPerWorker);
    for (Slot& slot : slots_) {
      slot.source = std::make_unique<PositionedSource>(stream_, pieceBytes_);
    }
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) {
      try {
        helpers.emplace_back([this] { Work(false); });
      } catch (const std::system_error&) {  // no more threads: fewer workers share it all
        break;
      }
    }
    Work(true);  // the calling thread is a worker too, and the one that reports progress
    for (std::thread& helper : helpers) {
      helper.join();
    }
    if (writeFailed_) {
      turns_.WriteFailed(failedAt_);
    }
    progress_.Report(turns_.position());  // the pieces the other workers took last
    return turns_.Outcome();
  }

 private:
  struct Slot {
    enum class State : std::uint8_t { kFree, kReading, kReady, kTaking, kWriting };
    State state = State::kFree;
    std::uint64_t number = 0;  // the piece it holds: bytes from number * pieceBytes_ on
    std::unique_ptr<PositionedSource> source;
    StartCodeIndex index;
    Piece piece;
    ReadStatus status = ReadStatus::kEnd;
  };

  void Work(bool reports) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!over_) {
      Slot& next = SlotOf(nextToTake_);
      if (!taking_ && next.state == Slot::State::kReady && next.number == nextToTake_) {
        Take(lock, next, reports);
        continue;
      }
      const std::uint64_t toRead = nextToRead_;
      Slot& free = SlotOf(toRead);
      if (!readsEnded_ && free.state == Slot::State::kFree) {
        Read(lock, free, toRead);
        continue;
      }
      Idle(lock);
    }
  }

  // Reads piece `number` into `slot`, out of order with the others; `lock` is held on entry and
  // on return.
  void Read(std::unique_lock<std::mutex>& lock, Slot& slot, std::uint64_t number) {
    slot.state = Slot::State::kReading;
    slot.number = number;
    ++nextToRead_;
    lock.unlock();
    ReadAt(slot, number * pieceBytes_);
    lock.lock();
    if (slot.status != ReadStatus::kPiece) {
      readsEnded_ = true;  // nothing lies past the end, or past a failure, to read ahead
    }
    slot.state = Slot::State::kReady;
    Changed();
  }

  Slot& SlotOf(std::uint64_t piece) {
    return slots_[static_cast<std::size_t>(piece % slots_.size())];
  }

  // Reads the piece at `offset` into `slot`, and indexes it.
  static void ReadAt(Slot& slot, std::uint64_t offset) {
    slot.source->Restart(offset);
    slot.status = slot.source->Next(slot.piece);
    if (slot.status == ReadStatus::kPiece) {
      slot.index.Index(slot.piece.bytes());
      slot.piece.index = &slot.index;
    }
  }

  // Hands the next piece to the work, then writes what it took; `lock` is held on entry and on
  // return.
  void Take(std::unique_lock<std::mutex>& lock, Slot& slot, bool reports) {
    taking_ = true;
    slot.state = Slot::State::kTaking;
    lock.unlock();
    const bool ends = TakeTurn(slot);
    // Still this worker's: the turn is not passed on.
    const std::uint64_t consumed = turns_.position();
    const std::size_t taken = turns_.lastTaken();
    lock.lock();
    taking_ = false;
    ++nextToTake_;
    if (ends) {
      over_ = true;
    }
    const bool writes = writer_ != nullptr && taken > 0;
    slot.state = writes ? Slot::State::kWriting : Slot::State::kFree;
    Changed();
    if (ends && !writes) {
      return;
    }
    lock.unlock();
    // Out of order again: the piece, its replacements made, goes to the destination.
    const bool written =
        !writes || writer_->Write(slot.piece.bytes().first(taken), slot.piece.offset);
    if (reports && !ends) {
      progress_.Report(consumed);
    }
    lock.lock();
    if (writes) {  // else the slot was freed above, and may be another's by now
      if (!written) {
        writeFailed_ = true;
        failedAt_ = std::min(failedAt_, slot.piece.offset);
      }
      over_ = over_ || !written;
      slot.state = Slot::State::kFree;
      Changed();
    }
  }

  // Nothing to do until another worker changes something: spins a while, then sleeps.
  void Idle(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    bool changed = false;
    for (unsigned spin = 1; !changed; ++spin) {
      Relax();
      changed = changes_.load(std::memory_order_acquire) != seen;
      if (spin % 32 == 0 && std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
    lock.lock();
    if (!changed) {
      somethingChanged_.wait(lock, [&] { return changes_.load() != seen || over_; });
    }
  }

  void Changed() {
    changes_.fetch_add(1, std::memory_order_release);
    somethingChanged_.notify_all();
  }

  // The work takes the slot's piece, in order; true when the pass ends here.
  bool TakeTurn(Slot& slot) {
    if (slot.status == ReadStatus::kPiece && slot.piece.offset != turns_.position()) {
      // The piece before came back short, yet the file goes on: it grew meanwhile. Read on from
      // where the work stands, as a pass in order would.
      ReadAt(slot, turns_.position());
    }
    return turns_.Take(slot.piece, slot.status,
                       slot.status == ReadStatus::kFailed ? slot.source->LastError() : 0);
  }

  RandomAccess& stream_;
  CopyWriter* writer_;
  std::size_t pieceBytes_;

  std::mutex mutex_;
  std::condition_variable somethingChanged_;
  std::atomic<std::uint64_t> changes_{0};  // counts the changes below, for workers that spin
  // Guarded by mutex_; a slot's other members belong to the worker that set its state.
  std::vector<Slot> slots_;       // piece n in slots_[n % size]
  std::uint64_t nextToRead_ = 0;  // the next piece to read
  std::uint64_t nextToTake_ = 0;  // the next piece the work takes
  bool taking_ = false;           // a worker is handing a piece to the work
  bool readsEnded_ = false;       // a read met the end of the file, or failed
  bool over_ = false;             // the pass has ended
  bool writeFailed_ = false;
  std::uint64_t failedAt_ = UINT64_MAX;  // the first piece whose write failed

  // Touched by one taking worker at a time, each handing it on through mutex_.
  pass_detail::Turns turns_;
  pass_detail::Progress progress_;  // the calling thread's
};

}  // namespace

namespace pass_detail {

PassOutcome RunInTurns(RandomAccess& stream, PassWork& work, const PassSettings& settings) {
  return TurnPass(stream, work, settings).Run(settings);
}

}  // namespace pass_detail

}  // namespace stavrin
