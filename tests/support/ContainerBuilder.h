#pragma once
// Small program and transport streams built byte by byte, for the cases muxers rarely make:
// an extension split across packets, look-alikes in audio, scrambled packets, lost packets.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stavrin::testing {

using Bytes = std::vector<std::uint8_t>;

struct PesOptions {
  bool scrambled = false;
  bool crcOfPrevious = false;
  bool unbounded = false;  // a length of 0: the packet runs to the next one (transport only)
};

// An MPEG-2 pack header (no stuffing).
void AppendPack(Bytes& out);
// A PES packet of `id` carrying `payload`, with an MPEG-2 header.
void AppendPes(Bytes& out, std::uint8_t id, std::span<const std::uint8_t> payload,
               const PesOptions& options = {});
Bytes PesPacket(std::uint8_t id, std::span<const std::uint8_t> payload,
                const PesOptions& options = {});

struct TsOptions {
  std::size_t stuffing = 0;  // adaptation field bytes before the payload (first packet)
  bool scrambled = false;
  bool transportError = false;
  bool discontinuity = false;  // the first packet's discontinuity_indicator
};

// A video_stream_descriptor declaring `indication` (frame rate code 3), or one of an MPEG-1
// only stream (std::nullopt), which has no indication.
Bytes VideoStreamDescriptor(std::optional<std::uint8_t> indication);

// A stream of a program table: its type, its PID (program stream: stream id), its descriptors.
struct TableStream {
  std::uint8_t type = 0x02;
  std::uint16_t key = 0x100;
  Bytes descriptors;
};
struct TsProgram {
  std::uint16_t number = 1;
  std::uint16_t pmtPid = 0x1000;
  std::vector<TableStream> streams;
  bool crcWrong = false;  // the PMT section's CRC does not match it
};

// A PMT section of `program`, from table_id to CRC_32.
Bytes PmtSection(const TsProgram& program);
// A program stream map (from its packet start code to its CRC_32) naming `streams`.
Bytes ProgramStreamMap(std::span<const TableStream> streams, bool crcWrong = false);

// A transport stream being built: PIDs with their continuity counters.
class TsBuilder {
 public:
  // The PAT (program 1 on PMT PID 0x1000) and the PMT naming `streams` (type, PID).
  // `pmtCrcWrong`: the PMT section's CRC does not match it.
  void Tables(std::span<const std::pair<std::uint8_t, std::uint16_t>> streams,
              bool pmtCrcWrong = false);
  // The PAT naming `programs`, then the PMT of each, its first packet with `pmtOptions`.
  void Programs(std::span<const TsProgram> programs, const TsOptions& pmtOptions = {});
  // `bytes` of `pid` in as many packets as needed, the first with payload_unit_start.
  void Packets(std::uint16_t pid, std::span<const std::uint8_t> bytes, bool unitStart,
               const TsOptions& options = {});
  // Skips a continuity counter value of `pid`: a lost packet.
  void LosePacket(std::uint16_t pid) { ++counters_[pid]; }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  std::uint8_t counters_[0x2000] = {};
};

// A sequence header then a sequence extension declaring `indication` (4:2:0).
Bytes SequenceStart(std::uint8_t indication);

}  // namespace stavrin::testing
