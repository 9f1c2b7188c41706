#pragma once
// Matroska (and WebM): EBML elements, read as they go by. The EBML header gives the DocType; the
// Segment holds the Tracks, read whole, and the Clusters, whose SimpleBlocks and BlockGroups'
// Blocks carry the frames of each track. The frames of MPEG-1 and MPEG-2 video tracks (CodecID
// V_MPEG1, V_MPEG2) go to the sink, each going on the stream of the frame before, laced or
// not, with the bytes header-stripping compression took from each frame put back in front of
// it. Nothing else is looked at for start codes: other tracks, cues, tags, attachments.
//
// A stream's key is its track number. A track's CodecPrivate (a sequence header and its
// extension) is handed on as a copy of the indication, and each CRC-32 element that a patch of
// the bytes after it could make wrong (FFmpeg puts one in every Cluster and in the Tracks) is
// handed on once its parent has ended, to be computed anew from what changed.
//
// The Tracks element is read once: a second one, or a track number defined twice, refuses the
// file, since a block's track would depend on which definition was believed.
//
// A file cut short (a camera that lost power, a transfer that stopped) is read as far as it goes,
// as players do: the elements open at its end are bounded by it. Given a positioned read (a
// regular file), each block and each element under a CRC-32 element that runs past the piece
// being fed is looked for in the file first: a block the cut runs through is not handed on, nor
// are the blocks, copies and checks under a CRC-32 element whose covered bytes the cut took (it
// could not be computed anew). Read from a pipe, where that cannot be known before the bytes
// have gone to the sink, such a file is refused as before.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Demux.h"

namespace stavrin {

class MatroskaDemux final : public Demux {
 public:
  // `read`, for a regular file: an element cut by its end is known before its bytes go by.
  MatroskaDemux(std::optional<StreamKey> only, PositionedRead read);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  bool End() override;
  std::uint64_t OpenFrom() const override;

  // The largest Tracks element and EBML header read; a larger one refuses the file.
  static constexpr std::size_t kMaxTracksBytes = 16 << 20;
  static constexpr std::size_t kMaxHeaderBytes = 4096;

 private:
  enum class Phase : std::uint8_t { kHeader, kValue };
  enum class Use : std::uint8_t { kSkip, kGather, kBlockHead, kFrames };

  struct Master {
    std::uint64_t id = 0;
    std::uint64_t at = 0;                // file offset of its id
    std::uint64_t data = 0;              // of its data
    std::optional<std::uint64_t> end;    // none: of unknown size
    std::optional<std::uint64_t> crcAt;  // a CRC-32 element as its first child: its offset
    std::uint32_t crc = 0;
    bool crcLost = false;  // its end lies past the end of the file: the CRC-32 cannot be redone
  };
  struct Track {
    std::uint64_t number = 0;
    Codec codec = Codec::kOther;         // by its CodecID
    std::vector<std::uint8_t> stripped;  // header stripping: the bytes put back in each frame
    std::uint64_t strippedAt = 0;        // their file offset, in the track's header
  };

  std::size_t Header(std::span<const std::uint8_t> bytes);
  bool StartElement(DemuxSink& sink);
  bool EndElement(DemuxSink& sink);
  bool CloseMasters(std::uint64_t at, std::optional<std::uint64_t> nextId, DemuxSink& sink);
  void CloseMaster(std::uint64_t end, DemuxSink& sink);
  // Takes block head bytes; the count taken.
  std::size_t BlockHead(std::span<const std::uint8_t> bytes, DemuxSink& sink);
  // Whether the byte before `end` is in the file; true when that cannot be known (no read).
  bool InFile(std::uint64_t end) const;
  // Whether an element open now holds a CRC-32 element whose covered bytes the cut took.
  bool UnderLostCheck() const;
  // Whether the block being read, of a selected track, is left unsearched for the cut (counted,
  // and a gap in its stream).
  bool LeftForTheCut(StreamKey key, DemuxSink& sink);
  bool StartFrames();
  void Frames(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  bool ReadTracks(DemuxSink& sink);
  bool ReadHeader();
  const Track* TrackOf(std::uint64_t number) const;

  std::optional<StreamKey> only_;
  PositionedRead read_;
  std::uint64_t fedEnd_ = 0;  // file offset just past the piece being fed
  Phase phase_ = Phase::kHeader;
  Use use_ = Use::kSkip;
  std::uint64_t pos_ = 0;  // file offset of the next byte

  // The element being read.
  std::uint8_t head_[16] = {};
  std::size_t have_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t id_ = 0;
  std::uint64_t dataAt_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t remaining_ = 0;
  std::vector<std::uint8_t> gathered_;
  std::vector<Master> masters_;

  bool seenHeader_ = false;
  bool seenTracks_ = false;
  std::optional<std::uint64_t> tracksAt_;  // the Tracks element's offset
  std::vector<Track> tracks_;

  // The block being read: its head, then its frames.
  std::vector<std::uint8_t> blockHead_;
  const Track* blockTrack_ = nullptr;
  std::vector<std::uint64_t> frames_;  // sizes of the frames of a laced block
  std::size_t frame_ = 0;
  std::uint64_t frameLeft_ = 0;
  bool frameBegun_ = false;  // its stripped bytes handed on
  bool blockCut_ = false;    // it runs past the end of the file
};

}  // namespace stavrin
