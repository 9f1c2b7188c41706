/*
 * Recognizes MXF keys, parses partition packs and names operational patterns and essence
 * containers, and gathers from header metadata every place in the file that copies a video
 * stream's profile and level. MxfHeaderMetadata is restarted by Begin for each partition; Primer
 * maps the ULs of the items it needs to that partition's local tags, which Set then uses to read
 * descriptors, AVC sub-descriptors, multiple descriptors, source packages, tracks and essence
 * container data. StreamOf follows package, track and body SID links from a descriptor to its
 * stream key. MxfDescriptorCopies holds each copy's file offset and kind, plus side data in held_,
 * and Rewrite turns new indications into byte edits at those offsets, or into notes where a copy
 * cannot hold the new value.
 */
#include "MxfMetadata.h"

#include <algorithm>
#include <cstdio>

#include "format/h264/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin {

namespace {

// Most keys are matched on a prefix only: in ClassifyMxfKey the partition key's bytes 13 to 15 are
// checked apart, and the set and essence keys leave their last bytes to the set type or element.
constexpr Ul kPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                              0x0D, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
constexpr Ul kPrimerKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
constexpr Ul kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                         0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr Ul kSetKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                        0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
constexpr Ul kEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                            0x0D, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr Ul kEncryptedKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x07,
                              0x0D, 0x01, 0x03, 0x01, 0x02, 0x7E, 0x01, 0x00};
constexpr Ul kProfileAndLevelItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                     0x04, 0x01, 0x06, 0x02, 0x01, 0x0A, 0x00, 0x00};
// The picture essence coding labels of MPEG-2 video, up to the profile-level byte; with 0x31
// (H.264) or 0x32 (H.264 intra) in that byte, of H.264.
constexpr Ul kMpeg2CodingUl = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x00,
                               0x04, 0x01, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kH264Coding = 0x31;
constexpr std::uint8_t kH264IntraCoding = 0x32;
// A generic descriptor's SubDescriptors, and the AVC sub-descriptor's items that copy an SPS.
constexpr Ul kSubDescriptorsItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09,
                                    0x06, 0x01, 0x01, 0x04, 0x06, 0x10, 0x00, 0x00};
constexpr Ul kAvcProfileItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E,
                                0x04, 0x01, 0x06, 0x06, 0x01, 0x0A, 0x00, 0x00};
constexpr Ul kAvcProfileConstraintItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E,
                                          0x04, 0x01, 0x06, 0x06, 0x01, 0x0C, 0x00, 0x00};
constexpr Ul kAvcLevelItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E,
                              0x04, 0x01, 0x06, 0x06, 0x01, 0x0D, 0x00, 0x00};

// The essence container labels of the generic container:
// 06.0E.2B.34.04.01.01.xx.0D.01.03.01.02.kk.mm.ww, kk the mapping, mm and ww its variant.
constexpr Ul kGenericContainer = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x00,
                                  0x0D, 0x01, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00};
// Byte 13 of an essence container label; it both names a container and keeps an H.264 descriptor
// from counting as a byte stream.
constexpr std::uint8_t kAvcNalUnitStreamMapping = 0x0F;

// The sets read, by the byte that names them (the key's 15th).
constexpr std::uint8_t kEssenceContainerData = 0x23;
constexpr std::uint8_t kCdciDescriptor = 0x28;
constexpr std::uint8_t kSourcePackage = 0x37;
constexpr std::uint8_t kStaticTrack = 0x3A;
constexpr std::uint8_t kTimelineTrack = 0x3B;
constexpr std::uint8_t kEventTrack = 0x39;
constexpr std::uint8_t kMultipleDescriptor = 0x44;
constexpr std::uint8_t kMpegVideoDescriptor = 0x51;
constexpr std::uint8_t kAvcSubDescriptor = 0x6E;

