/*
 * Tallies what a stream's sightings report and pairs each sequence header with an extension that
 * is the very next start code, forming a Format. StreamSurvey takes start codes, sequence
 * extensions and parameter sets in stream order and counts start codes, indications and picture
 * coding types. H.264 and HEVC parameter sets are counted by indication, and fields are kept for
 * up to kMaxFormats indications. Append merges surveys of consecutive stretches; pendingHeader_,
 * leadingExtension_ and sawStartCode_ carry a header-extension pair across the boundary between
 * stretches.
 */
#include "format/mpeg2/StreamSurvey.h"

#include <algorithm>
#include <span>

#include "format/h264/ConfigRecord.h"
#include "format/h264/SpsIndication.h"
#include "format/hevc/ParameterSetLayout.h"
#include "format/mpeg2/SequenceExtensionBytes.h"
#include "format/mpeg2/SequenceHeader.h"

namespace stavrin {
namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;

// A sighting gives the offset of the start code value; the report names the start code's
// 00 00 01, three bytes before.
std::uint64_t PrefixOffset(std::uint64_t valueOffset) {
  // Clamped so that a value byte within the first three bytes of the file gives offset 0 instead
  // of wrapping around.
  return valueOffset >= 3 ? valueOffset - 3 : 0;
}

std::span<const std::uint8_t> BytesOf(const Sighting& sighting) {
  // available is below kSightingBytes when the stream ends early; the min also keeps a larger
  // count inside the array.
  return {sighting.bytes.data(), std::min<std::size_t>(sighting.available, kSightingBytes)};
}

}  // namespace

void StreamSurvey::TakeParameterSet(const Sighting& sighting) {
  const std::span<const std::uint8_t> bytes = BytesOf(sighting);
  // HEVC VPS and SPS are counted in TakeParameterSetUnit from the whole unit, so the sighting
  // alone adds nothing here.
  if (sighting.value == kHevcVpsType || sighting.value == kHevcSpsType) {
    return;  // read from its unit
  }
  if (sighting.value == kH264SubsetSpsType) {
    ++subsetParameterSets_;
  } else if (bytes.size() >= 3) {
    // profile_idc, the constraint byte and level_idc are the first three bytes after the header;
    // fewer mark the survey truncated.
    ++parameterSets_[H264Indication(bytes[0], bytes[1], bytes[2])];
  } else {
    truncatedExtension_ = true;
  }
}

void StreamSurvey::Take(const Sighting& sighting) {
  const std::span<const std::uint8_t> bytes = BytesOf(sighting);
  // Extension sightings are the ones a patch would rewrite, so profileAndLevelCounts_ follows the
  // patch's view. The header pairing below is separate from it.
  if (sighting.kind != Sighting::Kind::kStartCode) [[unlikely]] {
    if (sighting.kind == Sighting::Kind::kParameterSet) {
      TakeParameterSet(sighting);
      return;
    }
    ++sequenceExtensions_;
    if (const std::optional<std::uint8_t> indication = ProfileAndLevelOf(bytes)) {
      ++profileAndLevelCounts_[*indication];
    } else {
      truncatedExtension_ = true;
    }
    return;
  }

  ++startCodes_;
  const bool firstStartCode = !sawStartCode_;
  sawStartCode_ = true;
  // The pending header is taken and cleared before the value is examined. A header therefore pairs
  // only with an extension that is the very next start code, and any other start code in between
  // drops it.
  const std::optional<PendingHeader> pending = pendingHeader_;
  pendingHeader_.reset();  // only the start code right after a header can be its extension

  if (sighting.value == kSequenceHeaderCode) {
    ++sequenceHeaders_;
    // A header that fails to parse is still kept pending, so the next extension is still used up
    // as its pair; PairWithHeader then adds no format.
    pendingHeader_ = PendingHeader{ParseSequenceHeader(bytes), PrefixOffset(sighting.offset)};
  } else if (sighting.value == kExtensionStartCode) {
    const std::optional<SequenceExtension> extension = ParseSequenceExtension(bytes);
    if (extension && pending) {
      PairWithHeader(*pending, *extension);
    } else if (firstStartCode) {
      leadingExtension_ = extension;
    }
  } else if (sighting.value == kPictureStartCode) {
    // temporal_reference (10 bits), then picture_coding_type (3 bits).
    if (bytes.size() >= 2) {
      // picture_coding_type lies in bits 5 to 3 of the second byte after the value: a second byte
      // of 0x08 gives type 1.
      ++pictureCodingTypes_[(bytes[1] >> 3) & 7];
    }
  } else if (sighting.value == kPackStartCode) {
    // The post-increment makes only the first pack start code record its offset.
    if (packStartCodes_++ == 0) {
      firstPackOffset_ = PrefixOffset(sighting.offset);
    }
  }
}

void StreamSurvey::TakeParameterSetUnit(const Sighting& sighting,
                                        std::span<const std::uint8_t> unit) {
  if (sighting.value == kHevcVpsType || sighting.value == kHevcSpsType) {
    // One cut short, or a layer's SPS that takes the VPS's, declares nothing to count.
    if (const std::optional<Indication> indication = ReadHevcIndication(unit)) {
      ++parameterSets_[*indication];
      if (sighting.value == kHevcSpsType) {
        AddHevcFields(unit, *indication);
      }
    }
    return;
  }
  Take(sighting);
  // A subset SPS is counted by Take, but its fields are not read.
  if (sighting.value != kH264SubsetSpsType) {
    AddParameterSetFields(unit);
  }
}

