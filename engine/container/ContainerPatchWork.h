#pragma once
// The patch of a container, read in order: the demultiplexer hands each video stream's bytes to
// that stream's own scanner, and the two bytes of each sequence extension are rewritten at their
// own file offsets, which need not be neighbours: a pack header, an audio packet or a transport
// packet of another PID may lie between them. A pair is only carried out once both its bytes
// are known; a break in the stream between them drops it, so nothing is patched on a guess.
// Only the end of a video stream right after a first byte keeps that byte's replacement.
//
// Copy mode, writing the destination itself, holds back the bytes from the first byte of an open
// pair on, until the pair is settled, so the destination is written in order and each byte once.
// When the pass writes the pieces instead (in turns, at their offsets), each piece is patched
// where it lies, and a first byte whose piece has been handed on already is left over for the
// job to write once the pass is done.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ExtensionScanner.h"
#include "../PatchWriter.h"
#include "../StreamPass.h"
#include "Demux.h"

namespace stavrin {

// A byte of the destination to be written after the pass.
struct LateByte {
  std::uint64_t offset;
  std::uint8_t value;
};

class ContainerPatchWork final : public StretchWork, private DemuxSink {
 public:
  // Copy mode, writing through `writer`.
  ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes, CopyWriter& writer);
  // Copy mode, the pass writing each piece after Take(); bytes that fall in a piece handed on
  // go to `late`.
  ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes, std::vector<LateByte>& late);
  // In place: edits are written at once, or gathered; gathered, `flush` (when set) is called to
  // write and forget them once they reach kMostGatheredEdits, and returns false when that failed.
  ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes, InPlaceEdits& edits,
                     std::function<bool(InPlaceEdits&)> flush = {});

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override;
  bool AtSafePoint() const override { return openPairs_ == 0; }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override;

  std::uint64_t extensions() const { return extensions_; }
  bool writeFailed() const { return writeFailed_; }
  // Why the container was refused (it does not parse, or a CRC would be made wrong); also set
  // by Finish() when the last first byte lies under a CRC.
  const std::optional<std::string>& refusal() const { return refusal_; }
  std::uint64_t refusedAt() const { return refusedAt_; }
  const ContainerSummary& summary() const { return demux_->summary(); }

 private:
  struct Stream {
    explicit Stream(PatchCodes codes) : scanner(codes) {}
    ExtensionScanner scanner;
    std::optional<ExtensionEdit> open;  // the first byte found, the second still to come
    bool pairInPacket = false;          // a pair changed bytes of the current PES packet
    bool openCrossedPacket = false;     // `open`'s first byte lies in a packet before
    bool openUnderCrc = false;          // ... and the next packet's header has a CRC of it
  };

  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override;
  void PacketStart(StreamKey stream, bool crcOfPrevious) override;
  void Break(StreamKey stream) override;

  Stream& StreamOf(StreamKey key);
  std::uint8_t& ByteAt(std::uint64_t offset);
  void Settle(StreamKey key, Stream& stream, std::uint64_t levelOffset, std::uint8_t level);
  void RefuseCrc(StreamKey key);
  // The stream ended after an extension's first byte: that byte alone is the edit.
  void FinishAlone(const ExtensionEdit& edit);
  bool WriteOut(bool all);

  std::unique_ptr<Demux> demux_;
  PatchCodes codes_;
  CopyWriter* writer_ = nullptr;
  std::vector<LateByte>* late_ = nullptr;
  InPlaceEdits* edits_ = nullptr;
  std::function<bool(InPlaceEdits&)> flush_;
  std::map<StreamKey, Stream> streams_;
  Stream* lastStream_ = nullptr;  // the stream of `lastKey_`
  StreamKey lastKey_ = 0;
  std::size_t openPairs_ = 0;
  std::uint64_t extensions_ = 0;
  bool writeFailed_ = false;
  std::optional<std::string> refusal_;
  std::uint64_t refusedAt_ = 0;

  // The piece being taken, and (copy mode) the bytes held back before it.
  Piece* piece_ = nullptr;
  StartCodeIndex* index_ = nullptr;  // of the piece, as read: a patch changes no byte it serves
  StartCodeIndex ownIndex_;          // for pieces that come without one
  std::uint64_t pieceFrom_ = 0;      // file offset of the first byte taken from the piece
  std::uint64_t pieceTo_ = 0;
  std::vector<std::uint8_t> held_;
  std::uint64_t heldFrom_ = 0;
};

}  // namespace stavrin
