/*
 * Implements File over the Windows C runtime's descriptors. Files are opened in binary mode with
 * every sharing mode allowed. Each transfer is capped at 1 GiB per call, because the runtime takes
 * 32-bit counts. WriteAt is built from seeking, writing and seeking back. File identity comes from
 * the operating-system handle behind a descriptor or path.
 */
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "FileAccess.h"

namespace stavrin {

namespace {

// The C runtime's calls take 32-bit counts; the engine never asks for more than this at once.
constexpr std::size_t kLargestTransfer = 1u << 30;

// The 64-bit index joins the two 32-bit halves as high << 32 | low; an invalid handle or failed
// query gives no identity.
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

File File::Open(const std::string& path, Mode mode) {
  // Binary mode keeps the runtime from translating newline bytes, and _O_NOINHERIT keeps child
  // processes from inheriting the descriptor.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case Mode::kRead:
      // The sequential-access hint is given only to the reading modes, matching the POSIX advice.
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
  // A nonzero result is an error; descriptor is reset to -1 so the File returned is not open. The
  // permission flags matter only when the file is created.
  if (_sopen_s(&descriptor, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    descriptor = -1;
  }
  return File(descriptor);
}

std::int64_t File::Read(void* buffer, std::size_t size) {
  // Larger requests are clamped, so a read may return fewer bytes than asked; callers take that as
  // a partial read.
  const auto count = static_cast<unsigned>(size < kLargestTransfer ? size : kLargestTransfer);
  return _read(descriptor_, buffer, count);
}

bool File::WriteAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const auto count = static_cast<unsigned>(size < kLargestTransfer ? size : kLargestTransfer);
    // _write returns -1 on failure; 0 with bytes remaining is treated the same way so the loop
    // ends.
    const int n = _write(descriptor_, bytes, count);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  // The runtime has no positional write, so the current position is saved, the write done at
  // offset and the position restored; both must succeed for true.
  const __int64 position = _lseeki64(descriptor_, 0, SEEK_CUR);
  if (position < 0 || _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return false;
  }
  const bool written = WriteAll(data, size);
  // The position is restored even when the write failed, so a later Read still continues from
  // where it was.
  const bool restored = _lseeki64(descriptor_, position, SEEK_SET) == position;
  return written && restored;
}

bool File::Close() {
  if (descriptor_ < 0) {
    return true;
  }
  const int result = _close(descriptor_);
  descriptor_ = -1;
  // Unlike the POSIX version, any nonzero result from _close counts as failure.
  return result == 0;
}

bool File::IsRegularFile() const {
  struct _stati64 status {};
  return _fstati64(descriptor_, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

std::int64_t File::Size() const {
  struct _stati64 status {};
  return _fstati64(descriptor_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

bool File::IsDirectory() const {
  struct _stati64 status {};
  return _fstati64(descriptor_, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

std::optional<FileIdentity> File::Identity() const {
  // _get_osfhandle returns INVALID_HANDLE_VALUE for a bad descriptor, which IdentityOfHandle turns
  // into no identity.
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)));
}

std::int64_t MeasureFileSize(const std::string& path) {
  int descriptor = -1;
  if (_sopen_s(&descriptor, path.c_str(), _O_RDONLY | _O_BINARY | _O_SEQUENTIAL, _SH_DENYNO,
               _S_IREAD) != 0) {
    return -1;
  }
  // Measured on its own descriptor, closed right after, so no File's position moves; -1 from the
  // seek is returned as is.
  const __int64 size = _lseeki64(descriptor, 0, SEEK_END);
  _close(descriptor);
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
  // The handle is closed whether or not the identity could be read.
  auto identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

}  // namespace stavrin

#endif  // _WIN32