void StreamSurvey::AddParameterSetFields(std::span<const std::uint8_t> nal, Codec codec) {
  if (codec == Codec::kHevc) {
    if (!nal.empty() && HevcNalType(nal[0]) == kHevcSpsType) {
      if (const std::optional<Indication> indication = ReadHevcIndication(nal)) {
        AddHevcFields(nal, *indication);
      }
    }
    return;
  }
  // Fields are kept for at most kMaxFormats H.264 indications; once that is full, later SPSs are
  // not parsed at all.
  if (parameterSetFields_.size() >= kMaxFormats) {
    return;
  }
  // A stream repeats its SPS at every key frame: one of a kept indication is not read again.
  const std::optional<SpsIndication> sps = ReadSpsIndication(nal);
  if (!sps || parameterSetFields_.contains(
                  H264Indication(sps->profileIdc, sps->constraints, sps->levelIdc))) {
    return;
  }
  if (const std::optional<H264SpsFields> fields = ReadSpsFields(nal)) {
    parameterSetFields_.try_emplace(
        H264Indication(fields->profileIdc, fields->constraints, fields->levelIdc), *fields);
  }
}

void StreamSurvey::AddHevcFields(std::span<const std::uint8_t> sps, const Indication& indication) {
  // A stream repeats its SPS at every key frame: one of a kept indication is not read again.
  if (hevcParameterSetFields_.size() >= kMaxFormats ||
      hevcParameterSetFields_.contains(indication)) {
    return;
  }
  if (const std::optional<HevcSpsFields> fields = ReadHevcSpsFields(sps)) {
    hevcParameterSetFields_.try_emplace(indication, *fields);
  }
}

// `later` must be the stretch that directly follows this one. Counts add up, while the field maps
// keep the earlier entry for an indication and stop growing at kMaxFormats.
void StreamSurvey::Append(const StreamSurvey& later) {
  startCodes_ += later.startCodes_;
  sequenceHeaders_ += later.sequenceHeaders_;
  sequenceExtensions_ += later.sequenceExtensions_;
  for (const auto& [indication, count] : later.profileAndLevelCounts_) {
    profileAndLevelCounts_[indication] += count;
  }
  for (const auto& [indication, count] : later.parameterSets_) {
    parameterSets_[indication] += count;
  }
  subsetParameterSets_ += later.subsetParameterSets_;
  for (const auto& [indication, fields] : later.parameterSetFields_) {
    if (parameterSetFields_.size() < kMaxFormats) {
      parameterSetFields_.try_emplace(indication, fields);
    }
  }
  for (const auto& [indication, fields] : later.hevcParameterSetFields_) {
    if (hevcParameterSetFields_.size() < kMaxFormats) {
      hevcParameterSetFields_.try_emplace(indication, fields);
    }
  }
  truncatedExtension_ = truncatedExtension_ || later.truncatedExtension_;
  packStartCodes_ += later.packStartCodes_;
  for (std::size_t type = 0; type < pictureCodingTypes_.size(); ++type) {
    pictureCodingTypes_[type] += later.pictureCodingTypes_[type];
  }
  // The earlier stretch's first pack offset wins when it has one.
  if (!firstPackOffset_) {
    firstPackOffset_ = later.firstPackOffset_;
  }

  // The header this stretch ends with meets the first start code of the later one.
  if (later.sawStartCode_) {
    // This mirrors the pairing in Take across the boundary. later.leadingExtension_ is set only
    // when that extension was later's first start code, so it is exactly the start code after this
    // stretch's last header.
    if (pendingHeader_ && later.leadingExtension_) {
      PairWithHeader(*pendingHeader_, *later.leadingExtension_);
    }
    // Once later has seen any start code, our last header's next start code lay inside later, so
    // later's pending header (or none) replaces ours.
    pendingHeader_ = later.pendingHeader_;
  }
  // When this stretch saw no start code, later's leading extension becomes the merged stretch's
  // leading extension, ready for a further Append.
  if (!sawStartCode_) {
    sawStartCode_ = later.sawStartCode_;
    leadingExtension_ = later.leadingExtension_;
  }

  // Formats go through AddFormat, so duplicates merge and the cap applies; headers that later
  // already could not keep are added to the count below.
  for (const Format& format : later.formats_) {
    AddFormat(format);
  }
  headersOfFormatsNotKept_ += later.headersOfFormatsNotKept_;
}

void StreamSurvey::PairWithHeader(const PendingHeader& pending,
                                  const SequenceExtension& extension) {
  if (pending.header) {
    AddFormat({DescribePicture(*pending.header, extension), extension.profileAndLevel, 1,
               pending.offset});
  }
}

void StreamSurvey::AddFormat(const Format& format) {
  for (Format& kept : formats_) {
    // A match needs the whole picture description and the indication to be equal; a match only
    // adds its header count.
    if (kept.picture == format.picture && kept.profileAndLevel == format.profileAndLevel) {
      kept.sequenceHeaders += format.sequenceHeaders;  // the earlier first offset stays
      return;
    }
  }
  // Once kMaxFormats formats are kept, a new format is dropped but its headers are counted, so
  // header totals still cover every paired header.
  if (formats_.size() < kMaxFormats) {
    formats_.push_back(format);
  } else {
    headersOfFormatsNotKept_ += format.sequenceHeaders;
  }
}

}  // namespace stavrin
