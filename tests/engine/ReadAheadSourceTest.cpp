// The read-ahead source must hand out exactly the pieces a positioned source gives, in order,
// pass a failed read on where it happened, and stop cleanly when its reader gives up early.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "BlockSource.h"
#include "ReadAheadSource.h"

namespace stavrin {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

// Fails every read that reaches `failAt`, as a disk with a bad sector would.
class FailingAccess final : public RandomAccess {
 public:
  FailingAccess(std::span<const std::uint8_t> bytes, std::uint64_t failAt)
      : memory_(bytes), failAt_(failAt) {}
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (offset + size > failAt_) {
      return -1;
    }
    return memory_.ReadAt(offset, buffer, size);
  }
  int LastError() const override { return EIO; }

 private:
  MemoryAccessAt memory_;
  std::uint64_t failAt_;
};

struct ReadAheadCase {
  std::size_t size;
  std::size_t pieceBytes;
  std::uint64_t start;
};

TEST(ReadAheadSourceTest, GivesThePiecesOfAPositionedSourceInOrder) {
  const ReadAheadCase cases[] = {
      {0, 7, 0},         {1, 7, 0},           {7, 7, 0},          {8, 7, 0},  {1000, 1, 0},
      {100000, 4096, 0}, {100000, 4096, 333}, {100000, 99999, 0}, {5, 64, 5}, {300000, 65536, 17},
  };
  for (const ReadAheadCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size << " bytes, pieces of " << c.pieceBytes << ", from " << c.start);
    const std::vector<std::uint8_t> bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    MemoryAccessAt expectedAccess(bytes);
    PositionedSource expected(expectedAccess, c.pieceBytes);
    expected.Restart(c.start);
    MemoryAccessAt access(bytes);
    const auto source = MakeReadAheadSource(access, c.start, c.pieceBytes);
    for (int index = 0;; ++index) {
      Piece want;
      Piece got;
      const ReadStatus wantStatus = expected.Next(want);
      ASSERT_EQ(source->Next(got), wantStatus) << "piece " << index;
      if (wantStatus != ReadStatus::kPiece) {
        break;
      }
      ASSERT_EQ(got.offset, want.offset);
      ASSERT_EQ(got.size, want.size);
      ASSERT_EQ(got.ahead, want.ahead);
      ASSERT_TRUE(std::equal(got.data, got.data + got.size + got.ahead, want.data));
    }
    Piece after;
    EXPECT_EQ(source->Next(after), ReadStatus::kEnd);  // the end stays the end
  }
}

TEST(ReadAheadSourceTest, AFailedReadEndsThePiecesWhereItHappened) {
  const std::vector<std::uint8_t> bytes = RandomBytes(50000, 1);
  FailingAccess access(bytes, 20000);
  const auto source = MakeReadAheadSource(access, 0, 4096);
  Piece piece;
  std::uint64_t delivered = 0;
  ReadStatus status;
  while ((status = source->Next(piece)) == ReadStatus::kPiece) {
    delivered = piece.offset + piece.size;
  }
  EXPECT_EQ(status, ReadStatus::kFailed);
  EXPECT_EQ(source->LastError(), EIO);
  EXPECT_LE(delivered, 20000u);
  EXPECT_EQ(source->Next(piece), ReadStatus::kFailed);
}

TEST(ReadAheadSourceTest, ACallerThatStopsEarlyLeavesNoThreadBehind) {
  const std::vector<std::uint8_t> bytes = RandomBytes(1 << 20, 2);
  for (int taken = 0; taken < 6; ++taken) {
    MemoryAccessAt access(bytes);
    const auto source = MakeReadAheadSource(access, 0, 1024);
    Piece piece;
    for (int i = 0; i < taken; ++i) {
      ASSERT_EQ(source->Next(piece), ReadStatus::kPiece);
    }
  }  // each destructor joins a reader that is blocked on a full ring, or still reading
}

}  // namespace
}  // namespace stavrin
