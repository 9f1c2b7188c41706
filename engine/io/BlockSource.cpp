#include "BlockSource.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace stavrin {

namespace {

// A piece buffer with its lookahead, its start aligned for the kernel's copies.
class PieceBuffer {
 public:
  explicit PieceBuffer(std::size_t pieceBytes)
      : pieceBytes_(pieceBytes == 0 ? kDefaultPieceBytes : pieceBytes),
        // Not zeroed: every byte is read before it is used.
        storage_(std::make_unique_for_overwrite<std::uint8_t[]>(pieceBytes_ + kPieceLookahead +
                                                                kAlignment)) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
    data_ = storage_.get() + (kAlignment - address % kAlignment) % kAlignment;
  }

  std::uint8_t* data() { return data_; }
  std::size_t pieceBytes() const { return pieceBytes_; }
  std::size_t capacity() const { return pieceBytes_ + kPieceLookahead; }

  // Makes a piece of the first `filled` bytes: up to pieceBytes() of them, the rest lookahead.
  Piece Make(std::size_t filled, std::uint64_t offset) {
    const std::size_t size = std::min(filled, pieceBytes_);
    return {data_, size, filled - size, offset};
  }

 private:
  static constexpr std::size_t kAlignment = 64;
  std::size_t pieceBytes_;
  std::unique_ptr<std::uint8_t[]> storage_;
  std::uint8_t* data_;
};

// Reads in order. The lookahead bytes of one piece are the first bytes of the next: they are
// kept at the front of the buffer and the next read lands after them.
class SequentialSource final : public BlockSource {
 public:
  SequentialSource(File& file, std::size_t pieceBytes, std::vector<std::uint8_t> alreadyRead)
      : file_(file), buffer_(pieceBytes), alreadyRead_(std::move(alreadyRead)) {}

  ReadStatus Next(Piece& piece) override {
    std::memmove(buffer_.data(), buffer_.data() + consumed_, carried_);
    offset_ += consumed_;
    std::size_t filled = carried_;
    // Fill the piece and its lookahead, so that a pipe's short reads still make whole pieces.
    while (!atEnd_ && filled < buffer_.capacity()) {
      if (alreadyGiven_ < alreadyRead_.size()) {
        const std::size_t count =
            std::min(alreadyRead_.size() - alreadyGiven_, buffer_.capacity() - filled);
        std::memcpy(buffer_.data() + filled, alreadyRead_.data() + alreadyGiven_, count);
        alreadyGiven_ += count;
        filled += count;
        continue;
      }
      const std::int64_t n = file_.Read(buffer_.data() + filled, buffer_.capacity() - filled);
      if (n < 0) {
        return ReadStatus::kFailed;
      }
      if (n == 0) {
        atEnd_ = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    if (filled == 0) {
      return ReadStatus::kEnd;
    }
    // While more may come, the last bytes wait for the next piece, where they are its first.
    piece = atEnd_ ? Piece{buffer_.data(), filled, 0, offset_} : buffer_.Make(filled, offset_);
    consumed_ = piece.size;
    carried_ = piece.ahead;
    return ReadStatus::kPiece;
  }

  int LastError() const override { return file_.LastError(); }

 private:
  File& file_;
  PieceBuffer buffer_;
  std::uint64_t offset_ = 0;  // stream offset of the buffer's first byte
  std::size_t consumed_ = 0;  // bytes of the buffer handed out as the last piece
  std::size_t carried_ = 0;   // lookahead bytes after them, already read
  bool atEnd_ = false;
  std::vector<std::uint8_t> alreadyRead_;  // the stream's first bytes, read before the source
  std::size_t alreadyGiven_ = 0;
};

class MemorySource final : public BlockSource {
 public:
  MemorySource(std::span<const std::uint8_t> bytes, std::size_t pieceBytes)
      : bytes_(bytes), buffer_(pieceBytes) {}

  ReadStatus Next(Piece& piece) override {
    if (offset_ >= bytes_.size()) {
      return ReadStatus::kEnd;
    }
    const std::size_t filled = std::min(buffer_.capacity(), bytes_.size() - offset_);
    std::memcpy(buffer_.data(), bytes_.data() + offset_, filled);
    piece = buffer_.Make(filled, offset_);
    offset_ += piece.size;
    return ReadStatus::kPiece;
  }

  int LastError() const override { return 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  PieceBuffer buffer_;
  std::size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<BlockSource> MakeSequentialSource(File& file, std::size_t pieceBytes,
                                                  std::vector<std::uint8_t> alreadyRead) {
  return std::make_unique<SequentialSource>(file, pieceBytes, std::move(alreadyRead));
}

bool ReadHead(File& file, bool positioned, std::vector<std::uint8_t>& head) {
  std::size_t filled = 0;
  while (filled < head.size()) {
    const std::int64_t n = positioned
                               ? file.ReadAt(filled, head.data() + filled, head.size() - filled)
                               : file.Read(head.data() + filled, head.size() - filled);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  return true;
}

class PositionedSource::Buffer : public PieceBuffer {
  using PieceBuffer::PieceBuffer;
};

std::int64_t MemoryAccessAt::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  if (offset >= bytes_.size()) {
    return 0;
  }
  const std::size_t count = std::min<std::uint64_t>(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

PositionedSource::PositionedSource(RandomAccess& stream, std::size_t pieceBytes)
    : stream_(stream), buffer_(std::make_unique<Buffer>(pieceBytes)) {}

PositionedSource::~PositionedSource() = default;

ReadStatus PositionedSource::Next(Piece& piece) {
  std::size_t filled = 0;
  while (filled < buffer_->capacity()) {
    const std::int64_t n =
        stream_.ReadAt(offset_ + filled, buffer_->data() + filled, buffer_->capacity() - filled);
    if (n < 0) {
      return ReadStatus::kFailed;
    }
    if (n == 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled == 0) {
    return ReadStatus::kEnd;
  }
  piece = buffer_->Make(filled, offset_);
  offset_ += piece.size;
  return ReadStatus::kPiece;
}

std::unique_ptr<BlockSource> MakeMemorySource(std::span<const std::uint8_t> bytes,
                                              std::size_t pieceBytes) {
  return std::make_unique<MemorySource>(bytes, pieceBytes);
}

}  // namespace stavrin