// Local tags of the items read.
constexpr std::uint16_t kInstanceUidTag = 0x3C0A;
constexpr std::uint16_t kLinkedTrackIdTag = 0x3006;
constexpr std::uint16_t kCodingUlTag = 0x3201;
constexpr std::uint16_t kEssenceContainerTag = 0x3004;
constexpr std::uint16_t kSubDescriptorsTag = 0x3F01;
constexpr std::uint16_t kPackageUidTag = 0x4401;
constexpr std::uint16_t kTracksTag = 0x4403;
constexpr std::uint16_t kDescriptorTag = 0x4701;
constexpr std::uint16_t kTrackIdTag = 0x4801;
constexpr std::uint16_t kTrackNumberTag = 0x4804;
constexpr std::uint16_t kLinkedPackageUidTag = 0x2701;
constexpr std::uint16_t kBodySidTag = 0x3F07;

// The indications the coding labels have codes for, in the order of the codes 01-05.
constexpr std::uint8_t kUlIndications[] = {0x48, 0x85, 0x44, 0x82, 0x46};

// An MPEG picture element by its key's last 4 bytes (and its track's number): a picture item
// (0x15) of the MPEG mapping's element types (05 frame, 06 clip, 07 custom wrapped), which the
// AVC byte stream mapping shares, or D-10's picture element (05 01 01).
bool IsMpegPicture(std::uint8_t item, std::uint8_t count, std::uint8_t type) {
  return (item == 0x15 && type >= 0x05 && type <= 0x07) ||
         (item == 0x05 && count == 0x01 && type == 0x01);
}
// The track number's top three bytes stand where key bytes 12 to 14 are; 0x15010500 gives item
// 0x15, count 0x01 and type 0x05, a picture track.
bool IsMpegPictureTrack(std::uint32_t number) {
  return IsMpegPicture(static_cast<std::uint8_t>(number >> 24),
                       static_cast<std::uint8_t>(number >> 16),
                       static_cast<std::uint8_t>(number >> 8));
}

// D-10's labels (422P@ML, GOP byte 01) end in a byte of their own: the bit rate and frame rate.
bool IsD10Label(std::uint8_t profileLevel, std::uint8_t gop) {
  return profileLevel == 0x02 && gop == 0x01;
}

// Takes the first 16 bytes, so callers pass at least that many.
Ul ToUl(std::span<const std::uint8_t> bytes) {
  Ul ul{};
  std::copy_n(bytes.begin(), ul.size(), ul.begin());
  return ul;
}

// 0x4A prints as "0x4A".
std::string Hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

// Keys that share the partition prefix but fail the kind and status checks can only be a primer or
// nothing known.
MxfKey ClassifyMxfKey(std::span<const std::uint8_t> key) {
  if (key[0] != 0x06 || key[1] != 0x0E || key[2] != 0x2B || key[3] != 0x34) {
    return MxfKey::kOther;
  }
  if (UlStartsWith(key, kPartitionKey, 13)) {
    if (key[13] >= 0x02 && key[13] <= 0x04 && key[14] >= 0x01 && key[14] <= 0x04 &&
        key[15] == 0x00) {
      return MxfKey::kPartition;
    }
    return SameUl(key, kPrimerKey) ? MxfKey::kPrimer : MxfKey::kOther;
  }
  if (SameUl(key, kFillKey)) {
    return MxfKey::kFill;
  }
  // Sets match on 14 bytes; which set it is, in bytes 14 and 15, is left to Wanted and Set.
  if (UlStartsWith(key, kSetKey, 14)) {
    return MxfKey::kSet;
  }
  // Essence elements match on 12 bytes; bytes 12 to 14 tell whether it is MPEG picture.
  if (UlStartsWith(key, kEssenceKey, 12)) {
    return IsMpegPicture(key[12], key[13], key[14]) ? MxfKey::kMpegPicture : MxfKey::kOther;
  }
  return SameUl(key, kEncryptedKey) ? MxfKey::kEncrypted : MxfKey::kOther;
}

// Any kind that is not 0x02 or 0x03 is named a footer, and ClassifyMxfKey lets only 0x02 to 0x04
// through.
const char* MxfPartitionName(std::uint8_t kind) {
  switch (kind) {
    case 0x02:
      return "header partition";
    case 0x03:
      return "body partition";
    default:
      return "footer partition";
  }
}

