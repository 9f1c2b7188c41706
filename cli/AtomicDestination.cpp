#include "AtomicDestination.h"

#include <cerrno>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace stavrin::cli {
namespace {

constexpr int kNameAttempts = 100;

// "dir/.name.stavrin-XXXXXX" for "dir/name", with a fresh random tail on each call.
std::string TemporaryName(const std::string& path) {
  // Jobs side by side name their copies at once: one generator for each thread.
  thread_local std::minstd_rand random{std::random_device{}()};
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string tail(6, 'X');
  for (char& c : tail) {
    c = kLetters[random() % (sizeof kLetters - 1)];
  }
  return folder + "." + name + ".stavrin-" + tail;
}

#ifndef _WIN32

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file no one sees in `target`'s folder: unnamed where the file system allows it (and
// /proc/self/fd can name it later), otherwise a temporary name. -1 with errno on failure.
int CreateHidden(const std::string& target, mode_t mode, std::string& temporary) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int descriptor =
        ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);  // less umask
    if (descriptor >= 0) {
      return descriptor;
    }
  }
#endif
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryName(target);
    const int descriptor = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      temporary = std::move(name);
      return descriptor;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// The file a symbolic link names: replacing it keeps the link, as writing through it would.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool IsNullDevice(const struct stat& status) {
  struct stat null {};
  return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null) == 0 &&
         null.st_rdev == status.st_rdev;
}

// An unnamed (O_TMPFILE) file gets a temporary name, so that it survives its close and can be
// linked or renamed. 0, or the error number.
int NameHidden(File& file, const std::string& target, std::string& temporary) {
  if (!temporary.empty()) {
    return 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryName(target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = std::move(name);
      return 0;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return errno;
}

// link() fails if the name exists. File systems without hard links (FAT) get a rename after a
// last look instead. 0, or the error number; the temporary name is gone either way.
int Publish(const std::string& temporary, const std::string& target, bool overwrite) {
  int error = 0;
  if (overwrite) {
    error = ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
  } else if (::link(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    struct stat status {};
    if ((error == EPERM || error == EOPNOTSUPP || error == EMLINK) &&
        ::lstat(target.c_str(), &status) != 0) {
      error = ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
  }
  ::unlink(temporary.c_str());  // after a link the file keeps its new name
  return error;
}

void RemoveTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
}

#else  // _WIN32

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Files are created under their temporary name here: nothing to do.
int NameHidden(File& /*file*/, const std::string& /*target*/, std::string& /*temporary*/) {
  return 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails if the name exists. 0, or the error number.
int Publish(const std::string& temporary, const std::string& target, bool overwrite) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExA(temporary.c_str(), target.c_str(), flags)) {
    return 0;
  }
  const int error = ErrnoOf(GetLastError());
  DeleteFileA(temporary.c_str());
  return error;
}

void RemoveTemporary(const std::string& temporary) {
  DeleteFileA(temporary.c_str());
}

#endif

// The copy, written under no name or a hidden one beside `target`, and given its name only once
// it is complete.
class AtomicDestination final : public Destination {
 public:
  // `temporary` is empty while the file has no name (O_TMPFILE). `replaces`: a file of that
  // name exists, and -f said to replace it.
  AtomicDestination(File file, std::string target, std::string temporary, bool overwrite,
                    bool replaces, AtomicDestinations::Check check)
      : file_(std::move(file)),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        overwrite_(overwrite),
        replaces_(replaces),
        check_(std::move(check)) {}
  ~AtomicDestination() override { Abandon(0); }

  File& file() override { return file_; }
  bool Positioned() const override { return true; }
  int LastError() const override { return error_ != 0 ? error_ : file_.LastError(); }

  bool Commit(std::uint64_t length) override {
    // Workers that write pieces at their offsets may have written past the end of what was
    // handled in order. Over an existing file the data reaches the disk before the name moves, so
    // that a power cut cannot leave an empty file where the old one was.
    if (!file_.Truncate(length) || (replaces_ && !file_.Sync())) {
      Abandon(length);
      return false;
    }
    error_ = NameHidden(file_, target_, temporary_);
    if (error_ == 0 && check_ && !check_(temporary_)) {
      error_ = AtomicDestinations::kCheckFailed;
    }
    if (error_ != 0 || !file_.Close()) {
      Abandon(length);
      return false;
    }
    error_ = Publish(temporary_, target_, overwrite_);
    temporary_.clear();
    return error_ == 0;
  }

  void Abandon(std::uint64_t /*length*/) override {
    file_.Close();  // an unnamed file is freed by the kernel here
    if (!temporary_.empty()) {
      RemoveTemporary(temporary_);
      temporary_.clear();
    }
  }

 private:
  File file_;
  std::string target_;
  std::string temporary_;
  bool overwrite_;
  bool replaces_;
  AtomicDestinations::Check check_;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<Destination> AtomicDestinations::Open(const std::string& path,
                                                      const FileStatus& source,
                                                      DestinationRefusal& refusal, int& error) {
  refusal = DestinationRefusal::kOpenFailed;
#ifdef _WIN32
  (void)source;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = EISDIR;
      return nullptr;
    }
    if (!overwrite_) {
      refusal = DestinationRefusal::kExists;
      return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      return DirectDestinations().Open(path, source, refusal, error);
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = TemporaryName(path);
    int descriptor = -1;
    const errno_t failure = _sopen_s(&descriptor, temporary.c_str(),
                                     _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                                     _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (failure == 0) {
      return std::make_unique<AtomicDestination>(File::Adopt(descriptor), path,
                                                 std::move(temporary), overwrite_,
                                                 attributes != INVALID_FILE_ATTRIBUTES, check_);
    }
    if (failure != EEXIST) {
      error = failure;
      return nullptr;
    }
  }
  error = EEXIST;
  return nullptr;
#else
  std::string target = path;
  struct stat status {};
  const bool exists = ::lstat(path.c_str(), &status) == 0;
  if (exists) {
    if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) == 0) {
      target = Resolved(path);
    }
    if (S_ISDIR(status.st_mode)) {
      error = EISDIR;
      return nullptr;
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      // A device or a pipe cannot be replaced, only written; /dev/null needs no -f.
      if (!overwrite_ && !IsNullDevice(status)) {
        refusal = DestinationRefusal::kExists;
        return nullptr;
      }
      return DirectDestinations().Open(path, source, refusal, error);
    }
    if (!overwrite_) {
      refusal = DestinationRefusal::kExists;
      return nullptr;
    }
  }
  // open() takes the umask off.
  const mode_t mode = source.kind == FileKind::kRegular ? (source.permissions & 0777) : 0666;
  std::string temporary;
  const int descriptor = CreateHidden(target, mode, temporary);
  if (descriptor < 0) {
    error = errno;
    return nullptr;
  }
  return std::make_unique<AtomicDestination>(File::Adopt(descriptor), std::move(target),
                                             std::move(temporary), overwrite_, exists, check_);
#endif
}

}  // namespace stavrin::cli
