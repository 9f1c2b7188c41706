#pragma once
// The options of `stavrin`, parsed with CLI11.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"

namespace stavrin::cli {

struct Target;

struct CommandLine {
  std::vector<std::string> sources;
  std::optional<std::int32_t> profileCode;  // unset: not given (a patch uses Main)
  std::optional<std::int32_t> levelCode;    // unset: not given (a patch uses Main)
  bool levelAuto = false;                   // -l auto: the lowest level the stream fits
  // -l 4.1: the H.264 level, its level_idc as Table A-1 numbers it (1b: 9); unset: not given.
  std::optional<std::uint8_t> h264Level;
  // The same word's HEVC level (general_level_idc), where HEVC has it: 4.1 is 123.
  std::optional<std::uint8_t> hevcLevel;
  std::optional<std::uint8_t> code;         // --code: the whole profile_and_level_indication
  bool forceCode = false;
  bool forceLevel = false;  // --force-level: relabel H.264 even where frames would reorder
  std::string output;
  bool inPlace = false;
  bool force = false;
  bool info = false;
  bool check = false;              // --check: findings only, nothing written
  const Target* target = nullptr;  // --target: a destination's preset
  bool json = false;
  bool quiet = false;
  bool verify = false;
  bool dryRun = false;
  std::string journal;  // -i: the undo journal to write (empty: none)
  std::string undo;     // the journal to undo, instead of a patch (empty: a patch)
  unsigned jobs = 1;    // -j: sources patched at once, up to kMostJobs
  ContainerHandling format = ContainerHandling::kAuto;
  std::optional<std::uint16_t> pid;  // in a container, the one video stream (PID or stream id)
};

inline constexpr unsigned kMostJobs = 256;

// SOURCE or --output "-": standard input or output.
inline constexpr const char kStandardStream[] = "-";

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
