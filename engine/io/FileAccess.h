#pragma once
// The few file operations the engine needs, over POSIX descriptors or the Windows C runtime's.
// Sizes and offsets are 64-bit on every platform, 32-bit Windows included. Every failing call
// keeps the system's error number, so that a front end can say why.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace stavrin {

// What identifies a file whatever the path that names it: device and inode, or on Windows the
// volume serial number and the file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class FileKind { kRegular, kDirectory, kOther };

// One look at an open file: what it is, how large, which file.
struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::int64_t size = -1;         // as the file system reports it (0 for pipes and most devices)
  std::uint32_t permissions = 0;  // the permission bits (POSIX mode & 07777)
  std::optional<FileIdentity> identity;
};

class File {
 public:
  enum class Mode {
    kRead,           // existing file, reading
    kReadWrite,      // existing file, reading and writing, not truncated
    kCreateOrEmpty,  // writing; created, or emptied if it exists
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : descriptor_(other.descriptor_), error_(other.error_.load()) {
    other.descriptor_ = -1;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = other.descriptor_;
      error_ = other.error_.load();
      other.descriptor_ = -1;
    }
    return *this;
  }
  ~File() { Close(); }

  // Opens `path`; the result is not open when the platform refuses, and its LastError() says
  // why. Other openers may read and write the same file meanwhile.
  static File Open(const std::string& path, Mode mode);
  // Takes over a descriptor the caller opened (standard input or output, say).
  static File Adopt(int descriptor) { return File(descriptor); }

  bool IsOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // The system's error number of the last call that failed (0 if none did).
  int LastError() const { return error_.load(std::memory_order_relaxed); }

  // Reads up to `size` bytes at the current position: the count, 0 at the end, -1 on failure.
  std::int64_t Read(void* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset`, leaving the current position alone; as Read(). Several
  // threads may read (and write, with WriteAt) one file at once (not on Windows).
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  // Writes all of `data` at the current position.
  bool WriteAll(const void* data, std::size_t size);
  // Writes all of `data` at `offset` and leaves the current position where it was.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Sets the length of the file.
  bool Truncate(std::uint64_t size);
  // Returns once what was written has reached the storage device, not only the system's cache.
  bool Sync();
  // Asks the file system to reserve room for `size` bytes; a hint, so failing is harmless.
  void Reserve(std::uint64_t size);
  // Closes the file; false when the platform reports that the close (and so a late write) failed.
  bool Close();

  std::optional<FileStatus> Status() const;

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  bool Failed();  // records the error number; returns false

  int descriptor_ = -1;
  std::atomic<int> error_{0};  // atomic: positioned reads and writes may come from several threads
};

// The size of the file at `path`, by a seek to the end of a second, read-only descriptor;
// -1 when it cannot be opened or seeked.
std::int64_t MeasureFileSize(const std::string& path);

// One look at the file that `path` names now (following links), without opening it: a pipe
// would block. Nullopt when it does not exist or cannot be looked at.
std::optional<FileStatus> StatusOfPath(const std::string& path);

// The identity of the file that `path` names now, if it exists.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// The system's wording of an error number.
std::string SystemErrorText(int error);

}  // namespace stavrin
