#pragma once
// The transport stream: packets of 188 bytes (or 192, with a 4-byte prefix), each of one PID.
// The program tables name the PIDs of MPEG-1 and MPEG-2 video; the payloads of their packets,
// after any adaptation field, carry PES packets, whose payloads make the video streams. A lost
// packet (continuity counter out of step, transport error bit) or a scrambled one breaks its
// PID's stream until the next PES packet begins.

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "Demux.h"
#include "PesHeader.h"
#include "PsiTables.h"

namespace stavrin {

class TransportStreamDemux final : public Demux {
 public:
  TransportStreamDemux(bool prefixed, std::optional<StreamKey> only);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;

 private:
  // The PES packets of one video PID.
  struct PesReader {
    enum class State : std::uint8_t { kWaitUnitStart, kHeader, kPayload, kSkip };
    State state = State::kWaitUnitStart;
    std::array<std::uint8_t, 9 + 255> header{};
    std::size_t have = 0;
    bool bounded = false;  // the packet length is known
    std::uint64_t remaining = 0;
  };
  struct PidState {
    int lastCounter = -1;
    bool tables = false;  // PAT or a PMT
    bool video = false;   // a selected video stream
    SectionAssembler sections;
    PesReader pes;
  };
  enum class Target : std::uint8_t { kNone, kTables, kVideo };

  bool HeaderComplete(DemuxSink& sink);  // false when the packet is out of sync
  void StartPayload(DemuxSink& sink);
  void EndPacket(DemuxSink& sink);
  void VideoBytes(StreamKey pid, std::span<std::uint8_t> bytes, std::uint64_t offset,
                  DemuxSink& sink);
  void BreakPid(StreamKey pid, DemuxSink& sink);
  void TableSection(std::span<const std::uint8_t> section);

  std::size_t packetBytes_;
  std::size_t prefixBytes_;
  std::optional<StreamKey> only_;
  std::map<StreamKey, PidState> pids_;

  // The packet being read.
  std::array<std::uint8_t, 192> head_{};
  std::size_t position_ = 0;  // bytes of the packet seen
  std::size_t headNeed_ = 0;  // header bytes wanted so far
  int headStage_ = 0;         // 0: the 4 header bytes; 1: the adaptation field length; 2: all
  std::uint64_t packetOffset_ = 0;
  Target target_ = Target::kNone;
  StreamKey pid_ = 0;
  bool unitStart_ = false;
  std::vector<std::uint8_t> tablePayload_;
};

}  // namespace stavrin
