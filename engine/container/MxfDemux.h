#pragma once
// MXF: after a run-in of less than 64 KiB, a sequence of KLV items: partition packs
// (header, body, footer), each maybe followed by header metadata (a primer pack and local sets)
// and index tables, and essence elements in the partitions of each essence container (body
// SID). The values of MPEG picture elements (MPEG-2 video, or an H.264 byte stream where the
// descriptor says so), frame- or clip-wrapped, in a generic container or in D-10's, make the
// video streams, one a track: each element of a track goes on the
// stream of the one before. Nothing else is looked at for start codes: sound, system items,
// index tables, metadata, fill.
//
// A stream's key is its body SID (high byte) and its element number (low byte): 0x100 for the
// one MPEG-2 track of an XDCAM or D-10 file. The picture descriptors of each partition's header
// metadata are handed on as groups of copies once that header metadata has been read whole.

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "Demux.h"
#include "Klv.h"
#include "MxfMetadata.h"

namespace stavrin {

class MxfDemux final : public Demux {
 public:
  explicit MxfDemux(std::optional<StreamKey> only);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  bool End() override;
  std::uint64_t OpenFrom() const override;

  // The longest metadata set or partition pack gathered; a longer one refuses the file.
  static constexpr std::size_t kMaxSetBytes = 65536;
  static constexpr std::size_t kMaxPrimerBytes = 1 << 20;

 private:
  enum class Phase : std::uint8_t { kRunIn, kHeader, kValue };
  enum class Use : std::uint8_t { kSkip, kEssence, kGather };

  // Looks for the first partition pack in the run-in; the bytes of `bytes` used.
  std::size_t RunIn(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  // Takes key and length bytes; the count taken.
  std::size_t Header(std::span<const std::uint8_t> bytes, DemuxSink& sink);
  bool StartValue(DemuxSink& sink);
  bool EndValue(DemuxSink& sink);
  bool Gather(std::size_t most, const char* what);

  std::optional<StreamKey> only_;
  Phase phase_ = Phase::kRunIn;
  std::vector<std::uint8_t> runIn_;  // the head of the file, until a partition pack is found
  std::size_t runInSearched_ = 0;

  // The KLV item being read.
  std::array<std::uint8_t, kKlvHeaderMaxBytes> head_{};
  std::size_t have_ = 0;
  std::size_t need_ = kKlvKeyBytes + 1;
  std::uint64_t klvOffset_ = 0;
  std::uint64_t valueOffset_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t remaining_ = 0;
  MxfKey kind_ = MxfKey::kOther;
  Use use_ = Use::kSkip;
  StreamKey stream_ = 0;
  std::vector<std::uint8_t> gathered_;

  // The partition being read.
  std::uint64_t base_ = 0;  // file offset of the first partition pack: partitions count from it
  std::uint8_t partitionKind_ = 0;
  std::uint32_t bodySid_ = 0;
  std::optional<std::uint64_t> footerAt_;  // file offset of the footer partition, when said
  bool metadataNext_ = false;  // header metadata begins at the next item that is not fill
  bool inMetadata_ = false;
  std::uint64_t metadataEnd_ = 0;
  MxfHeaderMetadata metadata_;
  std::map<StreamKey, Codec> codecs_;  // tracks of MPEG picture elements that are not MPEG-2
};

}  // namespace stavrin