// Read with 2-byte major and minor versions and a 4-byte KAG size, this partition lies at 8, the
// footer at 24, the header byte count at 32, the body SID at 60, and the 16-byte pattern ends the
// 80 fixed bytes.
std::optional<std::string> ParsePartitionPack(std::span<const std::uint8_t> value,
                                              std::uint8_t kind, PartitionPack& pack) {
  // Versions, KAG size, this, previous and footer partition, header and index byte counts,
  // index SID, body offset, body SID, operational pattern, then the essence containers.
  constexpr std::size_t kFixedBytes = 80;
  // 88 is the 80 fixed bytes plus the 8-byte header of the essence container batch.
  if (value.size() < kFixedBytes + 8) {
    return "a partition pack of " + std::to_string(value.size()) + " bytes, fewer than 88";
  }
  if (ReadBigEndian(value, 0, 2) != 1) {
    return "a partition pack of major version " + std::to_string(ReadBigEndian(value, 0, 2));
  }
  // BatchElements gives the batch's 16-byte elements only when their count and size fit the value.
  const auto containers = BatchElements(value.subspan(kFixedBytes), 16);
  if (!containers) {
    return "a partition pack whose batch of essence containers does not fit in it";
  }
  pack.kind = kind;
  pack.thisPartition = ReadBigEndian(value, 8, 8);
  pack.footerPartition = ReadBigEndian(value, 24, 8);
  pack.headerByteCount = ReadBigEndian(value, 32, 8);
  pack.bodySid = static_cast<std::uint32_t>(ReadBigEndian(value, 60, 4));
  pack.operationalPattern = ToUl(value.subspan(64, 16));
  pack.essenceContainers.clear();
  for (std::size_t at = 0; at < containers->size(); at += 16) {
    pack.essenceContainers.push_back(ToUl(containers->subspan(at, 16)));
  }
  return std::nullopt;
}

// Worked case: pattern bytes 12 and 13 of 1 and 2 give "OP1b".
std::string OperationalPatternName(const Ul& pattern) {
  // 06.0E.2B.34.04.01.01.xx.0D.01.02.01.ii.pp: item complexity 1-3, package complexity 1-3
  // (a-c); 0x10 at ii: OPAtom.
  constexpr Ul kPattern = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x00,
                           0x0D, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
  if (!UlStartsWith(pattern, kPattern, 12)) {
    return "an operational pattern of its own";
  }
  if (pattern[12] == 0x10) {
    return "OPAtom";
  }
  if (pattern[12] >= 1 && pattern[12] <= 3 && pattern[13] >= 1 && pattern[13] <= 3) {
    return "OP" + std::to_string(pattern[12]) + static_cast<char>('a' + pattern[13] - 1);
  }
  return "an operational pattern of its own";
}

// Mapping is byte 13; for MPEG video and the AVC byte stream, byte 15 of 01 or 02 tells frame from
// clip wrapping.
std::string EssenceContainerName(const Ul& container) {
  if (!UlStartsWith(container, kGenericContainer, 13)) {
    return "an essence container of its own";
  }
  const std::uint8_t wrapping = container[15];
  switch (container[13]) {
    case 0x01:
      return "D-10";
    case 0x02:
      return "DV";
    case 0x04:
      return wrapping == 0x01   ? "frame-wrapped MPEG video"
             : wrapping == 0x02 ? "clip-wrapped MPEG video"
                                : "MPEG video";
    case 0x06:
      switch (container[14]) {
        case 0x01:
          return "frame-wrapped BWF sound";
        case 0x02:
          return "clip-wrapped BWF sound";
        case 0x03:
          return "frame-wrapped AES3 sound";
        case 0x04:
          return "clip-wrapped AES3 sound";
        default:
          return "sound";
      }
    case 0x10:
      return wrapping == 0x01   ? "frame-wrapped AVC byte stream"
             : wrapping == 0x02 ? "clip-wrapped AVC byte stream"
                                : "AVC byte stream";
    case kAvcNalUnitStreamMapping:
      return "AVC NAL unit stream";
    // An empty name is passed over by the demux's summary.
    case 0x7F:
      return {};  // several of the others
    // Unknown mappings print their last three bytes, as "essence container 0C.01.00".
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "essence container %02X.%02X.%02X", container[13],
                    container[14], container[15]);
      return text;
    }
  }
}

