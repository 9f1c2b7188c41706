// A pass in turns must show its work exactly what a pass in order shows it: every piece, in
// order, without a gap, however many workers read and whichever of them hands a piece on; end
// where a read failed, a stop came at a safe point or the work ended it; and write each piece
// it was given once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "io/BlockSource.h"
#include "pass/Pass.h"
#include "pass/PatchSink.h"
#include "scan/StartCodeIndex.h"
#include "scan/StartCodeSearch.h"

namespace stavrin {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng() % 4);  // zeros and ones: start-code prefixes to index
  }
  return bytes;
}

// Gathers what it is given, checks each piece's index against a search of its own, and can end
// the pass or hold off a stop.
class RecordingWork final : public PassWork {
 public:
  Taken Take(Piece& piece) override {
    const std::size_t from = 0;
    const std::size_t to = piece.size;
    if (piece.offset + from != seen.size()) {
      faults.push_back("a piece at " + std::to_string(piece.offset + from) + " after " +
                       std::to_string(seen.size()) + " bytes");
    }
    seen.insert(seen.end(), piece.data + from, piece.data + to);
    if (piece.index != nullptr) {
      for (std::size_t at = from + 2; at < to;) {
        const std::size_t want = FindStartCodePrefixScalar(piece.data, at, to);
        if (piece.index->Find(piece.data, at, to) != want) {
          faults.push_back("the index is wrong at " + std::to_string(piece.offset + at));
        }
        at = want + 1;
      }
    }
    ++pieces;
    if (stop != nullptr && pieces == stopAfter) {
      stop->store(true);
    }
    if (pieces == refuseAt) {
      return {to, PassEnd::kRefused};
    }
    return {to, PassEnd::kEndOfInput};
  }
  bool AtSafePoint() const override { return pieces != unsafeAt; }
  PassEnd Finish(bool streamEnded) override {
    endings.push_back(streamEnded);
    return PassEnd::kEndOfInput;
  }

  std::vector<std::uint8_t> seen;
  std::vector<std::string> faults;
  std::vector<bool> endings;  // true: at the end of the stream
  std::size_t pieces = 0;
  std::size_t refuseAt = 0;  // 0: never
  std::size_t unsafeAt = 0;  // after this many pieces, no stop may fall
  std::atomic<bool>* stop = nullptr;
  std::size_t stopAfter = 0;
};

// Counts how often each byte is written.
class CountingWriter final : public CopyWriter {
 public:
  explicit CountingWriter(std::size_t size) : bytes(size), times(size) {}
  bool Write(std::span<const std::uint8_t> data, std::uint64_t offset) override {
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < data.size(); ++i) {
      bytes.at(offset + i) = data[i];
      ++times.at(offset + i);
    }
    return true;
  }
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::vector<int> times;
};

// A pass in turns over `access`, writing the pieces to `writer` when given.
PassOutcome InTurns(RandomAccess& access, PassWork& work, PassSettings settings,
                    CopyWriter* writer = nullptr) {
  settings.pieces = writer;
  PassSource source(access);
  return RunPass(source, work, settings);
}

// Fails every read that reaches `failAt`, as a disk with a bad sector would.
class FailingAccess final : public RandomAccess {
 public:
  FailingAccess(std::span<const std::uint8_t> bytes, std::uint64_t failAt)
      : memory_(bytes), failAt_(failAt) {}
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return offset + size > failAt_ ? -1 : memory_.ReadAt(offset, buffer, size);
  }
  int LastError() const override { return EIO; }

 private:
  MemoryAccessAt memory_;
  std::uint64_t failAt_;
};

// A file being written as it is read: it ends at `firstEnd` until a read has found that end,
// and holds all of `bytes` after that.
class GrowingAccess final : public RandomAccess {
 public:
  GrowingAccess(std::span<const std::uint8_t> bytes, std::uint64_t firstEnd)
      : bytes_(bytes), firstEnd_(firstEnd) {}
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (grown_) {
      return MemoryAccessAt(bytes_).ReadAt(offset, buffer, size);
    }
    grown_ = offset >= firstEnd_;
    return MemoryAccessAt(bytes_.first(firstEnd_)).ReadAt(offset, buffer, size);
  }
  int LastError() const override { return 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t firstEnd_;
  std::mutex mutex_;
  bool grown_ = false;
};

struct TurnCase {
  std::size_t size;
  std::size_t pieceBytes;
  unsigned workers;
};

