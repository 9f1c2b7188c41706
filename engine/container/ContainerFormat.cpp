#include "ContainerFormat.h"

#include <algorithm>
#include <array>

namespace stavrin {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;

// 0x47 at the start of the first few packets of the head (past `prefix` bytes), or of every
// whole packet of a shorter head. Only the run at the start counts: once a head looks like
// packets, a later loss of sync is the demultiplexer's to find again and report, never a reason
// to take the file for video.
bool PacketsRepeat(std::span<const std::uint8_t> head, std::size_t packet, std::size_t prefix) {
  const std::size_t whole = std::min(head.size() / packet, kSyncRunPackets);
  if (whole == 0) {
    return false;
  }
  for (std::size_t i = 0; i < whole; ++i) {
    if (head[i * packet + prefix] != kSyncByte) {
      return false;
    }
  }
  return true;
}

bool StartsWithStartCode(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1;
}

}  // namespace

FormatGuess DetectFormat(std::span<const std::uint8_t> head) {
  // Start code values from 0xB9 on belong to the system layer, never to a video stream.
  if (StartsWithStartCode(head) && head[3] >= 0xB9) {
    if (head[3] == 0xBA && head.size() >= 5) {
      const bool mpeg2 = (head[4] >> 6) == 0x1;
      const bool mpeg1 = (head[4] >> 4) == 0x2;
      if (!mpeg1 && !mpeg2) {
        return {ContainerFormat::kElementary,
                "it starts with a pack start code, but no MPEG-1 or MPEG-2 pack header follows"};
      }
    }
    return {ContainerFormat::kProgramStream, {}};
  }
  if (PacketsRepeat(head, 188, 0) && head.size() >= 188) {
    return {ContainerFormat::kTransportStream, {}};
  }
  if (PacketsRepeat(head, 192, 4)) {
    return {ContainerFormat::kPrefixedTransportStream, {}};
  }
  if (PacketsRepeat(head, 204, 0) || PacketsRepeat(head, 208, 0)) {
    return {ContainerFormat::kElementary,
            "it is a transport stream of 204- or 208-byte packets, whose parity bytes a patch "
            "would make wrong"};
  }
  if (!head.empty() && head[0] == kSyncByte) {
    return {ContainerFormat::kElementary,
            "it starts like a transport stream (0x47), but its packets do not follow every 188 "
            "or 192 bytes"};
  }
  return {ContainerFormat::kElementary, {}};
}

FormatGuess ChooseFormat(ContainerHandling handling, std::span<const std::uint8_t> head) {
  FormatGuess guess;
  switch (handling) {
    case ContainerHandling::kElementaryOnly:
      return guess;
    case ContainerHandling::kAuto:
      return DetectFormat(head);
    case ContainerHandling::kProgramStream:
      guess = DetectFormat(head);
      if (guess.refusal.empty() && guess.format != ContainerFormat::kProgramStream) {
        guess.refusal = "it is no program stream: it does not start with a pack header";
      }
      return guess;
    case ContainerHandling::kTransportStream:
      guess = DetectFormat(head);
      if (guess.refusal.empty() && guess.format != ContainerFormat::kTransportStream &&
          guess.format != ContainerFormat::kPrefixedTransportStream) {
        guess.refusal = "it is no transport stream: no 188- or 192-byte packets start with 0x47";
      }
      return guess;
  }
  return guess;
}

const char* ContainerFormatName(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kElementary:
      return "elementary stream";
    case ContainerFormat::kProgramStream:
      return "program stream";
    case ContainerFormat::kTransportStream:
      return "transport stream (188-byte packets)";
    case ContainerFormat::kPrefixedTransportStream:
      return "transport stream (192-byte packets, M2TS)";
  }
  return "unknown";
}

}  // namespace stavrin
