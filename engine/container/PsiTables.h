#pragma once
// The program tables of a transport stream: the program association table (PID 0) names the
// PID of each program's map table, and each program map table names the PIDs of the program's
// streams with their stream_type. A section may span several packets, and a packet may end one
// section and start the next.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "format/Codec.h"

namespace stavrin {

// The codec a program table's stream_type names: the one table of this reader's codes.
constexpr Codec CodecOfStreamType(std::uint8_t type) {
  switch (type) {
    case 0x01:
      return Codec::kMpeg1Video;
    case 0x02:
      return Codec::kMpeg2Video;
    case 0x1B:
      return Codec::kH264;
    case 0x24:
      return Codec::kHevc;
    default:
      return Codec::kOther;
  }
}

// What kind of stream a stream_type names ("AAC audio", "H.264 video" ...).
const char* StreamTypeKind(std::uint8_t type);

// From `index` of a table on, its bytes lie at `offset` on in the file (up to the next run).
struct SectionRun {
  std::size_t index = 0;
  std::uint64_t offset = 0;
};

// A table gathered whole: its bytes, where they lie, and whether its CRC_32 checked.
struct GatheredSection {
  std::span<const std::uint8_t> bytes;
  std::span<const SectionRun> runs;
  bool intact = true;
};

// Gathers the sections carried by one PID and hands each whole one on, its CRC checked: one
// whose CRC is wrong too, marked so (a receiver drops it), for the copies it holds.
class SectionAssembler {
 public:
  using Handler = std::function<void(const GatheredSection& section)>;

  // The payload of one packet of the PID, its first byte at file offset `offset`; `unitStart`:
  // payload_unit_start_indicator.
  void Take(std::span<const std::uint8_t> payload, std::uint64_t offset, bool unitStart,
            const Handler& handler);
  // Packets were lost: a section begun is dropped.
  void Reset() {
    section_.clear();
    runs_.clear();
  }
  // The file offset of the first byte of a section begun and not yet whole.
  std::optional<std::uint64_t> OpenFrom() const {
    return section_.empty() ? std::nullopt : std::optional<std::uint64_t>(runs_.front().offset);
  }
  // Whole sections so far whose CRC was wrong, and the file offset of the first byte of the
  // latest of them (where a table is named in every message: its first byte).
  std::uint64_t badSections() const { return badSections_; }
  std::uint64_t lastBadFrom() const { return lastBadFrom_; }

 private:
  // Adds bytes (at file offset `offset`) to the section begun (or begins one); returns how many
  // it took.
  std::size_t Gather(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                     const Handler& handler);
  std::vector<std::uint8_t> section_;  // empty: waiting for a section to start
  std::vector<SectionRun> runs_;       // where the bytes of section_ lie
  std::uint64_t badSections_ = 0;
  std::uint64_t lastBadFrom_ = 0;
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
