#include "Platform.h"

#include <array>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace stavrin::cli {
namespace {

std::atomic<int> stopSignal{0};
// The stop flags of the running jobs; a handler only reads them, so a fixed table will do.
std::array<std::atomic<std::atomic<bool>*>, kMostStopForwards> jobStopFlags{};

static_assert(std::atomic<int>::is_always_lock_free, "the stop flags are set in a handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the stop flags are set in a handler");

void RequestStop(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);  // the first one names the exit status
  for (std::atomic<std::atomic<bool>*>& slot : jobStopFlags) {
    if (std::atomic<bool>* flag = slot.load()) {
      flag->store(true);
    }
  }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      RequestStop(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      RequestStop(SIGBREAK);
      return TRUE;
    default:
      // The console closes (or the session ends): the process is ended once this returns, so
      // give the job its few seconds to reach a safe point and clean up.
      RequestStop(SIGTERM);
      Sleep(4000);
      return TRUE;
  }
}
#else
extern "C" void OnStopSignal(int signal) {
  RequestStop(signal);
}
#endif

}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

int StderrColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  struct winsize size {};
  if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
#endif
  return 80;
}

void InstallStopHandlers() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: an interrupted read simply goes on, and the job stops at its next safe point
  // instead of seeing a failed read. No SA_RESETHAND: a second signal must not kill mid-write.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
#endif
}

void IgnoreBrokenPipes() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

StopForwarding::StopForwarding(std::atomic<bool>& jobStop) : slot_(kMostStopForwards) {
  for (std::size_t i = 0; i < jobStopFlags.size(); ++i) {
    std::atomic<bool>* none = nullptr;
    if (jobStopFlags[i].compare_exchange_strong(none, &jobStop)) {
      slot_ = i;
      break;
    }
  }
  // Looked at after the flag is in the table: a stop asked for meanwhile reaches it either way.
  if (stopSignal.load() != 0) {
    jobStop.store(true);
  }
}

StopForwarding::~StopForwarding() {
  if (slot_ < jobStopFlags.size()) {
    jobStopFlags[slot_].store(nullptr);
  }
}

int StopSignal() {
  return stopSignal.load();
}

}  // namespace stavrin::cli
