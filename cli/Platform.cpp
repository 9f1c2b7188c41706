#include "Platform.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace stavrin::cli {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool>* jobStopFlag = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flags are set in a handler");

extern "C" void OnInterrupt(int /*signal*/) {
  interrupted.store(true);
  if (jobStopFlag != nullptr) {
    jobStopFlag->store(true);
  }
}

}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

void InstallInterruptHandler(std::atomic<bool>& jobStop) {
  jobStopFlag = &jobStop;
#ifdef _WIN32
  // The Windows runtime resets the handler to the default before calling it.
  std::signal(SIGINT, OnInterrupt);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: an interrupted read simply goes on, and the job stops at its next safe point
  // instead of seeing a failed read. SA_RESETHAND: a second Ctrl-C ends the process at once.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool InterruptRequested() {
  return interrupted.load();
}

PathKind QueryPath(const std::string& path) {
#ifdef _WIN32
  // The 8-bit variant, as for every path the tool opens.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return PathKind::kMissing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::kDirectory;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther : PathKind::kRegularFile;
#else
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    // A dangling symbolic link still names something that opening for writing would follow.
    return lstat(path.c_str(), &status) == 0 ? PathKind::kOther : PathKind::kMissing;
  }
  if (S_ISREG(status.st_mode)) {
    return PathKind::kRegularFile;
  }
  return S_ISDIR(status.st_mode) ? PathKind::kDirectory : PathKind::kOther;
#endif
}

std::uint64_t FileSize(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return 0;
  }
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
#else
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
             ? static_cast<std::uint64_t>(status.st_size)
             : 0;
#endif
}

bool RemoveRegularFile(const std::string& path) {
  if (QueryPath(path) != PathKind::kRegularFile) {
    return false;
  }
  return std::remove(path.c_str()) == 0;
}

}  // namespace stavrin::cli
