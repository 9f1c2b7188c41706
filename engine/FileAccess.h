#pragma once
// The few file operations the engine needs, over POSIX descriptors or the Windows C runtime's.
// Sizes and offsets are 64-bit on every platform, 32-bit Windows included.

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
  File(File&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = other.descriptor_;
      other.descriptor_ = -1;
    }
    return *this;
  }
  ~File() { Close(); }

  // Opens `path`; the result is not open when the platform refuses. Other openers may read and
  // write the same file meanwhile.
  static File Open(const std::string& path, Mode mode);

  bool IsOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }

  // Reads up to `size` bytes at the current position: the count, 0 at the end, -1 on failure.
  std::int64_t Read(void* buffer, std::size_t size);
  // Writes all of `data` at the current position.
  bool WriteAll(const void* data, std::size_t size);
  // Writes `data` at `offset` and leaves the current position where it was.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Closes the file; false when the platform reports that the close (and so a late write) failed.
  bool Close();

  bool IsRegularFile() const;
  // The size the file system reports, or -1.
  std::int64_t Size() const;
  bool IsDirectory() const;
  std::optional<FileIdentity> Identity() const;

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// The size of the file at `path`, by a seek to the end of a second, read-only descriptor;
// -1 when it cannot be opened or seeked.
std::int64_t MeasureFileSize(const std::string& path);

// The identity of the file that `path` names now, if it exists.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

}  // namespace stavrin
