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
  TransportStreamDemux(const TransportStreamDemux&) = delete;  // the look-up tables point inside
  TransportStreamDemux& operator=(const TransportStreamDemux&) = delete;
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

  // A packet that lies whole in the bytes fed is read where it lies; false when out of sync.
  bool WholePacket(std::span<std::uint8_t> packet, std::uint64_t offset, DemuxSink& sink);
  bool HeaderComplete(DemuxSink& sink);  // false when the packet is out of sync
  // `h`: the packet's 4-byte header, followed by the adaptation field's first two bytes when
  // its length is not zero.
  void StartPayload(const std::uint8_t* h, DemuxSink& sink);
  void PayloadBytes(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  void EndPacket();
  void VideoBytes(PidState& state, std::span<std::uint8_t> bytes, std::uint64_t offset,
                  DemuxSink& sink);
  void BreakPid(PidState& state, DemuxSink& sink);
  void TableSection(std::span<const std::uint8_t> section);
  PidState& Pid(StreamKey pid);  // made when new
  ContainerSummary::Stream& Stream(StreamKey pid);

  // Every packet looks up its PID: in tables of all 8192, beside the maps that own the states.
  static constexpr std::size_t kPidCount = 0x2000;
  std::vector<PidState*> pidStates_ = std::vector<PidState*>(kPidCount, nullptr);
  std::vector<ContainerSummary::Stream*> pidStreams_ =
      std::vector<ContainerSummary::Stream*>(kPidCount, nullptr);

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
  PidState* state_ = nullptr;  // the packet's PID, when it is a PID read
  bool unitStart_ = false;
  std::vector<std::uint8_t> tablePayload_;
};

}  // namespace stavrin
