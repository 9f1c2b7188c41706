/*
 * Implements File and the path helpers on Windows over the C runtime's descriptor calls, with
 * Win32 handle queries for a file's identity (volume serial number and file index). Positioned
 * reads and writes have no single call here, so they save the descriptor's position, seek,
 * transfer and seek back. Most failures reach error_ through Failed(), which copies errno, while
 * Open and Truncate store the errno_t their call returns.
 */
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "FileAccess.h"

namespace stavrin {

namespace {

// The C runtime's calls take 32-bit counts; the engine never asks for more than this at once.
constexpr std::size_t kLargestTransfer = 1u << 30;

// Joins the 64-bit file index from its two 32-bit halves: high 1 and low 5 give 0x100000005. It
// returns nullopt for an invalid handle or a failed query, and Status() passes that on as an
// absent identity.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
    return std::nullopt;
  }
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace

// Returning false lets a failing call end with "return ... || Failed()".
bool File::Failed() {
  error_ = errno;
  return false;
}

File File::Open(const std::string& path, Mode mode) {
  // _O_BINARY stops newline translation, so bytes land at the offsets the journal gives;
  // _O_NOINHERIT keeps the descriptor out of child processes.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case Mode::kRead:
      flags |= _O_RDONLY | _O_SEQUENTIAL;
      break;
    case Mode::kReadWrite:
      flags |= _O_RDWR | _O_SEQUENTIAL;
      break;
    case Mode::kCreateOrEmpty:
      flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
      break;
  }
  int descriptor = -1;
  // _SH_DENYNO lets others keep the file open; the permission argument only matters when the file
  // is created.
  const errno_t error =
      _sopen_s(&descriptor, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  File file(error == 0 ? descriptor : -1);
  // On success error is 0, so error_ starts clear.
  file.error_ = error;
  return file;
}

std::int64_t File::Read(void* buffer, std::size_t size) {
  // A larger request is capped and returns a short count, so callers must loop until 0, which
  // means end of file.
  const auto count = static_cast<unsigned>(size < kLargestTransfer ? size : kLargestTransfer);
  const int n = _read(descriptor_, buffer, count);
  if (n < 0) {
    Failed();
  }
  return n;
}

std::int64_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // The position is saved and put back, so a later Read carries on where it would have without
  // this call.
  const __int64 position = _lseeki64(descriptor_, 0, SEEK_CUR);
  if (position < 0 || _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    Failed();
    return -1;
  }
  const std::int64_t n = Read(buffer, size);
  // A failed restore returns -1 even after a good read, since later reads would start in the wrong
  // place.
  if (_lseeki64(descriptor_, position, SEEK_SET) != position) {
    Failed();
    return -1;
  }
  return n;
}

bool File::WriteAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const auto count = static_cast<unsigned>(size < kLargestTransfer ? size : kLargestTransfer);
    const int n = _write(descriptor_, bytes, count);
    if (n <= 0) {
      if (n == 0) {
        // A write that moves nothing sets no errno, so ENOSPC is set to keep LastError()
        // meaningful.
        errno = ENOSPC;
      }
      return Failed();
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const __int64 position = _lseeki64(descriptor_, 0, SEEK_CUR);
  if (position < 0 || _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return Failed();
  }
  const bool written = WriteAll(data, size);
  // The position is put back whether or not the write succeeded; either failure makes the call
  // return false.
  const bool restored = _lseeki64(descriptor_, position, SEEK_SET) == position;
  return (written && restored) || Failed();
}

bool File::Sync() {
  if (_commit(descriptor_) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::Truncate(std::uint64_t size) {
  const errno_t error = _chsize_s(descriptor_, static_cast<__int64>(size));
  if (error != 0) {
    error_ = error;
    return false;
  }
  return true;
}

// Nothing is reserved here; the file grows only as writes extend it.
void File::Reserve(std::uint64_t /*size*/) {}

bool File::Close() {
  if (descriptor_ < 0) {
    return true;
  }
  const int result = _close(descriptor_);
  // Cleared before the result is checked, so a second Close returns true without closing again.
  descriptor_ = -1;
  return result == 0 || Failed();
}

std::optional<FileStatus> File::Status() const {
  struct _stati64 status {};
  if (_fstati64(descriptor_, &status) != 0) {
    return std::nullopt;
  }
  FileStatus result;
  const auto type = status.st_mode & _S_IFMT;
  result.kind = type == _S_IFREG   ? FileKind::kRegular
                : type == _S_IFDIR ? FileKind::kDirectory
                                   : FileKind::kOther;
  result.size = static_cast<std::int64_t>(status.st_size);
  result.permissions = static_cast<std::uint32_t>(status.st_mode & 0777);
  // The identity comes from the OS handle behind the descriptor, since _fstati64 gives no file
  // index.
  result.identity = IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)));
  return result;
}

std::int64_t MeasureFileSize(const std::string& path) {
  int descriptor = -1;
  if (_sopen_s(&descriptor, path.c_str(), _O_RDONLY | _O_BINARY | _O_SEQUENTIAL, _SH_DENYNO,
               _S_IREAD) != 0) {
    return -1;
  }
  const __int64 size = _lseeki64(descriptor, 0, SEEK_END);
  _close(descriptor);
  // A failed seek returns -1, the same value as a failed open.
  return size;
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  // No access rights are needed to read a file's identity, and backup semantics let a folder
  // be opened too; every sharing mode is allowed, so nobody else's open is disturbed.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  auto identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileStatus> StatusOfPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FileStatus result;
  // The directory bit is tested first, then the device bit; everything else counts as regular.
  result.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                : (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0  ? FileKind::kOther
                                                                        : FileKind::kRegular;
  result.size =
      static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  // Only the read-only attribute is known: 0444 when it is set, else 0666.
  result.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  // Opens the file a second time; the identity stays absent if that open fails.
  result.identity = IdentityOfPath(path);
  return result;
}

std::string SystemErrorText(int error) {
  char text[256] = {};
  // The zeroed buffer gives an empty string if strerror_s writes nothing; longer texts are cut to
  // fit.
  strerror_s(text, sizeof text, error);
  return text;
}

}  // namespace stavrin

#endif  // _WIN32
