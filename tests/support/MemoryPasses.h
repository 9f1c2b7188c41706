#pragma once
// The engine's own passes (RunPass, its works and sinks) over bytes in memory, in order or in
// turns, without files: fast enough to compare with the byte-wise model on many cases, and for
// the fuzzers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ContainerModel.h"
#include "PatchSettings.h"
#include "ReferenceModel.h"
#include "format/mpeg2/Sighting.h"
#include "pass/Pass.h"

namespace stavrin::testing {

struct MemoryPass {
  bool inPlace = false;
  unsigned workers = 1;  // 1: in order; more: in turns
  std::size_t pieceBytes = 0;
  std::int32_t profileCode = kProfileMain;
  std::int32_t levelCode = kLevelMain;
  std::int32_t h264Level = 0;     // level_idc H.264 copies are relabelled to (0: none)
  std::uint64_t firstPacket = 0;  // a transport stream's (FormatGuess::firstPacket)
};

struct MemoryPassRun {
  // Copy mode: what was written. In place: the source with every gathered edit made.
  std::vector<std::uint8_t> output;
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t consumed = 0;
  std::uint64_t extensions = 0;
  std::string error;  // a broken contract: bytes written twice, or not at all
};

// A patch pass of an elementary stream. In copy mode the output is cut to the bytes consumed,
// as a job cuts its destination; in place every gathered edit is made.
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

// A container patch in memory: with one worker in order, the sink writing the copy in order;
// with more in turns, the pass writing the pieces.
struct ContainerPassRun {
  // Copy mode: what was written. In place: the source with every gathered edit made.
  std::vector<std::uint8_t> output;
  PassEnd end = PassEnd::kEndOfInput;
  std::uint64_t extensions = 0;
  std::uint64_t containerCopies = 0;  // copies of the indication rewritten in tables
  ContainerSummary summary;
  std::string error;  // copy mode: bytes written out of order, or twice
  // Copy mode in order: the most bytes taken but not yet written at any report of progress.
  std::uint64_t mostHeld = 0;
};
ContainerPassRun RunContainerPassInMemory(std::span<const std::uint8_t> source,
                                          ContainerFormat format, const MemoryPass& pass);
// An empty string when the engine's pass did what the model (ModelContainerPatch) does.
std::string CompareContainerRuns(const ContainerPassRun& engine, const ContainerModelResult& model);

}  // namespace stavrin::testing
