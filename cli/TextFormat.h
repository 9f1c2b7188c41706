#pragma once
// How the command line writes figures: grouped digits, counts with their nouns, sizes, hex codes
// and stream keys. One writer each, so that a figure reads the same in every message, in the
// report and in the JSON.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/Demux.h"

namespace stavrin::cli {

// 1234567 as "1,234,567".
std::string GroupDigits(std::uint64_t value);

// "1 packet", "1,234 packets": the count and its noun, plural by "s" unless 1.
std::string Plural(std::uint64_t count, const char* noun);
// The same for a noun whose plural is not made by "s": "1 program's table", "2 programs' tables".
std::string Plural(std::uint64_t count, const char* one, const char* many);
// The word that agrees with `count`: OneOrMany(n, "is", "are").
inline const char* OneOrMany(std::uint64_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

// "1 sequence extension", "4 sequence extensions", as the units that carry the indication of a
// `carrier` stream are named (H.264: "4 SPSs"; HEVC: "4 VPSs and SPSs"), and the verb after it,
// " declares ".
std::string Extensions(std::uint64_t count, Codec carrier = Codec::kMpeg2Video);
// The unit alone: "sequence extension", "SPS", "VPS or SPS".
const char* CarrierName(Codec carrier);
const char* Declare(std::uint64_t count);

// 1234 as "1234 B", 12345678 as "12.3 MB".
std::string HumanSize(std::uint64_t bytes);

// Bytes as a code, upper case after "0x": "0x85", and "0x1485" for two.
std::string HexCode(std::span<const std::uint8_t> bytes);
// A code (or any byte) as the command line shows it: "0x85".
std::string HexByte(std::uint8_t value);
// "0x85 (4:2:2@Main)"
std::string CodeText(std::uint8_t indication);
// "caf\xe9" as "636166e9": the exact bytes of a name, for JSON.
std::string HexBytes(std::string_view bytes);

// A stream's key as its kind writes it: "0x1011", "0xE0" as StreamKeyText() does, or a track
// number, "2"; and after what it is called, "PID 0x1011", "stream id 0xE0", "track 2".
std::string StreamKeyNumber(StreamKey key, ContainerFormat format);
std::string StreamKeyLabel(StreamKey key, ContainerFormat format);

// The parts with `separator` between them.
std::string Joined(const std::vector<std::string>& parts, const char* separator);

}  // namespace stavrin::cli
