#include "StreamPass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "ExtensionScanner.h"

namespace stavrin {

namespace {

constexpr std::size_t kDefaultStretchBytes = 4 * 1024 * 1024;
constexpr unsigned kMostWorkers = 8;
constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
// While the calling thread waits for the other workers, it reports progress this often.
constexpr auto kProgressWait = std::chrono::milliseconds(20);

enum class StretchState : std::uint8_t {
  kPending,
  kRunning,
  kDone,       // reached its end: the start of the next stretch, or the end of the stream
  kEnded,      // ended early: see `end`
  kAbandoned,  // not needed: a stretch before it ended early
};

// What the calling thread may learn of a stretch while workers run. `end`, `error` and
// `reachedStreamEnd` are written before `state` turns kDone or kEnded, and read after.
struct StretchTrack {
  std::atomic<std::uint64_t> position{0};  // its bytes before this offset are handled
  std::atomic<StretchState> state{StretchState::kPending};
  PassEnd end = PassEnd::kEndOfInput;
  int error = 0;
  bool reachedStreamEnd = false;

  void Settle(StretchState settled, std::uint64_t at) {
    position.store(at, std::memory_order_relaxed);
    state.store(settled, std::memory_order_release);
  }
};

struct StretchRun {
  BlockSource& source;
  StretchWork& work;
  std::uint64_t nominalStart = 0;
  bool startsAtSync = false;  // false for the first stretch, which starts at the stream's start
  std::uint64_t nominalEnd = kOpenEnd;
  const std::atomic<bool>* stop = nullptr;
  StretchTrack& track;
  std::function<bool()> abandoned;   // true once a stretch before this one has ended early
  std::function<void()> afterPiece;  // called after each piece (progress, on the calling thread)
  FollowingReader readFollowing;
};

// The index just past the first sync byte in [from, to) of `piece`, as a stream offset, or
// kOpenEnd when there is none.
std::uint64_t PastSyncByte(const Piece& piece, std::uint64_t from, std::uint64_t to) {
  const auto first = static_cast<std::size_t>(from - piece.offset);
  const auto last = static_cast<std::size_t>(to - piece.offset);
  const std::size_t found =
      ExtensionScanner::FindSyncByte(piece.withLookahead().subspan(first, last - first));
  return first + found < last ? piece.offset + first + found + 1 : kOpenEnd;
}

void RunStretch(const StretchRun& run) {
  StretchTrack& track = run.track;
  std::uint64_t begin = run.startsAtSync ? kOpenEnd : run.nominalStart;  // kOpenEnd: unknown
  std::uint64_t end = kOpenEnd;                                          // kOpenEnd: unknown
  std::uint64_t position = run.nominalStart;
  track.position.store(position, std::memory_order_relaxed);
  track.state.store(StretchState::kRunning, std::memory_order_release);

  const auto endEarly = [&](PassEnd why, int error) {
    track.end = why;
    track.error = error;
    run.work.Finish(StretchEnding::kEarly, {});
    track.Settle(StretchState::kEnded, position);
  };
  for (;;) {
    if (run.abandoned()) {
      track.Settle(StretchState::kAbandoned, position);
      return;
    }
    if (run.stop != nullptr && run.stop->load(std::memory_order_relaxed) &&
        run.work.AtSafePoint()) {
      return endEarly(PassEnd::kStopped, 0);
    }
    Piece piece;
    const ReadStatus status = run.source.Next(piece);
    if (status == ReadStatus::kFailed) {
      return endEarly(PassEnd::kReadFailed, run.source.LastError());
    }
    if (status == ReadStatus::kEnd) {
      track.reachedStreamEnd = true;
      run.work.Finish(StretchEnding::kStreamEnd, {});
      track.Settle(StretchState::kDone, position);
      return;
    }
    const std::uint64_t pieceEnd = piece.offset + piece.size;
    const std::uint64_t lookaheadEnd = pieceEnd + piece.ahead;
    if (begin == kOpenEnd) {
      const std::uint64_t searchTo = std::min(lookaheadEnd, run.nominalEnd);
      begin = PastSyncByte(piece, piece.offset, searchTo);
      if (begin == kOpenEnd) {
        if (searchTo == run.nominalEnd) {
          // No sync byte in the whole stretch: the stretch before reads on through it.
          track.Settle(StretchState::kDone, position);
          return;
        }
        continue;
      }
      position = begin;
    }
    if (end == kOpenEnd && run.nominalEnd <= lookaheadEnd) {
      end = PastSyncByte(piece, std::max({run.nominalEnd, begin, piece.offset}), lookaheadEnd);
    }
    const auto from = static_cast<std::size_t>(std::max(begin, piece.offset) - piece.offset);
    const auto to = static_cast<std::size_t>(
        (end == kOpenEnd ? pieceEnd : std::min(end, lookaheadEnd)) - piece.offset);
    if (from < to) {
      const StretchWork::Taken taken = run.work.Take(piece, from, to);
      position = piece.offset + taken.upTo;
      if (taken.end != PassEnd::kEndOfInput) {
        return endEarly(taken.end, 0);
      }
    }
    position = std::max(position, piece.offset + to);
    track.position.store(position, std::memory_order_release);
    if (run.afterPiece) {
      run.afterPiece();
    }
    if (end != kOpenEnd && position >= end) {
      run.work.Finish(StretchEnding::kSeam, run.readFollowing);
      track.Settle(StretchState::kDone, position);
      return;
    }
  }
}

// The calling thread's view of the stretches: the prefix of the stream they have handled.
class PrefixTracker {
 public:
  explicit PrefixTracker(std::span<StretchTrack> tracks) : tracks_(tracks) {}

