/*
 * Implements File on POSIX descriptors, with one system call per operation. Open, read and write
 * calls retry when interrupted by a signal. The type and size queries use fstat on the open
 * descriptor. MeasureFileSize and IdentityOfPath work by path, leaving any open File untouched.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileAccess.h"

namespace stavrin {

File File::Open(const std::string& path, Mode mode) {
  // O_CLOEXEC keeps the descriptor from passing to programs started by exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreateOrEmpty:
      // Mode 0666 applies only when the file is created, and the process umask still narrows it.
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  // The advice is only a hint, so its result is ignored; write-only destinations get none.
  if (descriptor >= 0 && mode != Mode::kCreateOrEmpty) {
    // The source is read from start to end once, in place too.
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return File(descriptor);
}

std::int64_t File::Read(void* buffer, std::size_t size) {
  for (;;) {
    // Retrying on EINTR means the caller sees -1 only for a real failure.
    const ssize_t n = ::read(descriptor_, buffer, size);
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

bool File::WriteAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(descriptor_, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes while some remain counts as failure, so the loop cannot spin forever.
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // pwrite leaves the file position alone, so Read on the same descriptor continues where it
    // was, as the in-place channels need.
    const ssize_t n = ::pwrite(descriptor_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Close() {
  if (descriptor_ < 0) {
    return true;
  }
  // The descriptor is gone after close() whatever it returns; EINTR is no failure here.
  const int result = ::close(descriptor_);
  // Cleared before returning, so the destructor's later Close sees -1 and returns true without
  // closing again.
  descriptor_ = -1;
  return result == 0 || errno == EINTR;
}

bool File::IsRegularFile() const {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
}

std::int64_t File::Size() const {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

bool File::IsDirectory() const {
  struct stat status {};
  return ::fstat(descriptor_, &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<FileIdentity> File::Identity() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

std::int64_t MeasureFileSize(const std::string& path) {
  File file = File::Open(path, File::Mode::kRead);
  if (!file.IsOpen()) {
    return -1;
  }
  // A second descriptor keeps this File's position untouched; lseek's -1 on failure passes
  // through, and the descriptor closes when file goes out of scope.
  return static_cast<std::int64_t>(::lseek(file.descriptor(), 0, SEEK_END));
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat status {};
  // An empty path gives no identity without calling stat; stat follows symbolic links, so the
  // identity is that of the target.
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace stavrin

#endif  // !_WIN32
