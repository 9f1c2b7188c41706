#pragma once
// A byte-at-a-time model of the scanner, the pass and the job, kept deliberately naive:
// it consumes one byte, answers it, and moves the three-state detector exactly as the format
// description reads. The engine's block-wise, vectorised implementation is checked against it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PatchJob.h"
#include "RecordingHost.h"
#include "scan/Mpeg2Scanner.h"

namespace stavrin::testing {

struct ModelAction {
  ScanAction::Kind kind;
  std::uint8_t value;  // the replacement, or 0xBA for a refusal
  std::uint64_t offset;
  bool operator==(const ModelAction&) const = default;
};

struct ScanModelResult {
  std::vector<ModelAction> actions;
  bool refused = false;
  std::uint64_t consumed = 0;  // bytes consumed up to the end of input or the refusal
  Mpeg2Scanner::Stage stage = Mpeg2Scanner::Stage::kDetecting;  // at the end
  PrefixState prefix = PrefixState::kNoZero;
};

// Scans the whole of `source` with fixed codes. With `withStartCodes`, every start code the
// detector completes is a kStartCode action too (at the offset of its value byte).
ScanModelResult ModelScan(std::span<const std::uint8_t> source, std::int32_t profileCode,
                          std::int32_t levelCode, bool withStartCodes = false);

struct JobModelInput {
  std::span<const std::uint8_t> source;
  bool inPlace = false;
  std::int32_t profileCode = kProfileMain;
  std::int32_t levelCode = kLevelMain;
  std::optional<std::int64_t> sourceSize;  // defaults to the length of `source`
  std::uint32_t elapsedSeconds = 0;
};

struct JobModelResult {
  // Copy mode: the destination. In place: the source file after the job.
  std::vector<std::uint8_t> output;
  std::vector<HostCall> calls;
  JobEnd end = JobEnd::kCompleted;
  std::uint64_t bytesConsumed = 0;
  std::uint64_t extensionsPatched = 0;
  std::vector<std::uint64_t> writtenOffsets;  // in place: every byte written, in order
};

// The job once its files are open: scan, progress, refusal or end of input, final status.
JobModelResult ModelJob(const JobModelInput& input);

// "Done!  [elapsed: N sec]".
std::string DoneText(std::uint32_t seconds);
// A message with "%s" replaced by `path`.
std::string FormatMessage(const char* format, const std::string& path);

}  // namespace stavrin::testing