  std::uint64_t Prefix() {
    // Stretches that are done stay done: start from the first one that was not.
    while (firstOpen_ < tracks_.size() &&
           tracks_[firstOpen_].state.load(std::memory_order_acquire) == StretchState::kDone) {
      settled_ = std::max(settled_, tracks_[firstOpen_].position.load(std::memory_order_relaxed));
      if (tracks_[firstOpen_].reachedStreamEnd) {
        firstOpen_ = tracks_.size();
        break;
      }
      ++firstOpen_;
    }
    std::uint64_t prefix = settled_;
    if (firstOpen_ < tracks_.size()) {
      const StretchTrack& open = tracks_[firstOpen_];
      const StretchState state = open.state.load(std::memory_order_acquire);
      if (state == StretchState::kRunning || state == StretchState::kEnded) {
        prefix = std::max(prefix, open.position.load(std::memory_order_acquire));
      }
    }
    return prefix;
  }

 private:
  std::span<StretchTrack> tracks_;
  std::size_t firstOpen_ = 0;
  std::uint64_t settled_ = 0;
};

class ProgressReporter {
 public:
  explicit ProgressReporter(const std::function<void(std::uint64_t)>& report) : report_(report) {}
  void Report(std::uint64_t prefix) {
    if (report_ && prefix > reported_) {
      reported_ = prefix;
      report_(prefix);
    }
  }

