#pragma once
// The engine's passes over bytes in memory, in order or side by side, without files: fast enough
// to compare with the byte-wise model on millions of cases, and for the fuzzer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ContainerModel.h"
#include "PatchSettings.h"
#include "ReferenceModel.h"
#include "Sighting.h"
#include "StreamPass.h"

namespace stavrin::testing {

struct MemoryPass {
  bool inPlace = false;
  unsigned workers = 1;  // 1: in order; more: side by side wherever the stream has two stretches
  std::size_t pieceBytes = 0;
  std::size_t stretchBytes = 0;
  bool withoutThreads = false;  // side by side, all stretches on the calling thread
  std::int32_t profileCode = kProfileMain;
  std::int32_t levelCode = kLevelMain;
};

struct MemoryPassRun {
  // Copy mode: what was written. In place: the source with every gathered edit made.
  std::vector<std::uint8_t> output;
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t consumed = 0;
  std::uint64_t extensions = 0;
  bool sideBySide = false;  // whether the pass really ran in stretches
  std::string error;        // a broken contract: bytes written twice, or not at all
};

// A patch pass. In copy mode the output is cut to the bytes consumed, as a job cuts its
// destination; in place every edit of the stretches that count is made.
MemoryPassRun RunPatchPassInMemory(std::span<const std::uint8_t> source, const MemoryPass& pass);

// The same as the model gives it, for comparison.
MemoryPassRun ModelPatchPass(std::span<const std::uint8_t> source, const MemoryPass& pass);

// A survey pass: every sighting, in order, and how the pass ended.
struct MemorySurveyRun {
  std::vector<Sighting> sightings;
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t consumed = 0;
};
MemorySurveyRun RunSurveyPassInMemory(std::span<const std::uint8_t> source, const MemoryPass& pass);
// What the model's detector sees, as sightings: the bytes of each cut at the end of the scan.
MemorySurveyRun ModelSurvey(std::span<const std::uint8_t> source);

// An empty string when the two agree, else the first difference.
std::string ComparePatchRuns(const MemoryPassRun& engine, const MemoryPassRun& model);
std::string CompareSurveyRuns(const MemorySurveyRun& engine, const MemorySurveyRun& model);

// A container patch in memory, demultiplexed in order as containers always are: with one worker
// from a block source, with more in turns (copy mode: the pass writes the pieces).
struct ContainerPassRun {
  // Copy mode: what was written. In place: the source with every gathered edit made.
  std::vector<std::uint8_t> output;
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t extensions = 0;
  ContainerSummary summary;
  std::string error;  // copy mode: bytes written out of order, or twice
};
ContainerPassRun RunContainerPassInMemory(std::span<const std::uint8_t> source,
                                          ContainerFormat format, const MemoryPass& pass);
// An empty string when the engine's pass did what the model (ModelContainerPatch) does.
std::string CompareContainerRuns(const ContainerPassRun& engine, const ContainerModelResult& model);

}  // namespace stavrin::testing
