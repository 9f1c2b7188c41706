#pragma once
// What a file holds, judged by its first bytes rather than its name: a bare video elementary
// stream, a program stream (pack headers), or a transport stream of 188-byte packets, or of
// 192-byte packets whose first 4 bytes are a time stamp (.m2ts).

#include <cstdint>
#include <span>
#include <string>

namespace stavrin {

enum class ContainerFormat : std::uint8_t {
  kElementary,
  kProgramStream,
  kTransportStream,          // 188-byte packets
  kPrefixedTransportStream,  // 192-byte packets: a 4-byte prefix, then a 188-byte packet
};

// How a front end lets the engine treat containers.
enum class ContainerHandling : std::uint8_t {
  kElementaryOnly,  // every file is an elementary stream; a pack start code refuses it
  kAuto,            // judged by content
  kProgramStream,   // the file must be one; else refused
  kTransportStream,
};

struct FormatGuess {
  ContainerFormat format = ContainerFormat::kElementary;
  std::string refusal;  // not empty: the file looks like a container but cannot be patched as one
};

// Judges the first bytes of a file (a few KiB are plenty; fewer when the file is shorter).
FormatGuess DetectFormat(std::span<const std::uint8_t> head);

// What `handling` makes of a file whose first bytes are `head`.
FormatGuess ChooseFormat(ContainerHandling handling, std::span<const std::uint8_t> head);

// "MPEG program stream", "MPEG transport stream" ...
const char* ContainerFormatName(ContainerFormat format);

// Packets in a row, each starting with 0x47 at the packet spacing, that make a head a transport
// stream, and that find the packets again after sync is lost.
inline constexpr std::size_t kSyncRunPackets = 4;

// The bytes DetectFormat() wants to see.
inline constexpr std::size_t kFormatHeadBytes = 8192;

}  // namespace stavrin