// A code is the indication's position in kUlIndications, counting from 1, so the second entry
// gives 2; an unlisted indication has none.
std::optional<std::uint8_t> CodingUlProfileLevel(std::uint8_t indication) {
  for (std::size_t i = 0; i < std::size(kUlIndications); ++i) {
    if (kUlIndications[i] == indication) {
      return static_cast<std::uint8_t>(i + 1);
    }
  }
  return std::nullopt;
}

// Code 0 and codes beyond the table have no indication.
std::optional<std::uint8_t> IndicationOfCodingUl(std::uint8_t profileLevel) {
  if (profileLevel < 1 || profileLevel > std::size(kUlIndications)) {
    return std::nullopt;
  }
  return kUlIndications[profileLevel - 1];
}

// copies_ and held_ grow together, so held_[i] always goes with copies_[i]; each copy's stream
// stays 0 until SetStream.
void MxfDescriptorCopies::AddProfileAndLevel(std::string place, std::uint64_t offset,
                                             std::uint8_t indication) {
  copies_.push_back({0, CopyKind::kMxfProfileAndLevel, CopyHolds::kProfileAndLevel,
                     std::move(place), offset, Mpeg2Indication(indication)});
  held_.push_back({});
}

// offset is the label's profile-level byte; the GOP byte lies right after it and is what Rewrite
// edits at offset + 1. Set calls this only with a code IndicationOfCodingUl knows.
void MxfDescriptorCopies::AddCodingUl(std::string place, std::uint64_t offset,
                                      std::uint8_t profileLevel, std::uint8_t gop) {
  copies_.push_back({0, CopyKind::kMxfCodingUl, CopyHolds::kProfileAndLevel, std::move(place),
                     offset, Mpeg2Indication(*IndicationOfCodingUl(profileLevel))});
  Held held;
  held.gop = gop;
  held_.push_back(held);
}

void MxfDescriptorCopies::AddAvcSubDescriptor(std::string place, const MxfAvcItems& items) {
  // Without the profile the level_idc cannot be read (11 is 1b in some profiles), nor compared
  // with the stream's.
  if (!items.profile || !items.level) {
    return;
  }
  // Laid out as an SPS holds them: profile, constraint flags, level, with 0 for the flags where no
  // constraints item exists.
  const std::array<std::uint8_t, 3> bytes = {
      items.profile->value, items.constraints ? items.constraints->value : std::uint8_t{0},
      items.level->value};
  Held held;
  held.avc = AvcCopyAt(bytes, 0);
  if (items.constraints) {
    held.constraintsAt = items.constraints->offset;
  }
  // The copy's offset is the level item's, so edits other than the flags land there.
  copies_.push_back(
      {0, CopyKind::kMxfAvcSubDescriptor,
       items.constraints ? CopyHolds::kProfileAndLevel : CopyHolds::kProfileAndLevelWithoutFlags,
       std::move(place), items.level->offset, held.avc.indication});
  held_.push_back(held);
}

void MxfDescriptorCopies::RewriteAvc(const IndicationCopy& copy, const Held& held,
                                     const Indication& value, CopyRewrite& rewrite) const {
  // The bytes as an SPS would change: index 1 the constraint flags, 2 the level.
  std::vector<ByteEdit> edits;
  // Edits use indices into the three bytes; index 1 maps to the constraints item's offset, every
  // other index to the copy's offset.
  RewriteAvcCopy(held.avc, 0, value, edits);
  const bool flagsChange = std::any_of(edits.begin(), edits.end(),
                                       [](const ByteEdit& edit) { return edit.offset == 1; });
  // Level 1b of Baseline, Main and Extended is level_idc 11 with constraint_set3_flag: without
  // the item that holds the flag, a level_idc of 11 alone would say 1.1, so the copy is left
  // whole rather than made to say a level nobody asked for.
  if (flagsChange && !held.constraintsAt) {
    rewrite.notes.push_back(copy.place + " at offset " + std::to_string(copy.offset) +
                            ": no AVCProfileConstraint item to hold the flag of level 1b, left "
                            "as it is");
    return;
  }
  for (const ByteEdit& edit : edits) {
    rewrite.bytes.push_back(
        {edit.offset == 1 ? *held.constraintsAt : copy.offset, edit.old, edit.value});
  }
}

