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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Demux.h"

namespace stavrin {

class MatroskaDemux final : public Demux {
 public:
  explicit MatroskaDemux(std::optional<StreamKey> only);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  bool End() override;
  std::uint64_t OpenFrom() const override;

  // The largest Tracks element and EBML header read; a larger one refuses the file.
  static constexpr std::size_t kMaxTracksBytes = 16 << 20;
  static constexpr std::size_t kMaxHeaderBytes = 4096;

  // The track kinds read, as ContainerSummary::Stream::streamType names them.
  static constexpr std::uint8_t kMpeg1Video = 0x01;
  static constexpr std::uint8_t kMpeg2Video = 0x02;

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
  };
  struct Track {
    std::uint64_t number = 0;
    std::uint8_t kind = 0;               // kMpeg1Video, kMpeg2Video, or 0 for any other
    std::vector<std::uint8_t> stripped;  // header stripping: the bytes put back in each frame
    std::uint64_t strippedAt = 0;        // their file offset, in the track's header
  };

  std::size_t Header(std::span<const std::uint8_t> bytes);
  bool StartElement(DemuxSink& sink);
  bool EndElement(DemuxSink& sink);
  bool CloseMasters(std::uint64_t at, std::optional<std::uint64_t> nextId, DemuxSink& sink);
  void CloseMaster(std::uint64_t end, DemuxSink& sink);
  // Takes block head bytes; the count taken.
  std::size_t BlockHead(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  bool StartFrames();
  void Frames(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  bool ReadTracks(DemuxSink& sink);
  bool ReadHeader();
  const Track* TrackOf(std::uint64_t number) const;

  std::optional<StreamKey> only_;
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
  std::vector<Track> tracks_;

  // The block being read: its head, then its frames.
  std::vector<std::uint8_t> blockHead_;
  const Track* blockTrack_ = nullptr;
  std::vector<std::uint64_t> frames_;  // sizes of the frames of a laced block
  std::size_t frame_ = 0;
  std::uint64_t frameLeft_ = 0;
  bool frameBegun_ = false;  // its stripped bytes handed on
};

}  // namespace stavrin
