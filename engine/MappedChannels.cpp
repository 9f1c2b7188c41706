#ifdef __linux__

#include "MappedChannels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace stavrin {

namespace {

// One window at a time is mapped: its pages count towards the process's resident memory, so
// the window bounds memory use whatever the size of the file.
constexpr std::size_t kWindowBytes = 4 * 1024 * 1024;

std::uint64_t PageSize() {
  static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::int64_t CurrentSize(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

const std::uint8_t* MapWindow(int descriptor, std::uint64_t offset, std::size_t length) {
  void* window = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor,
                        static_cast<off_t>(offset));
  return window == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(window);
}

void UnmapWindow(const std::uint8_t* window, std::size_t length) {
  if (window != nullptr) {
    ::munmap(const_cast<std::uint8_t*>(window), length);
  }
}

// Maps the next window on a thread of its own while the current one is scanned: setting up a
// mapping costs the kernel about a third of the time of the scan, and that work then overlaps.
class WindowPrefetcher {
 public:
  explicit WindowPrefetcher(int descriptor)
      : descriptor_(descriptor), thread_([this] { MapRequests(); }) {}
  WindowPrefetcher(const WindowPrefetcher&) = delete;
  WindowPrefetcher& operator=(const WindowPrefetcher&) = delete;
  ~WindowPrefetcher() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (state_ == State::kReady) {
      UnmapWindow(window_, length_);
    }
  }

  void Request(std::uint64_t offset, std::size_t length) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::kIdle) {
        return;
      }
      offset_ = offset;
      length_ = length;
      state_ = State::kRequested;
    }
    changed_.notify_all();
  }

  // The window mapped for exactly this range, or nullptr (none asked for, or a failed map).
  const std::uint8_t* Take(std::uint64_t offset, std::size_t length) {
    std::unique_lock lock(mutex_);
    if (state_ == State::kIdle) {
      return nullptr;
    }
    changed_.wait(lock, [&] { return state_ == State::kReady; });
    state_ = State::kIdle;
    if (offset_ != offset || length_ != length) {
      UnmapWindow(window_, length_);
      return nullptr;
    }
    return window_;
  }

 private:
  enum class State { kIdle, kRequested, kReady };

  void MapRequests() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || state_ == State::kRequested; });
      if (quit_) {
        return;
      }
      const std::uint64_t offset = offset_;
      const std::size_t length = length_;
      lock.unlock();
      const std::uint8_t* window = MapWindow(descriptor_, offset, length);
      lock.lock();
      window_ = window;
      state_ = State::kReady;
      changed_.notify_all();
    }
  }

  int descriptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;  // the fields below are guarded by mutex_
  bool quit_ = false;
  std::uint64_t offset_ = 0;
  std::size_t length_ = 0;
  const std::uint8_t* window_ = nullptr;
  std::thread thread_;
};

class SourceMapping {
 public:
  // With `prefetch`, the next window is mapped ahead on a second thread.
  SourceMapping(int descriptor, std::size_t blockBytes, bool prefetch)
      : descriptor_(descriptor),
        size_(static_cast<std::uint64_t>(std::max<std::int64_t>(CurrentSize(descriptor), 0))),
        blockBytes_(blockBytes) {
    // Small blocks (for tests) come with small windows, so both boundaries are exercised.
    windowBytes_ =
        blockBytes == 0
            ? kWindowBytes
            : static_cast<std::size_t>((blockBytes + PageSize() - 1) / PageSize() * PageSize());
    if (prefetch && size_ > windowBytes_) {
      prefetcher_ = std::make_unique<WindowPrefetcher>(descriptor);
    }
  }
  SourceMapping(const SourceMapping&) = delete;
  SourceMapping& operator=(const SourceMapping&) = delete;
  ~SourceMapping() { Release(); }