void MxfDescriptorCopies::SetStream(StreamKey stream) {
  for (IndicationCopy& copy : copies_) {
    copy.stream = stream;
  }
}

// values runs parallel to copies_; a missing value, or one equal to the copy, leaves that copy
// alone.
CopyRewrite MxfDescriptorCopies::Rewrite(std::span<const std::optional<Indication>> values) const {
  CopyRewrite rewrite;
  for (std::size_t i = 0; i < copies_.size() && i < values.size(); ++i) {
    const IndicationCopy& copy = copies_[i];
    if (!values[i] || *values[i] == copy.indication) {
      continue;
    }
    if (copy.kind == CopyKind::kMxfAvcSubDescriptor) {
      RewriteAvc(copy, held_[i], *values[i], rewrite);
      continue;
    }
    // Both hold an MPEG-2 profile_and_level_indication, as a byte or by a label's code.
    const std::uint8_t value = ProfileAndLevelByte(*values[i]);
    const std::uint8_t old = ProfileAndLevelByte(copy.indication);
    if (copy.kind == CopyKind::kMxfProfileAndLevel) {
      rewrite.bytes.push_back({copy.offset, old, value});
      continue;
    }
    // A label: the profile-level byte, and the GOP byte where MP@ML codes the kinds of GOP
    // apart (10 intra, 11 long GOP; the others 02 and 03).
    const std::uint8_t oldLevel = *CodingUlProfileLevel(old);
    const std::optional<std::uint8_t> level = CodingUlProfileLevel(value);
    const std::uint8_t gop = held_[i].gop;
    std::optional<std::uint8_t> newGop;
    if (level) {
      // Code 1 tells intra from long GOP with 0x10 and 0x11, every other code with 0x02 and 0x03;
      // a GOP byte that is neither keeps only within the same family.
      const bool intra = oldLevel == 1 ? gop == 0x10 : gop == 0x02;
      const bool longGop = oldLevel == 1 ? gop == 0x11 : gop == 0x03;
      if ((oldLevel == 1) == (*level == 1)) {
        newGop = gop;
      } else if (intra || longGop) {
        newGop =
            static_cast<std::uint8_t>(*level == 1 ? (intra ? 0x10 : 0x11) : (intra ? 0x02 : 0x03));
      }
      if (IsD10Label(oldLevel, gop)) {
        newGop.reset();  // of 422P@ML alone
      }
    }
    if (!level || !newGop) {
      // The label begins 13 bytes before its profile-level byte.
      const std::string where = copy.place + " at offset " + std::to_string(copy.offset - 13);
      if (!level) {
        rewrite.notes.push_back(where + ": there is no label for " + Hex(value) +
                                ", left as it is");
      } else if (IsD10Label(oldLevel, gop)) {
        // D-10 (SMPTE 356M) is 4:2:2@Main by definition: its label and the file's essence
        // container both keep saying so.
        rewrite.notes.push_back(where + ": a D-10 label, left as it is: D-10 is 4:2:2@Main by "
                                "definition, so it and the file's essence container still "
                                "claim 4:2:2@Main");
      } else {
        rewrite.notes.push_back(where + ": there is no label for " + Hex(value) +
                                " with its kind of GOP (" + Hex(gop) + "), left as it is");
      }
      continue;
    }
    // The label stores codes, so the edit writes the codes and not the indication bytes.
    rewrite.bytes.push_back({copy.offset, oldLevel, *level});
    if (*newGop != gop) {
      rewrite.bytes.push_back({copy.offset + 1, gop, *newGop});
    }
  }
  return rewrite;
}

// Primer tags are cleared too, so each partition's sets are read with that partition's own primer.
void MxfHeaderMetadata::Begin(std::uint8_t partitionKind) {
  partitionKind_ = partitionKind;
  profileAndLevelTag_.reset();
  subDescriptorsTag_.reset();
  avcProfileTag_.reset();
  avcConstraintsTag_.reset();
  avcLevelTag_.reset();
  descriptors_.clear();
  avcSubDescriptors_.clear();
  packages_.clear();
  multiples_.clear();
  tracks_.clear();
  bodySids_.clear();
}

