#pragma once
// The program tables of a transport stream: the program association table (PID 0) names the
// PID of each program's map table, and each program map table names the PIDs of the program's
// streams with their stream_type. A section may span several packets, and a packet may end one
// section and start the next.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace stavrin {

// MPEG-1 (0x01) and MPEG-2 (0x02) video: the stream types a patch looks into.
constexpr bool IsMpegVideoStreamType(std::uint8_t type) {
  return type == 0x01 || type == 0x02;
}

// What kind of stream a stream_type names ("AAC audio", "H.264 video" ...).
const char* StreamTypeKind(std::uint8_t type);

// The CRC_32 that ends each table section.
std::uint32_t SectionCrc(std::span<const std::uint8_t> bytes);

// Gathers the sections carried by one PID and hands each whole one, its CRC checked, on.
class SectionAssembler {
 public:
  using Handler = std::function<void(std::span<const std::uint8_t> section)>;

  // The payload of one packet of the PID; `unitStart`: payload_unit_start_indicator.
  void Take(std::span<const std::uint8_t> payload, bool unitStart, const Handler& handler);
  // Packets were lost: a section begun is dropped.
  void Reset() { section_.clear(); }
  // Whole sections dropped so far because their CRC was wrong.
  std::uint64_t badSections() const { return badSections_; }

 private:
  // Adds bytes to the section begun (or begins one); returns how many it took.
  std::size_t Gather(std::span<const std::uint8_t> bytes, const Handler& handler);
  std::vector<std::uint8_t> section_;  // empty: waiting for a section to start
  std::uint64_t badSections_ = 0;
};

struct PatEntry {
  std::uint16_t programNumber;
  std::uint16_t pmtPid;
};
struct PmtEntry {
  std::uint8_t streamType;
  std::uint16_t pid;
};

// The programs of a PAT section (the network PID left out); empty when it is no PAT.
std::vector<PatEntry> ParsePat(std::span<const std::uint8_t> section);
// The streams of a PMT section; empty when it is no PMT.
std::vector<PmtEntry> ParsePmt(std::span<const std::uint8_t> section);

}  // namespace stavrin
