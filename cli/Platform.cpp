#include "Platform.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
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
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool InterruptRequested() {
  return interrupted.load();
}

PathKind QueryPath(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::path(path), error);
  if (error || status.type() == std::filesystem::file_type::not_found) {
    // A dangling symbolic link still names something that opening for writing would follow.
    const auto link = std::filesystem::symlink_status(std::filesystem::path(path), error);
    return (!error && link.type() == std::filesystem::file_type::symlink) ? PathKind::kOther
                                                                          : PathKind::kMissing;
  }
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return PathKind::kRegularFile;
    case std::filesystem::file_type::directory:
      return PathKind::kDirectory;
    default:
      return PathKind::kOther;
  }
}

bool RemoveRegularFile(const std::string& path) {
  if (QueryPath(path) != PathKind::kRegularFile) {
    return false;
  }
  return std::remove(path.c_str()) == 0;
}

}  // namespace stavrin::cli
