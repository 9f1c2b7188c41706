#pragma once
// Where a pass reads: a stream handed out in pieces, each with the stream offset of its first
// byte. A file read in order (pipes, devices, any file), a regular file read from a chosen offset
// with positioned reads (several workers, each reading pieces of its own), or bytes in memory
// (tests, fuzzing). It knows nothing of MPEG.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "FileAccess.h"

namespace stavrin {

// Every piece shows this many bytes of what follows it (fewer at the end of the stream): enough
// to read a header that starts at its end.
inline constexpr std::size_t kPieceLookahead = 16;

// Large enough to amortise the system calls, small enough to stay in the processor's L2 cache
// while a piece is read, scanned and written.
inline constexpr std::size_t kDefaultPieceBytes = 256 * 1024;

class StartCodeIndex;

struct Piece {
  std::uint8_t* data = nullptr;     // writable: copy mode makes its replacements here
  std::size_t size = 0;             // bytes of this piece
  std::size_t ahead = 0;            // valid bytes after data[size - 1]: the start of the next piece
  std::uint64_t offset = 0;         // stream offset of data[0]
  StartCodeIndex* index = nullptr;  // when set: the start-code prefixes of bytes(), found ahead

  std::span<std::uint8_t> bytes() const { return {data, size}; }
  std::span<std::uint8_t> withLookahead() const { return {data, size + ahead}; }
};

enum class ReadStatus { kPiece, kEnd, kFailed };

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // The next piece; its bytes stay valid until the next call.
  virtual ReadStatus Next(Piece& piece) = 0;
  // The system's error number after kFailed.
  virtual int LastError() const = 0;
};

// Reads `file` from its current position until a read comes back empty. `alreadyRead`: bytes
// taken from the file before (the head of a pipe, read to judge its format), which come first.
std::unique_ptr<BlockSource> MakeSequentialSource(File& file, std::size_t pieceBytes,
                                                  std::vector<std::uint8_t> alreadyRead = {});

// Reads the first bytes of `file` into `head`, as many as it holds up to head.size(), and cuts
// `head` to them: at offset 0 when `positioned` (a regular file, whose position stays), else in
// order from where the file stands (a pipe: hand them to MakeSequentialSource). False when a
// read failed.
bool ReadHead(File& file, bool positioned, std::vector<std::uint8_t>& head);

// A stream that may be read at any offset, by several threads at once: a regular file, or bytes
// in memory.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on failure.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  virtual int LastError() const = 0;
};

class FileAccessAt final : public RandomAccess {
 public:
  explicit FileAccessAt(File& file) : file_(file) {}
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return file_.ReadAt(offset, buffer, size);
  }
  int LastError() const override { return file_.LastError(); }

 private:
  File& file_;
};

class MemoryAccessAt final : public RandomAccess {
 public:
  explicit MemoryAccessAt(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
  int LastError() const override { return 0; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads from a chosen offset on with positioned reads, so that several sources may read one
// stream at once. One buffer serves every restart: a worker keeps its source from piece to
// piece.
class PositionedSource final : public BlockSource {
 public:
  PositionedSource(RandomAccess& stream, std::size_t pieceBytes);
  ~PositionedSource() override;
  PositionedSource(const PositionedSource&) = delete;
  PositionedSource& operator=(const PositionedSource&) = delete;

  void Restart(std::uint64_t offset) { offset_ = offset; }
  ReadStatus Next(Piece& piece) override;
  int LastError() const override { return stream_.LastError(); }

 private:
  class Buffer;
  RandomAccess& stream_;
  std::unique_ptr<Buffer> buffer_;
  std::uint64_t offset_ = 0;
};

// Hands out copies of `bytes`, which must outlive the source.
std::unique_ptr<BlockSource> MakeMemorySource(std::span<const std::uint8_t> bytes,
                                              std::size_t pieceBytes);

}  // namespace stavrin
