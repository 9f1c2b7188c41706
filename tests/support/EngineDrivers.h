#pragma once
// Drives the engine the way the tests compare it with the model: the scanner over a chosen
// split into blocks, and whole jobs on real files shown as the dialog shows them, recorded.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "JobWording.h"
#include "PatchJob.h"
#include "RecordingHost.h"
#include "ReferenceModel.h"

namespace stavrin::testing {

// The longest path the dialog hands to a job.
inline constexpr std::size_t kDialogPathBytes = 2047;

struct ScannerRun {
  std::vector<ModelAction> actions;
  bool refused = false;
  std::uint64_t consumed = 0;
  bool insideExtension = false;  // at the end of input
  std::string error;             // a broken scanner contract (no progress, bytes after a refusal)
};

// Feeds `source` to an Mpeg2Scanner in blocks whose sizes `nextBlockSize` chooses (each block
// in a buffer of its own, exactly that large, so that a read outside it is caught by the
// sanitizers), with room for `capacity` actions per call.
ScannerRun RunScanner(std::span<const std::uint8_t> source,
                      const std::function<std::size_t()>& nextBlockSize, std::size_t capacity,
                      std::int32_t profileCode, std::int32_t levelCode);

// Compares an engine scan with the model; returns an empty string when they agree.
std::string CompareScan(const ScannerRun& engine, const ScanModelResult& model);

struct JobRequest {
  std::string sourcePath;
  std::string destPath;
  bool inPlace = false;
  std::int32_t profileCode = kProfileMain;
  std::int32_t levelCode = kLevelMain;
  std::int32_t h264Level = 0;  // as PatchSettings's
  bool relabelMpeg2 = true;
  JobEnvironment environment;
  MillisecondTimer readTimer = StoppedClock;

  // A clock that never moves: every job then ends with "[elapsed: 0 sec]".
  static std::uint32_t StoppedClock() { return 0; }
};

struct JobRun {
  JobOutcome outcome;
  std::vector<HostCall> calls;
  std::uint32_t elapsedSeconds = 0;
};

// Runs one job as the dialog shows it, on `host`, with the stopped clock.
JobOutcome RunShown(PatchSettings& settings, RecordingHost& host,
                       const JobEnvironment& environment);

JobRun RunJob(const JobRequest& request, RecordingHost& host);
inline JobRun RunJob(const JobRequest& request) {
  RecordingHost host;
  return RunJob(request, host);
}

// One job on a real file, compared with the model: the destination (or the source after an
// in-place job), every host call and the outcome. Uses `folder` for its files; returns an empty
// string when engine and model agree, else the first differences.
struct JobCheck {
  bool inPlace = false;
  bool inTurns = true;
  std::size_t pieceBytes = 0;
  std::int32_t profileCode = kProfileMain;
  std::int32_t levelCode = kLevelMain;
};
std::string CompareJobWithModel(const std::filesystem::path& folder,
                                std::span<const std::uint8_t> source, const JobCheck& check);
// The same in both modes, in order and in turns, at the default piece size; each difference
// is labelled with its mode and way.
std::string CompareJobWithModelEveryWay(const std::filesystem::path& folder,
                                        std::span<const std::uint8_t> source,
                                        std::int32_t profileCode, std::int32_t levelCode);

// "CopyInTurns", "InPlaceInOrder" and so on: names for cases run in both modes both ways.
std::string ModeAndPathName(bool inPlace, bool inTurns);

// Three workers in turns, or one in order. In turns, unless a piece size is set already, a
// stream of `streamSize` bytes is read in five pieces, so that even a small test stream is shared
// out; with no size, pieces are 64 KiB.
void ChooseWorkers(JobEnvironment& environment, bool inTurns, std::size_t streamSize = 0);

// Descriptors open in this process (Linux), or -1 where that cannot be counted.
int OpenDescriptorCount();

}  // namespace stavrin::testing