 private:
  const std::function<void(std::uint64_t)>& report_;
  std::uint64_t reported_ = 0;
};

std::size_t StretchBytes(const PassSettings& settings) {
  return settings.stretchBytes != 0 ? settings.stretchBytes : kDefaultStretchBytes;
}

}  // namespace

unsigned PassWorkers(const PassSettings& settings) {
  const unsigned wanted =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  return std::min(wanted, kMostWorkers);
}

PassOutcome RunPassInOrder(BlockSource& source, StretchWork& work, const PassSettings& settings) {
  StretchTrack track;
  ProgressReporter reporter(settings.progress);
  const StretchRun run{source,
                       work,
                       0,
                       false,
                       kOpenEnd,
                       settings.stop,
                       track,
                       [] { return false; },
                       [&] { reporter.Report(track.position.load(std::memory_order_relaxed)); },
                       {}};
  RunStretch(run);
  PassOutcome outcome;
  outcome.consumedEnd = track.position.load();
  if (track.state.load() == StretchState::kEnded) {
    outcome.end = track.end;
    outcome.error = track.error;
  }
  return outcome;
}

std::size_t StretchCount(std::uint64_t size, const PassSettings& settings) {
  const std::uint64_t stretch = StretchBytes(settings);
  // Fewer than two stretches a worker is not worth the threads.
  if (PassWorkers(settings) < 2 || size < 2 * stretch) {
    return 0;
  }
  return static_cast<std::size_t>((size + stretch - 1) / stretch);
}

PassOutcome RunPassSideBySide(RandomAccess& stream,
                              std::span<const std::unique_ptr<StretchWork>> works,
                              const PassSettings& settings) {
  const std::size_t count = works.size();
  const std::uint64_t stretch = StretchBytes(settings);
  std::vector<StretchTrack> tracks(count);
  std::atomic<std::size_t> nextStretch{0};
  std::atomic<std::size_t> firstEnded{count};  // the first stretch that ended the pass
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t workersRunning = 0;  // guarded by `mutex`

  const auto markEnded = [&](std::size_t index) {
    std::size_t seen = firstEnded.load();
    while (index < seen && !firstEnded.compare_exchange_weak(seen, index)) {
    }
  };
  const FollowingReader readFollowing = [&stream](std::uint64_t offset,
                                                  std::span<std::uint8_t> out) -> std::size_t {
    const std::int64_t n = stream.ReadAt(offset, out.data(), out.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  };

  const auto work = [&](const std::function<void()>& afterPiece) {
    PositionedSource source(stream, settings.pieceBytes);
    for (;;) {
      const std::size_t index = nextStretch.fetch_add(1);
      if (index >= count) {
        break;
      }
      const std::uint64_t start = index * stretch;
      source.Restart(start);
      const StretchRun run{
          source,
          *works[index],
          start,
          index > 0,
          index + 1 < count ? start + stretch : kOpenEnd,
          settings.stop,
          tracks[index],
          [&, index] { return index > firstEnded.load(std::memory_order_relaxed); },
          afterPiece,
          readFollowing};
      RunStretch(run);
      const StretchTrack& track = tracks[index];
      if (track.state.load() == StretchState::kEnded || track.reachedStreamEnd) {
        markEnded(index);
      }
      settled.notify_all();
    }
  };

  PrefixTracker prefix(tracks);
  ProgressReporter reporter(settings.progress);
  const auto report = [&] { reporter.Report(prefix.Prefix()); };

  const auto helpers =
      settings.withoutThreads
          ? 0u
          : static_cast<unsigned>(std::min<std::size_t>(PassWorkers(settings), count) - 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    {
      std::lock_guard lock(mutex);
      ++workersRunning;
    }
    try {
      threads.emplace_back([&] {
        work({});
        {
          std::lock_guard lock(mutex);
          --workersRunning;
        }
        settled.notify_all();
      });
    } catch (const std::system_error&) {  // no more threads: the workers there are share it all
      std::lock_guard lock(mutex);
      --workersRunning;
      break;
    }
  }
  // The calling thread works too, and alone talks to the host.
  work(report);
  {
    std::unique_lock lock(mutex);
    while (workersRunning > 0) {
      settled.wait_for(lock, kProgressWait);
      lock.unlock();
      report();
      lock.lock();
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  report();

  // The pass ends where the first stretch, in stream order, ended it.
  PassOutcome outcome;
  outcome.stretchesUsed = count;
  outcome.consumedEnd = prefix.Prefix();
  for (std::size_t i = 0; i < count; ++i) {
    const StretchTrack& track = tracks[i];
    const StretchState state = track.state.load();
    if (state == StretchState::kDone && !track.reachedStreamEnd) {
      continue;
    }
    outcome.stretchesUsed = i + 1;
    if (state == StretchState::kEnded) {
      outcome.end = track.end;
      outcome.error = track.error;
    }
    break;
  }
  return outcome;
}

}  // namespace stavrin
