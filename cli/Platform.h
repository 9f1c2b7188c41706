#pragma once
// The few services the command line needs from the operating system, each behind one function
// so that the POSIX and Windows variants stay in Platform.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace stavrin::cli {

// True when standard error is an interactive terminal (progress is drawn only there).
bool StderrIsTerminal();

// From now on the first Ctrl-C sets InterruptRequested() and `jobStop`, which the running job
// polls at its safe points; a second Ctrl-C ends the process the usual way.
void InstallInterruptHandler(std::atomic<bool>& jobStop);
bool InterruptRequested();

enum class PathKind { kMissing, kRegularFile, kDirectory, kOther };
PathKind QueryPath(const std::string& path);

// The size of a regular file; 0 for anything else or when it cannot be learnt.
std::uint64_t FileSize(const std::string& path);

// A file mapped for reading one window at a time, where the platform allows it (`IsOpen()`
// false otherwise: the caller reads the file instead).
class MappedFile {
 public:
  // Window offsets must be multiples of this.
  static constexpr std::uint64_t kGranularity = 64u << 10;

  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool IsOpen() const { return descriptor_ >= 0; }
  std::uint64_t size() const { return size_; }
  // Maps [offset, offset + length), replacing the window before; null on failure.
  const std::uint8_t* Map(std::uint64_t offset, std::size_t length);

 private:
  void Unmap();

  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  void* window_ = nullptr;
  std::size_t windowLength_ = 0;
};

// Removes a regular file; false if it could not be removed.
bool RemoveRegularFile(const std::string& path);

}  // namespace stavrin::cli