  ChannelStatus Next(SourceBlock& block) {
    if (delivered_ >= windowOffset_ + windowLength_) {
      UnmapWindow(window_, windowLength_);
      window_ = nullptr;
      if (delivered_ >= size_) {
        // Read on while the file grows, like a reader that stops only at an empty read.
        const std::int64_t now = CurrentSize(descriptor_);
        if (now < 0) {
          return ChannelStatus::kReadFailed;
        }
        if (static_cast<std::uint64_t>(now) <= delivered_) {
          return ChannelStatus::kEndOfInput;
        }
        size_ = static_cast<std::uint64_t>(now);
      }
      const std::uint64_t mapOffset = delivered_ / PageSize() * PageSize();
      const std::size_t length = WindowLength(mapOffset, delivered_);
      const std::uint8_t* window = prefetcher_ ? prefetcher_->Take(mapOffset, length) : nullptr;
      if (window == nullptr) {
        window = MapWindow(descriptor_, mapOffset, length);
      }
      if (window == nullptr) {
        return ChannelStatus::kReadFailed;
      }
      window_ = window;
      windowOffset_ = mapOffset;
      windowLength_ = length;
      const std::uint64_t nextOffset = mapOffset + length;
      if (prefetcher_ && nextOffset < size_) {
        prefetcher_->Request(nextOffset, WindowLength(nextOffset, nextOffset));
      }
    }
    const std::uint64_t windowEnd = windowOffset_ + windowLength_;
    std::uint64_t end = windowEnd;
    if (blockBytes_ != 0) {
      end = std::min<std::uint64_t>(windowEnd, delivered_ + blockBytes_);
    }
    block = {window_ + (delivered_ - windowOffset_), static_cast<std::size_t>(end - delivered_),
             delivered_, true};
    delivered_ = end;
    return ChannelStatus::kBlock;
  }

  // Unmaps everything and stops mapping ahead; called before the descriptor is closed.
  void Release() {
    UnmapWindow(window_, windowLength_);
    window_ = nullptr;
    prefetcher_.reset();
  }

 private:
  std::size_t WindowLength(std::uint64_t mapOffset, std::uint64_t from) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(windowBytes_ + (from - mapOffset), size_ - mapOffset));
  }

  int descriptor_;
  std::uint64_t size_;
  std::size_t blockBytes_;
  std::size_t windowBytes_ = kWindowBytes;
  std::unique_ptr<WindowPrefetcher> prefetcher_;
  const std::uint8_t* window_ = nullptr;
  std::uint64_t windowOffset_ = 0;
  std::size_t windowLength_ = 0;
  std::uint64_t delivered_ = 0;  // file offset just past the last block handed out
};

class MappedInPlaceChannel final : public ByteChannel {
 public:
  MappedInPlaceChannel(File source, std::size_t blockBytes)
      : source_(std::move(source)), mapping_(source_.descriptor(), blockBytes, true) {}

  ChannelStatus NextBlock(SourceBlock& block) override {
    if (writeFailed_) {
      return ChannelStatus::kWriteFailed;
    }
    return mapping_.Next(block);
  }

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    if (!writeFailed_ && !source_.WriteAt(offset, &value, 1)) {
      writeFailed_ = true;
    }
  }

  bool Close(std::uint64_t /*consumedEnd*/) override {
    mapping_.Release();
    return source_.Close() && !writeFailed_;
  }

 private:
  File source_;
  SourceMapping mapping_;
  bool writeFailed_ = false;
};

class MappedCopyChannel final : public ByteChannel {
 public:
  MappedCopyChannel(File source, File destination, std::size_t blockBytes)
      : source_(std::move(source)),
        destination_(std::move(destination)),
        // The second processor is the copier's: no mapping ahead here.
        mapping_(source_.descriptor(), blockBytes, false),
        limit_(static_cast<std::uint64_t>(
            std::max<std::int64_t>(CurrentSize(source_.descriptor()), 0))) {
    pending_.reserve(kMostPending);
    copier_ = std::thread([this] { CopyUntilLimit(); });
  }

  ~MappedCopyChannel() override {
    if (copier_.joinable()) {
      limit_.store(0);
      copier_.join();
    }
  }

