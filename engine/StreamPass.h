#pragma once
// One pass over a stream, in order or in stretches side by side.
//
// In order, one worker takes the pieces of a block source from the first byte to the end of the
// stream. Side by side, a regular file is cut into stretches of a few MiB that the workers (one
// per processor) take from a shared counter; each reads its stretch with positioned reads, so a
// piece is read, scanned and written while it is in the worker's own cache. A scan that starts in
// the middle of a stream cannot know the detector's state there, but it does not need to: just
// after a sync byte (ExtensionScanner::IsSyncByte) every scan is in the start state, whatever came
// before. So a stretch owns the bytes from just after the first sync byte at or after its nominal
// start up to just after the first sync byte at or after its nominal end, where the next one
// begins; the worker before a seam reads on past it to that byte. The stretches together own
// every byte exactly once, and each scans its bytes from a state that is exactly the state a
// scan from the beginning has there. On real streams the first byte of a stretch is a sync byte
// almost always; a stream with none for a whole stretch (a run of 00 00 01 00 00 01 ...) is
// scanned by the worker before it, in order, which is correct and merely slower.
//
// The pass reports progress, stops and ends as one scan in order would: it tracks the prefix of
// the stream whose every stretch is done, and ends at the first stretch (in stream order) that
// ended early, whatever happened to the stretches after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "BlockSource.h"

namespace stavrin {

class CopyWriter;

enum class PassEnd {
  kEndOfInput,   // the stream was read to its end
  kRefused,      // the work refused the stream (a pack start code)
  kStopped,      // a stop was asked for and honoured at a safe point
  kReadFailed,   // the source failed
  kWriteFailed,  // the work could not write
};

// Reads bytes of the stream at an offset (just past a stretch), as many as it can; 0 at the end.
using FollowingReader = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t>)>;

enum class StretchEnding {
  kStreamEnd,  // the stream ended: nothing follows
  kSeam,       // the next stretch begins here
  kEarly,      // the stretch ended before its end (refused, failed, stopped)
};

// What a worker does with the bytes of its stretch.
class StretchWork {
 public:
  struct Taken {
    std::size_t upTo = 0;                // piece index just past the last byte handled
    PassEnd end = PassEnd::kEndOfInput;  // kEndOfInput: go on; else why the stretch ends here
  };
  virtual ~StretchWork() = default;
  // Handles bytes [from, to) of `piece`, the next ones the stretch owns. The piece's lookahead
  // (and, when `to` > piece.size, its bytes up to `to`) may be read, not owned bytes changed.
  virtual Taken Take(Piece& piece, std::size_t from, std::size_t to) = 0;
  // False between the two bytes of one sequence extension, where no stop may fall.
  virtual bool AtSafePoint() const = 0;
  // The stretch is over. At a seam, `readFollowing` reads the bytes just past its end, for what
  // waits for them; it may be empty.
  virtual void Finish(StretchEnding ending, const FollowingReader& readFollowing) = 0;
};

struct PassSettings {
  std::size_t pieceBytes = 0;    // 0: kDefaultPieceBytes
  std::size_t stretchBytes = 0;  // side by side: 0 for the default (a few MiB)
  unsigned workers = 1;          // side by side: workers at most; 0: one per processor
  // Side by side, but every stretch on the calling thread, one after the other: the same cut
  // and the same seams, for tests that explore streams rather than threads.
  bool withoutThreads = false;
  const std::atomic<bool>* stop = nullptr;
  // Called on the calling thread, with the length of the prefix of the stream handled so far,
  // whenever it grows.
  std::function<void(std::uint64_t)> progress;
};

struct PassOutcome {
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t consumedEnd = 0;  // the prefix of the stream that was handled
  int error = 0;                  // the system's error number of a failed read
  // Side by side: the stretches, in order, whose work counts (the others are to be dropped).
  std::size_t stretchesUsed = 1;
};

// Scans `source` in order with one work.
PassOutcome RunPassInOrder(BlockSource& source, StretchWork& work, const PassSettings& settings);

// Scans `stream` (a regular file, say) in order with one work, the reading shared out: workers
// read pieces ahead into a shared ring of buffers and index their start codes (Piece::index),
// and the next piece in order goes to the work as soon as it is ready and the one before is
// done; given a `writer`, each piece is then written at its offset. The work sees what a pass in
// order shows it, piece for piece, one call at a time; only the reading and writing overlap.
PassOutcome RunPassInTurns(RandomAccess& stream, StretchWork& work, const PassSettings& settings,
                           CopyWriter* writer = nullptr);

// The workers a pass may start.
unsigned PassWorkers(const PassSettings& settings);

// Whether a file of `status` may be read by several workers at once with positioned reads
// (side by side, or in turns), `workers` being PassSettings::workers: a regular file, more than
// one worker allowed, and not on Windows, where a positioned read moves the file's position.
constexpr bool ReadsShared(const FileStatus& status, unsigned workers) {
#ifdef _WIN32
  (void)status;
  (void)workers;
  return false;
#else
  return workers != 1 && status.kind == FileKind::kRegular;
#endif
}

// How many stretches a side-by-side pass cuts a stream of `size` bytes into; 0 when the stream is
// too small for the split to pay, or only one worker is allowed.
std::size_t StretchCount(std::uint64_t size, const PassSettings& settings);

// Scans `stream` (a regular file, say) with works[i] for stretch i, works.size() being
// StretchCount() of its size when the pass starts; the last stretch reads on to its real end.
PassOutcome RunPassSideBySide(RandomAccess& stream,
                              std::span<const std::unique_ptr<StretchWork>> works,
                              const PassSettings& settings);

}  // namespace stavrin
