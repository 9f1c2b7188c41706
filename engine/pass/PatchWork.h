#pragma once
// The patch of a stream, read in order: the demultiplexer hands each video stream's bytes to
// that stream's own scanner (a bare elementary stream is one stream, the file itself), and the
// bytes of each edit group the scanner finds (an MPEG-2 sequence extension's two) are handed to
// the patch sink at their own file offsets, which need not be neighbours in a container: a pack
// header, an audio packet or a transport packet of another PID may lie between them. A group is
// only carried out once its last byte is known; a break in the stream before it drops the group,
// so nothing is patched on a guess. Only the end of a video stream right after a group's first
// byte keeps that byte's replacement.
// The copies of the indication in a container's tables are rewritten to say what the stream
// says, a table at a time with its CRC, unless its CRC was already wrong.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pass.h"
#include "PatchSink.h"
#include "StreamCodes.h"
#include "StreamScan.h"
#include "container/Demux.h"
#include "io/ByteEdit.h"

namespace stavrin {

// The sink first: the demultiplexer calls it once a packet, the pass once a piece.
class PatchWork final : private DemuxSink, public PassWork {
 public:
  // The most a copy written in order holds back for a group the demultiplexer has begun (a
  // Matroska element whose CRC-32 element comes first); more refuses the file.
  static constexpr std::uint64_t kMostHeldBytes = std::uint64_t{64} << 20;

  // Shown every group of copies the reader hands on, before the patch takes it.
  using CopyObserver = std::function<void(const CopyGroup&)>;

  PatchWork(std::unique_ptr<Demux> demux, StreamCodes codes, PatchSink& sink,
            CopyObserver observeCopies = {});

  // The farthest apart in the file the first and last bytes of one edit group may lie (a
  // container's other packets between them) and still be patched. A copy written in order holds
  // back the bytes from a first byte until its group is settled; beyond this a group is left
  // alone, so no file can make it hold more.
  static constexpr std::uint64_t kMostPairSpan = std::uint64_t{4} << 20;

  Taken Take(Piece& piece) override;
  // Never between the bytes of an edit group, nor between changed bytes and a check still
  // to come over them (a Matroska CRC-32 element, written when its element ends).
  bool AtSafePoint() const override;
  PassEnd Finish(bool streamEnded) override;

  // Edit groups (sequence extensions) found whole, or cut short by the end of the stream, and
  // handed on.
  std::uint64_t extensions() const { return extensions_; }
  // Copies of the indication in tables handed on rewritten, and the tables left alone because
  // their CRC was wrong.
  std::uint64_t containerCopies() const { return containerCopies_; }
  // Of those, the copies of H.264's indication in a configuration record (avcC), where the
  // stream's parameter sets may be all there is.
  std::uint64_t recordParameterSets() const { return recordParameterSets_; }
  const Unsearched& tablesLeftAlone() const { return tablesLeftAlone_; }
  // What the container's copies could not be made to say, each sentence once (a label with no
  // value for the new profile and level, say).
  const std::vector<std::string>& copyNotes() const { return copyNotes_; }
  bool writeFailed() const { return writeFailed_; }
  // Why a container was refused (it does not parse, or a CRC would be made wrong); also set
  // by Finish() when the last first byte lies under a CRC.
  const std::optional<std::string>& refusal() const { return refusal_; }
  // Where the stream was refused: a container's offset, or an elementary stream's pack start
  // code's first byte.
  std::uint64_t refusedAt() const { return refusedAt_; }
  const ContainerSummary& summary() const { return scan_.demux().summary(); }

 private:
  // What the patch keeps of each stream beside its scanner.
  struct PairState {
    std::optional<ByteEdit> open;       // a group's first byte found, its last still to come
    bool pairInPacket = false;          // a group changed bytes of the current PES packet
    bool openCrossedPacket = false;     // `open`'s first byte lies in a packet before
    bool openUnderCrc = false;          // ... and the next packet's header has a CRC of it
  };
  using Stream = StreamScan<PairState>::Stream;

  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override;
  void PacketStart(StreamKey stream, bool crcOfPrevious) override;
  void Break(StreamKey stream) override;
  void Copies(const CopyGroup& group) override;
  void Shared(StreamKey stream, std::span<const std::uint8_t> bytes, std::uint64_t offset) override;
  // A check over a range before it (a Matroska CRC-32 element): made right again after the
  // bytes changed in its range.
  void Check(const CoveringCheck& check) override;

  void OnAction(StreamKey key, Stream& stream, const ScanAction& action);
  // Scans an elementary stream's run up to a pack start code, which ends it.
  void ScanUpToPackStart(StreamKey key, Stream& stream, std::span<std::uint8_t> bytes,
                         std::uint64_t offset);
  void Settle(StreamKey key, Stream& stream, const ByteEdit& last);
  // `counted`: the group is an indication of its own (not a sub-layer's level of one).
  void Hand(std::span<const ByteEdit> group, bool counted = true);
  // Whether copy `i` of `group` says `values[i]` once `rewrite` is written.
  static bool SaysValue(const CopyGroup& group, const CopyRewrite& rewrite, std::size_t i,
                        std::span<const std::optional<Indication>> values);
  void RefuseCrc(StreamKey key, const Stream& stream);
  std::uint64_t OpenFrom() const;

  StreamCodes codes_;
  StreamScan<PairState> scan_;
  PatchSink& sink_;
  CopyObserver observeCopies_;
  std::size_t openPairs_ = 0;
  std::uint64_t extensions_ = 0;
  std::uint64_t containerCopies_ = 0;
  std::uint64_t recordParameterSets_ = 0;
  Unsearched tablesLeftAlone_;
  std::vector<std::string> copyNotes_;
  bool writeFailed_ = false;
  std::optional<std::string> refusal_;
  std::optional<std::uint64_t> packStart_;  // an elementary stream's: its value byte
  std::uint64_t refusedAt_ = 0;

  std::uint64_t pieceFrom_ = 0;      // file offset of the piece being taken
  std::uint64_t pieceEnd_ = 0;       // ... and just past its last byte
  // The bytes changed from the demultiplexer's OpenFrom() on: a check handed on later over a
  // range that holds them is computed anew from them.
  std::vector<ByteEdit> changed_;
  // Bytes the demultiplexer hands on from elsewhere (Shared()): an action there refuses.
  std::uint64_t sharedFrom_ = 0;
  std::uint64_t sharedTo_ = 0;
};

}  // namespace stavrin
