#pragma once
// The few services the command line needs from the operating system, each behind one function
// so that the POSIX and Windows variants stay in Platform.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace stavrin::cli {

// True when standard error is an interactive terminal (progress is drawn only there).
bool StderrIsTerminal();

// From now on the first Ctrl-C sets InterruptRequested() and `jobStop`, which the running job
// polls at its safe points; a second Ctrl-C ends the process the usual way.
void InstallInterruptHandler(std::atomic<bool>& jobStop);
bool InterruptRequested();

enum class PathKind { kMissing, kRegularFile, kDirectory, kOther };
PathKind QueryPath(const std::string& path);

// The size of a regular file; 0 for anything else or when it cannot be learnt.
std::uint64_t FileSize(const std::string& path);

// Removes a regular file; false if it could not be removed.
bool RemoveRegularFile(const std::string& path);

}  // namespace stavrin::cli
