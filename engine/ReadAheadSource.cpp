#include "ReadAheadSource.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace stavrin {
namespace {

// Enough to keep the reading thread busy while one piece is worked on, and few enough to stay
// small beside the processor's cache.
constexpr std::size_t kSlots = 4;

class ReadAheadSource final : public BlockSource {
 public:
  ReadAheadSource(RandomAccess& stream, std::uint64_t offset, std::size_t pieceBytes)
      : stream_(stream) {
    for (Slot& slot : slots_) {
      slot.source = std::make_unique<PositionedSource>(stream, pieceBytes);
    }
    reader_ = std::thread([this, offset] { ReadAll(offset); });
  }

  ~ReadAheadSource() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  ReadStatus Next(Piece& piece) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0 && lastStatus_ == ReadStatus::kPiece) {
      slots_[(taken_ - 1) % kSlots].full = false;  // the caller is done with the last piece
      changed_.notify_all();
    }
    if (lastStatus_ != ReadStatus::kPiece) {
      return lastStatus_;  // the end, or a failure, stays
    }
    Slot& slot = slots_[taken_ % kSlots];
    changed_.wait(lock, [&] { return slot.full; });
    ++taken_;
    lastStatus_ = slot.status;
    piece = slot.piece;
    return lastStatus_;
  }

  int LastError() const override { return stream_.LastError(); }

 private:
  struct Slot {
    std::unique_ptr<PositionedSource> source;
    Piece piece;
    ReadStatus status = ReadStatus::kPiece;
    bool full = false;  // holds a piece (or the end) the caller has not given back
  };

  void ReadAll(std::uint64_t offset) {
    for (std::size_t index = 0;; ++index) {
      Slot& slot = slots_[index % kSlots];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !slot.full || closing_; });
        if (closing_) {
          return;
        }
      }
      // The slot is the reader's alone until it is marked full.
      slot.source->Restart(offset);
      const ReadStatus status = slot.source->Next(slot.piece);
      offset += status == ReadStatus::kPiece ? slot.piece.size : 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.status = status;
        slot.full = true;
      }
      changed_.notify_all();
      if (status != ReadStatus::kPiece) {
        return;
      }
    }
  }

  RandomAccess& stream_;
  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  std::size_t taken_ = 0;  // pieces handed to the caller
  ReadStatus lastStatus_ = ReadStatus::kPiece;
  std::thread reader_;  // last: it starts once everything above is ready
};

}  // namespace

std::unique_ptr<BlockSource> MakeReadAheadSource(RandomAccess& stream, std::uint64_t offset,
                                                 std::size_t pieceBytes) {
  return std::make_unique<ReadAheadSource>(stream, offset, pieceBytes);
}

}  // namespace stavrin
