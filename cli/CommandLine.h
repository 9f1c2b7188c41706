#pragma once
// The options of `stavrin`, parsed with CLI11.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stavrin::cli {

struct CommandLine {
  std::vector<std::string> sources;
  std::optional<std::int32_t> profileCode;  // unset: not given (a patch uses Main)
  std::optional<std::int32_t> levelCode;    // unset: not given (a patch uses Main)
  std::string output;
  bool inPlace = false;
  bool force = false;
  bool info = false;
  bool json = false;
  bool quiet = false;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Stopped by a signal: 128 + its number, as a shell reports a process the signal ended (130
// after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP).
inline constexpr int ExitStatusOfSignal(int signal) {
  return 128 + signal;
}

// Fills `commandLine`. Returns nullopt when the program should go on, otherwise the exit status
// (0 after --help or --version, 2 after a usage error, whose message is already printed).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& commandLine);

}  // namespace stavrin::cli
