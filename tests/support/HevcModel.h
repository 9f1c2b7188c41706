#pragma once
// A whole-buffer model of the HEVC scanner, kept naive: it finds every unit of the stream first
// (from each 00 00 01 to the next, or each unit behind its length), takes out the escapes of a
// VPS's or SPS's payload, and reads its level bytes where profile_tier_level puts them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "H264Model.h"

namespace stavrin::testing {

// The actions of scanning all of `source`, framed as `coding` says, relabelling to
// general_level_idc `levelIdc` (0: no level). After a refusal nothing more is scanned.
std::vector<ModelAction> ModelHevcScan(std::span<const std::uint8_t> source,
                                       const StreamCoding& coding, std::uint8_t levelIdc,
                                       bool reportStartCodes);

// As RunH264Scanner(), with an HevcScanner.
NalScanRun RunHevcScanner(std::span<const std::uint8_t> source, const StreamCoding& coding,
                          std::uint8_t levelIdc, bool reportStartCodes,
                          std::span<const std::size_t> blocks, std::size_t room,
                          bool passOver = false);

}  // namespace stavrin::testing
