#pragma once
// The transport stream: packets of 188 bytes (or 192, with a 4-byte prefix), each of one PID.
// The program tables name the PIDs of MPEG-1 and MPEG-2 video; the payloads of their packets,
// after any adaptation field, carry PES packets, whose payloads make the video streams. A lost
// packet (continuity counter out of step, transport error bit) or a scrambled one breaks its
// PID's stream until the next PES packet begins. A lost sync byte breaks every stream; reading
// goes on after the next run of packets (kSyncRunPackets of them, which are passed over too, so
// that where it goes on does not depend on how the file was cut into pieces). A file that does
// not start on a packet is read from its first whole packet, where the format's judgement found
// it; the bytes before are counted apart from those lost to sync.

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "Demux.h"
#include "PesHeader.h"
#include "PsiTables.h"
#include "TransportPacket.h"

namespace stavrin {

class TransportStreamDemux final : public Demux {
 public:
  // `firstPacket`: the file offset of the first packet.
  TransportStreamDemux(bool prefixed, std::optional<StreamKey> only, std::uint64_t firstPacket = 0);
  TransportStreamDemux(const TransportStreamDemux&) = delete;  // the look-up tables point inside
  TransportStreamDemux& operator=(const TransportStreamDemux&) = delete;
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  std::uint64_t OpenFrom() const override;

  // A PMT section still not whole this many bytes of file after its first is dropped as lost, so
  // that a copy written in order never holds back more than this for it.
  static constexpr std::uint64_t kMostSectionSpan = std::uint64_t{4} << 20;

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
    StreamKey pid = 0;
    int lastCounter = -1;
    bool tables = false;  // PAT or a PMT
    bool video = false;   // a selected video stream
    bool awaitingTable = false;  // a PMT PID none of whose sections has passed its CRC yet
    SectionAssembler sections;
    PesReader pes;
  };
  enum class Target : std::uint8_t { kNone, kTables, kVideo };

  // Reads the packets that lie whole at the start of `bytes` where they lie, up to the first that
  // is out of sync; the bytes used.
  std::size_t WholePackets(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  // One of them that takes the long way: anything but a video packet in step with its PES packet.
  void WholePacket(std::span<std::uint8_t> packet, std::uint64_t offset, DemuxSink& sink);
  bool HeaderComplete(DemuxSink& sink);  // false when the packet is out of sync
  // Sync is lost at `offset`: every stream breaks, and the search for packets begins after it
  // with `kept`, the bytes of the packet already seen.
  void LoseSync(std::uint64_t offset, std::span<const std::uint8_t> kept, DemuxSink& sink);
  // Looks for a run of packets in the bytes kept and `bytes`; the index in `bytes` where reading
  // goes on, or bytes.size() when the search goes on with the next bytes.
  std::size_t Hunt(std::span<std::uint8_t> bytes, std::uint64_t offset);
  // `packet`'s 4 header bytes are there, and the adaptation field's first two when its length
  // is not zero.
  void StartPayload(TransportPacketView packet, DemuxSink& sink);
  void PayloadBytes(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  // The packet ends: a table packet's payload goes to its sections, whole ones to the sink.
  void EndPacket(DemuxSink& sink);
  // Drops the sections begun more than kMostSectionSpan before file offset `reached`.
  void DropLostSections(std::uint64_t reached);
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
  std::uint64_t firstPacket_;
  std::map<StreamKey, PidState> pids_;
  // Packets of each PID no table has named yet (made at the first such packet).
  std::vector<Unsearched> early_;
  std::vector<PidState*> programTables_;  // the PMT PIDs the PAT named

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
  std::vector<std::uint8_t> tablePayload_;  // of a table packet, gathered across pieces
  std::uint64_t tablePayloadOffset_ = 0;    // file offset of its first byte

  // Out of sync: the bytes from the first place a run of packets might still start, too few to
  // tell yet (fewer than a run), and the file offset of the first of them.
  bool hunting_ = false;
  std::vector<std::uint8_t> hunt_;
  std::uint64_t huntOffset_ = 0;
  std::optional<std::uint64_t> resumeAt_;  // a run was found: where reading goes on
};

}  // namespace stavrin