// Each entry is 18 bytes, a 2-byte local tag then a 16-byte UL; if a UL appears twice, the later
// tag wins. False when the batch does not fit the value.
bool MxfHeaderMetadata::Primer(std::span<const std::uint8_t> value) {
  const auto entries = BatchElements(value, 18);
  if (!entries) {
    return false;
  }
  const std::pair<const Ul*, std::optional<std::uint16_t>*> items[] = {
      {&kProfileAndLevelItem, &profileAndLevelTag_},
      {&kSubDescriptorsItem, &subDescriptorsTag_},
      {&kAvcProfileItem, &avcProfileTag_},
      {&kAvcProfileConstraintItem, &avcConstraintsTag_},
      {&kAvcLevelItem, &avcLevelTag_}};
  for (std::size_t at = 0; at < entries->size(); at += 18) {
    for (const auto& [ul, tag] : items) {
      if (SameUl(entries->subspan(at + 2, 16), *ul)) {
        *tag = static_cast<std::uint16_t>(ReadBigEndian(*entries, at, 2));
      }
    }
  }
  return true;
}

// Byte 14 names the set and byte 15 must be zero.
bool MxfHeaderMetadata::Wanted(std::span<const std::uint8_t> key) {
  switch (key[14]) {
    case kEssenceContainerData:
    case kCdciDescriptor:
    case kSourcePackage:
    case kStaticTrack:
    case kTimelineTrack:
    case kEventTrack:
    case kMultipleDescriptor:
    case kMpegVideoDescriptor:
    case kAvcSubDescriptor:
      return key[15] == 0x00;
    default:
      return false;
  }
}

// Only these three sets can become copies in Set.
bool MxfHeaderMetadata::MayHoldCopies(std::span<const std::uint8_t> key) {
  return (key[14] == kCdciDescriptor || key[14] == kMpegVideoDescriptor ||
          key[14] == kAvcSubDescriptor) &&
         key[15] == 0x00;
}

