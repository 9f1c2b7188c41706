#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileAccess.h"

namespace stavrin {

namespace {

// Repeats a transfer until all of it is done, as short counts and interruptions require; `step`
// moves up to `left` bytes at `done` bytes into the transfer and returns the count or -1.
template <typename Step>
bool TransferAll(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;  // a write that moves nothing: the device is full
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

FileStatus StatusOf(const struct stat& status) {
  FileStatus result;
  result.kind = S_ISREG(status.st_mode)   ? FileKind::kRegular
                : S_ISDIR(status.st_mode) ? FileKind::kDirectory
                                          : FileKind::kOther;
  result.size = static_cast<std::int64_t>(status.st_size);
  result.permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
  result.identity = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                 static_cast<std::uint64_t>(status.st_ino)};
  return result;
}

}  // namespace

bool File::Failed() {
  error_ = errno;
  return false;
}

File File::Open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreateOrEmpty:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  File file(descriptor);
  if (descriptor < 0) {
    file.error_ = errno;
  } else if (mode != Mode::kCreateOrEmpty) {
    // The source is read from start to end once, in place too.
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return file;
}

std::int64_t File::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(descriptor_, buffer, size);
    if (n >= 0) {
      return n;
    }
    if (errno != EINTR) {
      Failed();
      return -1;
    }
  }
}

std::int64_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(descriptor_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      return n;
    }
    if (errno != EINTR) {
      Failed();
      return -1;
    }
  }
}

bool File::WriteAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return TransferAll(size,
                     [&](std::size_t done, std::size_t left) {
                       return ::write(descriptor_, bytes + done, left);
                     }) ||
         Failed();
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return TransferAll(size,
                     [&](std::size_t done, std::size_t left) {
                       return ::pwrite(descriptor_, bytes + done, left,
                                       static_cast<off_t>(offset + done));
                     }) ||
         Failed();
}

bool File::Sync() {
  return ::fsync(descriptor_) == 0 || Failed();
}

bool File::Truncate(std::uint64_t size) {
  return ::ftruncate(descriptor_, static_cast<off_t>(size)) == 0 || Failed();
}

void File::Reserve(std::uint64_t size) {
#ifdef __linux__
  // FALLOC_FL_KEEP_SIZE: the blocks are reserved, the length stays what the writes make it.
  if (size > 0) {
    (void)::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  }
#else
  (void)size;
#endif
}

bool File::Close() {
  if (descriptor_ < 0) {
    return true;
  }
  // The descriptor is gone after close() whatever it returns; EINTR is no failure here.
  const int result = ::close(descriptor_);
  descriptor_ = -1;
  return result == 0 || errno == EINTR || Failed();
}

std::optional<FileStatus> File::Status() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    return std::nullopt;
  }
  return StatusOf(status);
}

std::int64_t MeasureFileSize(const std::string& path) {
  // Without blocking: opening a FIFO whose writer has gone would wait for the next writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return -1;
  }
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  ::close(descriptor);
  return static_cast<std::int64_t>(end);
}

std::optional<FileStatus> StatusOfPath(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return StatusOf(status);
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  const std::optional<FileStatus> status = StatusOfPath(path);
  return status ? status->identity : std::nullopt;
}

std::string SystemErrorText(int error) {
  return std::strerror(error);
}

}  // namespace stavrin

#endif  // !_WIN32
