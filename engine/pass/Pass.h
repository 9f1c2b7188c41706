#pragma once
// One pass over a stream, from its first byte to its end, with one work that takes the pieces
// in order. Every job runs its passes through RunPass(), which chooses how the reading is done:
// - in turns, for a regular file when more than one worker is allowed (not on Windows: see
//   ReadsShared): workers read pieces ahead into a shared ring of buffers and index their start
//   codes (Piece::index), and the next piece in order goes to the work as soon as it is ready
//   and the one before is done; given a pieces writer, each piece is then written at its offset.
// - in order, one worker reading a block source: pipes, devices, Windows, bytes in memory.
// The work sees the same either way, piece for piece, one call at a time; only the reading and
// writing overlap. It knows nothing of how the pass is run.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "io/BlockSource.h"

namespace stavrin {

class CopyWriter;

enum class PassEnd {
  kEndOfInput,   // the stream was read to its end
  kRefused,      // the work refused the stream (a pack start code, a container that does not parse)
  kStopped,      // a stop was asked for and honoured at a safe point
  kReadLimit,    // the work has read as far as it was asked to: no stop, the pass is complete there
  kReadFailed,   // the source failed
  kWriteFailed,  // the work (or the pass, writing the pieces) could not write
};

// What a pass does with the pieces of the stream.
class PassWork {
 public:
  struct Taken {
    std::size_t upTo = 0;                // index in the piece just past the last byte handled
    PassEnd end = PassEnd::kEndOfInput;  // kEndOfInput: go on; else why the pass ends here
  };
  virtual ~PassWork() = default;
  // Handles the bytes of `piece`, the next ones of the stream. Its lookahead may be read.
  virtual Taken Take(Piece& piece) = 0;
  // False between the two bytes of one sequence extension, where no stop may fall.
  virtual bool AtSafePoint() const = 0;
  // The pass is over: at the end of the stream (`streamEnded`), or early. At the end, how the
  // pass ends: kEndOfInput, or kRefused or kWriteFailed when what the end settles refuses the
  // stream (a container cut short) or cannot be written. Early, the answer is not asked.
  virtual PassEnd Finish(bool streamEnded) = 0;
};

struct PassSettings {
  std::size_t pieceBytes = 0;  // 0: kDefaultPieceBytes
  unsigned workers = 1;        // 1: in order; more (0: one per processor): in turns where it may
  const std::atomic<bool>* stop = nullptr;
  // Called on the calling thread, with the length of the prefix of the stream handled so far,
  // whenever it grows.
  std::function<void(std::uint64_t)> progress;
  // Copy mode to a positioned destination: each piece, once taken, is written here at its offset.
  CopyWriter* pieces = nullptr;
};

struct PassOutcome {
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t consumedEnd = 0;  // the prefix of the stream that was handled
  int error = 0;                  // the system's error number of a failed read
};

// Where a pass reads: a file, or bytes in memory.
class PassSource {
 public:
  // `status` is the file's, `alreadyRead` the bytes taken from it before (a pipe's head, read
  // to judge its format), which come first.
  PassSource(File& file, const FileStatus& status, std::vector<std::uint8_t> alreadyRead = {});
  // Bytes in memory (tests), or any stream that may be read at any offset.
  explicit PassSource(std::span<const std::uint8_t> bytes);
  explicit PassSource(RandomAccess& stream) : access_(&stream) {}
  ~PassSource();
  PassSource(const PassSource&) = delete;
  PassSource& operator=(const PassSource&) = delete;

  // The stream for several workers at once, or null when it must be read in order.
  RandomAccess* Shared(unsigned workers);
  std::unique_ptr<BlockSource> InOrder(std::size_t pieceBytes);

 private:
  File* file_ = nullptr;
  FileStatus status_;
  std::vector<std::uint8_t> alreadyRead_;
  RandomAccess* access_ = nullptr;
  std::unique_ptr<RandomAccess> owned_;
};

// Runs one pass of `work` over `source`, in turns or in order (see above).
PassOutcome RunPass(PassSource& source, PassWork& work, const PassSettings& settings);

// The workers a pass may start.
unsigned PassWorkers(const PassSettings& settings);

// Whether a file of `status` may be read by several workers at once with positioned reads,
// `workers` being PassSettings::workers: a regular file, more than one worker allowed, and not
// on Windows, where a positioned read moves the file's position.
constexpr bool ReadsShared(const FileStatus& status, unsigned workers) {
#ifdef _WIN32
  (void)status;
  (void)workers;
  return false;
#else
  return workers != 1 && status.kind == FileKind::kRegular;
#endif
}

namespace pass_detail {

// How a pass hands its pieces to the work and ends, whoever reads them: one home for the rules
// of a stop, a failed read and the end of the stream.
class Turns {
 public:
  Turns(PassWork& work, const PassSettings& settings) : work_(work), settings_(settings) {}
  // Hands the next piece in order (as read: `status`, `error`) to the work; true when the pass
  // ends here.
  bool Take(Piece& piece, ReadStatus status, int error);
  // The piece at `offset` could not be written: the pass ends, and the copy is whole up to there
  // at most.
  void WriteFailed(std::uint64_t offset) {
    writeFailed_ = true;
    failedAt_ = std::min(failedAt_, offset);
  }
  std::uint64_t position() const { return position_; }
  // The bytes of the last piece the work took (all of it, or those up to where it ended the
  // pass): those a copy written piece by piece gets.
  std::size_t lastTaken() const { return lastTaken_; }
  PassOutcome Outcome() const;

 private:
  bool EndEarly(PassEnd why, int error);

  PassWork& work_;
  const PassSettings& settings_;
  std::uint64_t position_ = 0;  // the bytes before it are taken
  std::size_t lastTaken_ = 0;
  PassEnd end_ = PassEnd::kEndOfInput;
  int error_ = 0;
  bool writeFailed_ = false;
  std::uint64_t failedAt_ = UINT64_MAX;
};

// Progress on the calling thread, as it grows.
class Progress {
 public:
  explicit Progress(const PassSettings& settings) : report_(settings.progress) {}
  void Report(std::uint64_t consumed) {
    if (report_ && consumed > reported_) {
      reported_ = consumed;
      report_(consumed);
    }
  }

 private:
  const std::function<void(std::uint64_t)>& report_;
  std::uint64_t reported_ = 0;
};

PassOutcome RunInTurns(RandomAccess& stream, PassWork& work, const PassSettings& settings);

}  // namespace pass_detail

}  // namespace stavrin