// Two passes: the first finds the InstanceUID, since every record is keyed by it, and the second
// reads the set's own items.
void MxfHeaderMetadata::Set(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value,
                            std::uint64_t keyOffset, std::uint64_t valueOffset) {
  std::optional<InstanceUid> uid;
  const auto findUid = [&](const LocalItem& item) {
    if (item.tag == kInstanceUidTag && item.value.size() == 16) {
      uid = ToUl(item.value);
    }
  };
  // A set whose items do not parse says nothing anyone could rely on: it is passed over.
  if (!ForEachLocalItem(value, findUid) || !uid) {
    return;
  }
  const std::string partition = MxfPartitionName(partitionKind_);
  switch (key[14]) {
    case kCdciDescriptor:
    case kMpegVideoDescriptor: {
      const bool mpeg = key[14] == kMpegVideoDescriptor;
      const std::string name = mpeg ? "MPEG-2 video descriptor" : "CDCI picture descriptor";
      Descriptor descriptor{
          *uid, std::nullopt, MxfDescriptorCopies(name, keyOffset), Codec::kMpeg2Video, {}};
      std::optional<LocalItem> profileAndLevel;
      bool nalUnitStream = false;
      ForEachLocalItem(value, [&](const LocalItem& item) {
        if (item.tag == kEssenceContainerTag && item.value.size() == 16) {
          nalUnitStream = UlStartsWith(item.value, kGenericContainer, 13) &&
                          item.value[13] == kAvcNalUnitStreamMapping;
        } else if (item.tag == kLinkedTrackIdTag && item.value.size() == 4) {
          descriptor.linkedTrack = static_cast<std::uint32_t>(ReadBigEndian(item.value, 0, 4));
        } else if (mpeg && profileAndLevelTag_ && item.tag == *profileAndLevelTag_ &&
                   item.value.size() == 1) {
          profileAndLevel = item;
        } else if (subDescriptorsTag_ && item.tag == *subDescriptorsTag_) {
          if (const auto held = BatchElements(item.value, 16)) {
            for (std::size_t at = 0; at < held->size(); at += 16) {
              descriptor.subDescriptors.push_back(ToUl(held->subspan(at, 16)));
            }
          }
        } else if (item.tag == kCodingUlTag && item.value.size() == 16) {
          // H.264 codes mark the codec, an MPEG-2 code with a known profile-level and a last byte
          // of zero, or a D-10 label, becomes a copy, and any other label marks the codec as
          // other.
          if (UlStartsWith(item.value, kMpeg2CodingUl, 13) &&
              (item.value[13] == kH264Coding || item.value[13] == kH264IntraCoding)) {
            descriptor.codec = Codec::kH264;
          } else if (UlStartsWith(item.value, kMpeg2CodingUl, 13) &&
                     IndicationOfCodingUl(item.value[13]) &&
                     (item.value[15] == 0x00 || IsD10Label(item.value[13], item.value[14]))) {
            // item.at is the item value's offset within the set's value, so this is the file
            // offset of the label's profile-level byte.
            descriptor.copies.AddCodingUl("picture essence coding UL, " + partition,
                                          valueOffset + item.at + 13, item.value[13],
                                          item.value[14]);
          } else {
            descriptor.codec = Codec::kOther;
          }
        }
      });
      // The AVC NAL unit stream mapping is not the byte stream (Annex B) the scanner reads.
      if (descriptor.codec == Codec::kH264 && nalUnitStream) {
        descriptor.codec = Codec::kOther;
      }
      // The item is MPEG-2's alone: an MPEG video descriptor of H.264 (AVC-Intra) may still
      // hold one, which says nothing of the stream.
      if (profileAndLevel && descriptor.codec == Codec::kMpeg2Video) {
        descriptor.copies.AddProfileAndLevel(
            name + ", " + partition, valueOffset + profileAndLevel->at, profileAndLevel->value[0]);
      }
      // A plain MPEG-2 descriptor with no copies says nothing and is dropped; others are kept for
      // their codec.
      if (!descriptor.copies.empty() || descriptor.codec != Codec::kMpeg2Video) {
        descriptors_.push_back(std::move(descriptor));
      }
      break;
    }
    case kAvcSubDescriptor: {
      // Profile, constraint and level items are each kept with their file offset, and only
      // single-byte values are kept.
      AvcSubDescriptor sub{keyOffset, partition, {}};
      const std::pair<std::optional<std::uint16_t>, std::optional<MxfAvcItem>*> items[] = {
          {avcProfileTag_, &sub.items.profile},
          {avcConstraintsTag_, &sub.items.constraints},
          {avcLevelTag_, &sub.items.level}};
      ForEachLocalItem(value, [&](const LocalItem& item) {
        for (const auto& [tag, found] : items) {
          if (tag && item.tag == *tag && item.value.size() == 1) {
            *found = MxfAvcItem{valueOffset + item.at, item.value[0]};
          }
        }
      });
      // A second sub-descriptor with the same InstanceUID replaces the first.
      avcSubDescriptors_[*uid] = std::move(sub);
      break;
    }
    case kMultipleDescriptor:
      // This set's sub-descriptor list is read with kSubDescriptorsTag itself, not with a primer
      // tag.
      ForEachLocalItem(value, [&](const LocalItem& item) {
        if (item.tag == kSubDescriptorsTag) {
          if (const auto held = BatchElements(item.value, 16)) {
            std::vector<InstanceUid>& list = multiples_[*uid];
            for (std::size_t at = 0; at < held->size(); at += 16) {
              list.push_back(ToUl(held->subspan(at, 16)));
            }
          }
        }
      });
      break;
    case kSourcePackage: {
      Package package;
      // Package UIDs are 32 bytes, descriptor and track references 16.
      ForEachLocalItem(value, [&](const LocalItem& item) {
        if (item.tag == kPackageUidTag && item.value.size() == 32) {
          package.packageUid.emplace();
          std::copy_n(item.value.begin(), 32, package.packageUid->begin());
        } else if (item.tag == kDescriptorTag && item.value.size() == 16) {
          package.descriptor = ToUl(item.value);
        } else if (item.tag == kTracksTag) {
          if (const auto tracks = BatchElements(item.value, 16)) {
            for (std::size_t at = 0; at < tracks->size(); at += 16) {
              package.tracks.push_back(ToUl(tracks->subspan(at, 16)));
            }
          }
        }
      });
      // Kept even when items are missing; StreamOf passes over packages without a descriptor or a
      // body SID.
      packages_.push_back(std::move(package));
      break;
    }
    case kStaticTrack:
    case kTimelineTrack:
    case kEventTrack: {
      Track track;
      ForEachLocalItem(value, [&](const LocalItem& item) {
        if (item.tag == kTrackIdTag && item.value.size() == 4) {
          track.id = static_cast<std::uint32_t>(ReadBigEndian(item.value, 0, 4));
        } else if (item.tag == kTrackNumberTag && item.value.size() == 4) {
          track.number = static_cast<std::uint32_t>(ReadBigEndian(item.value, 0, 4));
        }
      });
      // Tracks are found by InstanceUID, the reference a package's track list holds.
      tracks_[*uid] = track;
      break;
    }
    case kEssenceContainerData: {
      std::optional<Umid> package;
      std::optional<std::uint32_t> bodySid;
      ForEachLocalItem(value, [&](const LocalItem& item) {
        if (item.tag == kLinkedPackageUidTag && item.value.size() == 32) {
          package.emplace();
          std::copy_n(item.value.begin(), 32, package->begin());
        } else if (item.tag == kBodySidTag && item.value.size() == 4) {
          bodySid = static_cast<std::uint32_t>(ReadBigEndian(item.value, 0, 4));
        }
      });
      // Both the package and the body SID are needed to tie a package to its essence container.
      if (package && bodySid) {
        bodySids_[*package] = *bodySid;
      }
      break;
    }
    default:
      break;
  }
}

