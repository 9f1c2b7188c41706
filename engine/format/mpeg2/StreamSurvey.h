#pragma once
// The record of what a report saw in a stream, gathered from sightings: counts of start codes,
// sequence headers and sequence extensions, the profile_and_level_indication values, the first
// pack start code, and the distinct picture formats that the sequence headers declare. Its memory
// stays bounded however long the stream: formats are kept once each, up to kMaxFormats.
//
// A survey takes the sightings of one stretch of a stream. Surveys of consecutive stretches are
// joined with Append, which gives what one survey of the whole would have recorded.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "format/Indication.h"
#include "format/h264/SpsFields.h"
#include "format/hevc/SpsFields.h"
#include "format/mpeg2/PictureFormat.h"
#include "format/mpeg2/SequenceHeader.h"
#include "format/mpeg2/Sighting.h"

namespace stavrin {

class StreamSurvey final : public SightingSink {
 public:
  static constexpr std::size_t kMaxFormats = 16;

  // One distinct pairing of a sequence header with the sequence extension right after it.
  struct Format {
    PictureFormat picture;
    std::uint8_t profileAndLevel = 0;  // that the extension declares
    std::uint64_t sequenceHeaders = 0;
    std::uint64_t firstOffset = 0;  // of the first header's 00 00 01 B3

    bool operator==(const Format&) const = default;
  };

  void Take(const Sighting& sighting) override;
  void TakeParameterSetUnit(const Sighting& sighting, std::span<const std::uint8_t> unit) override;
  // Adds the survey of the stretch that follows this one's. Exact while the stream has at most
  // kMaxFormats formats; beyond that a header of a kept format that the later stretch did not
  // keep stays among those not kept.
  void Append(const StreamSurvey& later);

  // H.264: the sequence parameter sets, by the indication each declares (H264Indication), and
  // the subset SPSs (MVC, SVC), which a patch refuses.
  const std::map<Indication, std::uint64_t>& parameterSets() const { return parameterSets_; }
  std::uint64_t subsetParameterSets() const { return subsetParameterSets_; }
  // H.264: the fields of the first SPS that parses of each indication, from the stream or its
  // configuration record; at most kMaxFormats indications.
  const std::map<Indication, H264SpsFields>& parameterSetFields() const {
    return parameterSetFields_;
  }
  // HEVC: the fields of the first SPS that parses of each indication (HevcIndication), as above.
  const std::map<Indication, HevcSpsFields>& hevcParameterSetFields() const {
    return hevcParameterSetFields_;
  }
  // An SPS `nal` (header first, escaped) of a `codec` stream that the container keeps beside the
  // stream: its fields count as the stream's, the SPS itself is not counted among the stream's.
  void AddParameterSetFields(std::span<const std::uint8_t> nal, Codec codec = Codec::kH264);

  // Start codes the patch's detector completes.
  std::uint64_t startCodes() const { return startCodes_; }
  std::uint64_t sequenceHeaders() const { return sequenceHeaders_; }
  // Exactly the sequence extensions a patch rewrites.
  std::uint64_t sequenceExtensions() const { return sequenceExtensions_; }
  // profile_and_level_indication -> the number of rewritten extensions that carry it.
  const std::map<std::uint8_t, std::uint64_t>& profileAndLevelCounts() const {
    return profileAndLevelCounts_;
  }
  // The stream ends inside a sequence extension, before its profile_and_level_indication.
  bool truncatedExtension() const { return truncatedExtension_; }
  std::uint64_t packStartCodes() const { return packStartCodes_; }
  // Offset of the first pack start code's 00 00 01 BA.
  std::optional<std::uint64_t> firstPackOffset() const { return firstPackOffset_; }
  // Picture headers by picture_coding_type (1 I, 2 P, 3 B, 4 D; 0 and 5-7 are forbidden or
  // reserved), as far as their bytes reached.
  const std::array<std::uint64_t, 8>& pictureCodingTypes() const { return pictureCodingTypes_; }
  // In the order first seen.
  const std::vector<Format>& formats() const { return formats_; }
  // Sequence headers whose format came when kMaxFormats were already kept.
  std::uint64_t headersOfFormatsNotKept() const { return headersOfFormatsNotKept_; }

 private:
  struct PendingHeader {
    std::optional<SequenceHeader> header;  // none when the stream ends inside it
    std::uint64_t offset = 0;
  };

  // Out of line: MPEG-2's start codes, most of all sightings, take the other path.
  [[gnu::noinline]] void TakeParameterSet(const Sighting& sighting);
  // The fields of an HEVC `sps` that declares `indication`, unless that indication's are kept.
  void AddHevcFields(std::span<const std::uint8_t> sps, const Indication& indication);
  void AddFormat(const Format& format);
  void PairWithHeader(const PendingHeader& pending, const SequenceExtension& extension);

  std::uint64_t startCodes_ = 0;
  std::uint64_t sequenceHeaders_ = 0;
  std::uint64_t sequenceExtensions_ = 0;
  std::map<std::uint8_t, std::uint64_t> profileAndLevelCounts_;
  std::map<Indication, std::uint64_t> parameterSets_;
  std::uint64_t subsetParameterSets_ = 0;
  std::map<Indication, H264SpsFields> parameterSetFields_;
  std::map<Indication, HevcSpsFields> hevcParameterSetFields_;
  bool truncatedExtension_ = false;
  std::uint64_t packStartCodes_ = 0;
  std::optional<std::uint64_t> firstPackOffset_;
  std::array<std::uint64_t, 8> pictureCodingTypes_{};
  std::vector<Format> formats_;
  std::uint64_t headersOfFormatsNotKept_ = 0;

  // What a join of two stretches needs: a sequence header at the end of this stretch waits for
  // the next start code, which may be the first of the next stretch.
  bool sawStartCode_ = false;
  std::optional<SequenceExtension> leadingExtension_;  // when the first start code began one
  std::optional<PendingHeader> pendingHeader_;         // the last start code was a header's
};

}  // namespace stavrin
