#pragma once
// The few services the command line needs from the operating system, each behind one function
// so that the POSIX and Windows variants stay in Platform.cpp.

#include <atomic>
#include <cstddef>

namespace stavrin::cli {

// True when standard error is an interactive terminal (progress is drawn only there).
bool StderrIsTerminal();

// The width of the terminal on standard error, in columns (80 when it cannot be learnt).
int StderrColumns();

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the console)
// ask the program to stop, every one of them, the second as well as the first: none ends the
// process at once, which would leave a partial file under its name. Called first thing.
void InstallStopHandlers();

// A reader of standard output (or of a pipe given with -o) that goes away makes a failed write,
// which is reported, instead of ending the program silently by SIGPIPE. Called first thing.
void IgnoreBrokenPipes();

// How many jobs' stop flags may be forwarded to at once.
inline constexpr std::size_t kMostStopForwards = 1024;

// While it lives, a stop asked for also sets `jobStop`, a running job's own flag (at once if a
// stop already was asked for). Jobs side by side each hold one; `jobStop` outlives it.
class StopForwarding {
 public:
  explicit StopForwarding(std::atomic<bool>& jobStop);
  ~StopForwarding();
  StopForwarding(const StopForwarding&) = delete;
  StopForwarding& operator=(const StopForwarding&) = delete;

 private:
  std::size_t slot_;
};

// The number of the first signal that asked to stop; 0 if none did.
int StopSignal();

}  // namespace stavrin::cli
