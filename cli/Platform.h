#pragma once
// The few services the command line needs from the operating system, each behind one function
// so that the POSIX and Windows variants stay in Platform.cpp.

#include <atomic>

namespace stavrin::cli {

// True when standard error is an interactive terminal (progress is drawn only there).
bool StderrIsTerminal();

// The width of the terminal on standard error, in columns (80 when it cannot be learnt).
int StderrColumns();

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the console)
// ask the program to stop, every one of them, the second as well as the first: none ends the
// process at once, which would leave a partial file under its name. Called first thing.
void InstallStopHandlers();

// The running job's own stop flag, set when a stop is asked for (at once if one already was).
void ForwardStopTo(std::atomic<bool>& jobStop);

// The number of the first signal that asked to stop; 0 if none did.
int StopSignal();

}  // namespace stavrin::cli