TEST(PassInTurnsTest, TheWorkTakesEveryPieceInOrderAndEachIsWrittenOnce) {
  const TurnCase cases[] = {
      {0, 64, 2},    {1, 64, 2},        {64, 64, 3},       {65, 64, 3},        {10000, 1, 2},
      {10000, 7, 4}, {100000, 4096, 2}, {100000, 4096, 8}, {300000, 65536, 3},
  };
  for (const TurnCase& c : cases) {
    for (const bool copy : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.size << " bytes, pieces of " << c.pieceBytes << ", " << c.workers
                   << " workers, " << (copy ? "written" : "not written"));
      const std::vector<std::uint8_t> bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
      MemoryAccessAt access(bytes);
      RecordingWork work;
      CountingWriter writer(c.size);
      PassSettings settings;
      settings.pieceBytes = c.pieceBytes;
      settings.workers = c.workers;
      std::vector<std::uint64_t> progress;
      settings.progress = [&](std::uint64_t consumed) { progress.push_back(consumed); };
      const PassOutcome outcome = InTurns(access, work, settings, copy ? &writer : nullptr);
      EXPECT_EQ(outcome.end, PassEnd::kEndOfInput);
      EXPECT_EQ(outcome.consumedEnd, c.size);
      EXPECT_EQ(work.faults, std::vector<std::string>{});
      EXPECT_EQ(work.seen, bytes);
      EXPECT_EQ(work.endings, std::vector<bool>{true});
      if (copy) {
        EXPECT_EQ(writer.bytes, bytes);
        EXPECT_EQ(std::count(writer.times.begin(), writer.times.end(), 1),
                  static_cast<std::ptrdiff_t>(c.size));
      }
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_EQ(progress.empty() ? 0 : progress.back(), c.size);  // the end is reported too
    }
  }
}

TEST(PassInTurnsTest, TheEndComesWhereAPassInOrderEnds) {
  const std::vector<std::uint8_t> bytes = RandomBytes(50000, 1);
  for (const unsigned workers : {2u, 5u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    PassSettings settings;
    settings.pieceBytes = 4096;
    settings.workers = workers;
    {  // a read fails: the pieces before it are taken, none after
      FailingAccess access(bytes, 20000);
      RecordingWork work;
      const PassOutcome outcome = InTurns(access, work, settings);
      FailingAccess inOrderAccess(bytes, 20000);
      PassSource inOrder(inOrderAccess);
      RecordingWork inOrderWork;
      PassSettings oneWorker;
      oneWorker.pieceBytes = 4096;
      const PassOutcome expected = RunPass(inOrder, inOrderWork, oneWorker);
      EXPECT_EQ(outcome.end, PassEnd::kReadFailed);
      EXPECT_EQ(outcome.error, EIO);
      EXPECT_EQ(outcome.consumedEnd, expected.consumedEnd);
      EXPECT_EQ(work.seen, inOrderWork.seen);
      EXPECT_EQ(work.endings, std::vector<bool>{false});
    }
    {  // the work ends the pass: that piece is written as far as the work took it, none after
      MemoryAccessAt access(bytes);
      RecordingWork work;
      work.refuseAt = 3;
      CountingWriter writer(bytes.size());
      const PassOutcome outcome = InTurns(access, work, settings, &writer);
      EXPECT_EQ(outcome.end, PassEnd::kRefused);
      EXPECT_EQ(outcome.consumedEnd, 3u * 4096);
      EXPECT_EQ(work.pieces, 3u);
      EXPECT_EQ(std::count(writer.times.begin(), writer.times.end(), 1), 3 * 4096);
    }
    {  // a stop is honoured at the next safe point, not between the bytes of an extension
      MemoryAccessAt access(bytes);
      std::atomic<bool> stop{false};
      RecordingWork work;
      work.stop = &stop;
      work.stopAfter = 2;
      work.unsafeAt = 2;
      settings.stop = &stop;
      const PassOutcome outcome = InTurns(access, work, settings);
      settings.stop = nullptr;
      EXPECT_EQ(outcome.end, PassEnd::kStopped);
      EXPECT_EQ(work.pieces, 3u);
      EXPECT_EQ(outcome.consumedEnd, 3u * 4096);
    }
  }
}

TEST(PassInTurnsTest, AFileThatGrowsIsReadOnWithoutAGap) {
  const std::vector<std::uint8_t> bytes = RandomBytes(40000, 3);
  GrowingAccess access(bytes, 10000);
  RecordingWork work;
  PassSettings settings;
  settings.pieceBytes = 4096;
  settings.workers = 3;
  const PassOutcome outcome = InTurns(access, work, settings);
  EXPECT_EQ(work.faults, std::vector<std::string>{});
  // Where it ends depends on when each worker read; what it took is the file's start.
  EXPECT_EQ(outcome.end, PassEnd::kEndOfInput);
  ASSERT_GE(work.seen.size(), 10000u);
  EXPECT_TRUE(std::equal(work.seen.begin(), work.seen.end(), bytes.begin()));
  EXPECT_EQ(outcome.consumedEnd, work.seen.size());
}

}  // namespace
}  // namespace stavrin