  ChannelStatus NextBlock(SourceBlock& block) override {
    FlushCopiedReplacements();
    if (writeFailed_ || copyFailed_.load(std::memory_order_acquire)) {
      return ChannelStatus::kWriteFailed;
    }
    return mapping_.Next(block);
  }

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    // A byte may be written over the copy only once the copy has passed it.
    if (offset < copied_.load(std::memory_order_acquire)) {
      WriteReplacement(offset, value);
      return;
    }
    pending_.push_back({offset, value});
    if (pending_.size() >= kMostPending) {
      WaitForCopy(pending_.back().offset + 1);
      FlushCopiedReplacements();
    }
  }

  bool Close(std::uint64_t consumedEnd) override {
    // The copier need not go past what was consumed (a refusal or a stop ends early).
    std::uint64_t limit = limit_.load();
    while (consumedEnd < limit && !limit_.compare_exchange_weak(limit, consumedEnd)) {
    }
    copier_.join();
    bool ok = !copyFailed_.load();
    std::uint64_t copied = copied_.load();
    if (ok && copied < consumedEnd) {
      // The source grew while it was copied: copy the rest here.
      limit_.store(consumedEnd);
      CopyUntilLimit();
      ok = !copyFailed_.load();
      copied = copied_.load();
    }
    FlushCopiedReplacements();
    if (copied > consumedEnd &&
        ::ftruncate(destination_.descriptor(), static_cast<off_t>(consumedEnd)) != 0) {
      ok = false;
    }
    ok = ok && !writeFailed_ && copied >= consumedEnd && pending_.empty();
    mapping_.Release();
    source_.Close();
    return destination_.Close() && ok;
  }

 private:
  struct Replacement {
    std::uint64_t offset;
    std::uint8_t value;
  };
  // Replacements waiting for the copy to pass them; a stream of nothing but sequence
  // extensions makes the scan wait for the copier rather than let this list grow.
  static constexpr std::size_t kMostPending = 4096;
  static constexpr std::size_t kCopyChunk = 8 * 1024 * 1024;
  static constexpr std::size_t kFallbackBuffer = 256 * 1024;

  void WriteReplacement(std::uint64_t offset, std::uint8_t value) {
    if (!writeFailed_ && !destination_.WriteAt(offset, &value, 1)) {
      writeFailed_ = true;
    }
  }

  void FlushCopiedReplacements() {
    if (pending_.empty()) {
      return;
    }
    const std::uint64_t copied = copied_.load(std::memory_order_acquire);
    std::size_t done = 0;
    while (done < pending_.size() && pending_[done].offset < copied) {
      WriteReplacement(pending_[done].offset, pending_[done].value);
      ++done;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  void WaitForCopy(std::uint64_t target) {
    std::unique_lock lock(mutex_);
    progressed_.wait(lock, [&] { return copied_.load() >= target || copierDone_; });
  }

  void Publish(std::uint64_t copied) {
    {
      std::lock_guard lock(mutex_);
      copied_.store(copied, std::memory_order_release);
    }
    progressed_.notify_all();
  }

  // Copies from copied_ up to limit_ (which may shrink meanwhile); the kernel's in-file copy
  // where the file systems allow it, reads and writes otherwise.
  void CopyUntilLimit() {
    const int in = source_.descriptor();
    const int out = destination_.descriptor();
    std::uint64_t offset = copied_.load();
    std::vector<std::uint8_t> buffer;
    for (;;) {
      const std::uint64_t limit = limit_.load(std::memory_order_acquire);
      if (offset >= limit) {
        break;
      }
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, limit - offset));
      ssize_t n;
      if (kernelCopy_) {
        auto inOffset = static_cast<loff_t>(offset);
        auto outOffset = static_cast<loff_t>(offset);
        n = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
          kernelCopy_ = false;
          continue;
        }
      } else {
        buffer.resize(kFallbackBuffer);
        n = ::pread(in, buffer.data(), std::min(want, buffer.size()), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n > 0) {
          const auto* bytes = buffer.data();
          std::size_t left = static_cast<std::size_t>(n);
          std::uint64_t at = offset;
          while (left > 0) {
            const ssize_t w = ::pwrite(out, bytes, left, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR) {
              continue;
            }
            if (w <= 0) {
              n = -1;
              break;
            }
            bytes += w;
            at += static_cast<std::uint64_t>(w);
            left -= static_cast<std::size_t>(w);
          }
        }
      }
      if (n <= 0) {
        // A failure, or a source shorter than it was: either way the copy is incomplete.
        copyFailed_.store(n < 0, std::memory_order_release);
        break;
      }
      offset += static_cast<std::uint64_t>(n);
      Publish(offset);
    }
    {
      std::lock_guard lock(mutex_);
      copierDone_ = true;
    }
    progressed_.notify_all();
  }

  File source_;
  File destination_;
  SourceMapping mapping_;
  std::vector<Replacement> pending_;  // used by the scanning thread only
  bool writeFailed_ = false;          // used by the scanning thread only

  // Shared with the copier thread.
  std::atomic<std::uint64_t> copied_{0};
  std::atomic<std::uint64_t> limit_;
  std::atomic<bool> copyFailed_{false};
  bool kernelCopy_ = true;  // the copier's own, until Close() joins it
  std::mutex mutex_;
  std::condition_variable progressed_;
  bool copierDone_ = false;  // guarded by mutex_
  std::thread copier_;
};

}  // namespace

std::unique_ptr<ByteChannel> MakeMappedCopyChannel(File source, File destination,
                                                   std::size_t blockBytes) {
  return std::make_unique<MappedCopyChannel>(std::move(source), std::move(destination), blockBytes);
}

std::unique_ptr<ByteChannel> MakeMappedInPlaceChannel(File source, std::size_t blockBytes) {
  return std::make_unique<MappedInPlaceChannel>(std::move(source), blockBytes);
}

}  // namespace stavrin

#endif  // __linux__
