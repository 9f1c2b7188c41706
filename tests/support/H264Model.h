#pragma once
// A whole-buffer model of the H.264 scanner, kept naive: it finds every unit of the stream first
// (each 00 00 01 with the byte after it, or each unit behind its length) and then applies the
// rule to each unit's first bytes. The engine's resumable scanner is checked against it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "NalScanRun.h"
#include "ReferenceModel.h"
#include "format/Codec.h"
#include "scan/ScanAction.h"

namespace stavrin::testing {

// The actions of scanning all of `source`, framed as `coding` says, relabelling to `levelIdc`
// (1b: 9; 0: no level). After a refusal nothing more is scanned.
std::vector<ModelAction> ModelH264Scan(std::span<const std::uint8_t> source,
                                       const StreamCoding& coding, std::uint8_t levelIdc,
                                       bool reportStartCodes);

// Feeds `source` to an H264Scanner in blocks of the sizes `blocks` gives in turn (the last one
// repeated; 0 is taken as 1), with room for `room` actions at a time, each block in a buffer of
// its own. With `passOver`, each block is first offered to PassOver() with its own index. The
// actions in order, until the end or a refusal; an impossible step is an error.
NalScanRun RunH264Scanner(std::span<const std::uint8_t> source, const StreamCoding& coding,
                          std::uint8_t levelIdc, bool reportStartCodes,
                          std::span<const std::size_t> blocks, std::size_t room,
                          bool passOver = false);

// Empty when the actions agree, else where they first differ.
std::string CompareH264Actions(const std::vector<ModelAction>& engine,
                               const std::vector<ModelAction>& model);

}  // namespace stavrin::testing