// Sub-descriptors not read in this partition are passed over; copies follow the order of the
// descriptor's list.
void MxfHeaderMetadata::AddAvcCopies(Descriptor& descriptor) const {
  for (const InstanceUid& uid : descriptor.subDescriptors) {
    const auto sub = avcSubDescriptors_.find(uid);
    if (sub != avcSubDescriptors_.end()) {
      descriptor.copies.AddAvcSubDescriptor("AVC sub-descriptor, " + sub->second.partition,
                                            sub->second.items);
    }
  }
}

// The descriptor's file package (it names the descriptor, or a multiple descriptor holding it),
// its track (the one the descriptor links to, else the package's one MPEG-2 picture track) and
// the essence container that holds the package (its body SID).
std::optional<StreamKey> MxfHeaderMetadata::StreamOf(const Descriptor& descriptor) const {
  for (const Package& package : packages_) {
    if (!package.descriptor) {
      continue;
    }
    const auto multiple = multiples_.find(*package.descriptor);
    const bool holds =
        *package.descriptor == descriptor.uid ||
        (multiple != multiples_.end() && std::find(multiple->second.begin(), multiple->second.end(),
                                                   descriptor.uid) != multiple->second.end());
    // A package whose UID no essence container data names has no body SID and is passed over.
    const auto sid = package.packageUid ? bodySids_.find(*package.packageUid) : bodySids_.end();
    if (!holds || sid == bodySids_.end()) {
      continue;
    }
    std::optional<std::uint32_t> number;
    for (const InstanceUid& uid : package.tracks) {
      const auto track = tracks_.find(uid);
      if (track == tracks_.end()) {
        continue;
      }
      // A descriptor that names its track uses that one; otherwise the package's first MPEG
      // picture track is taken.
      if (descriptor.linkedTrack ? track->second.id == *descriptor.linkedTrack
                                 : IsMpegPictureTrack(track->second.number)) {
        number = track->second.number;
        break;
      }
    }
    if (number) {
      // The body SID and the track number's low byte go to MxfStreamKey, the same byte that Feed
      // takes from key[15] for essence.
      return MxfStreamKey(sid->second, static_cast<std::uint8_t>(*number));
    }
  }
  // No package leads to it: where the file has one MPEG-2 picture track and one essence
  // container, the descriptor can be of no other.
  std::optional<std::uint32_t> only;
  for (const auto& [uid, track] : tracks_) {
    if (IsMpegPictureTrack(track.number)) {
      // Several tracks with one number still count as one; two different numbers make the link
      // unsure.
      if (only && *only != track.number) {
        return std::nullopt;
      }
      only = track.number;
    }
  }
  if (only && bodySids_.size() == 1) {
    return MxfStreamKey(bodySids_.begin()->second, static_cast<std::uint8_t>(*only));
  }
  return std::nullopt;
}

}  // namespace stavrin
