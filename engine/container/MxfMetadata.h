#pragma once
// What an MXF file says about itself, apart from its essence: the partition packs, the primer
// pack (which resolves the dynamic local tags of a partition's header metadata) and the few
// header metadata sets that say which track is MPEG-2 or H.264 video and what profile and level
// it has.
//
// A file states MPEG-2's indication twice besides the sequence extensions: in the MPEG-2 video
// descriptor's ProfileAndLevel item (one byte, the profile_and_level_indication) and in the
// picture essence coding label of the descriptor, 06.0E.2B.34.04.01.01.xx.04.01.02.02.01.PP.GG.00,
// PP the profile-level, GG the kind of GOP. H.264's (coding label ...01.31.xx.xx or ...01.32.xx.xx)
// is copied in the AVC sub-descriptor the picture descriptor names: its AVCProfile,
// AVCProfileConstraint and AVCLevel items, one byte each, mirror an SPS's profile_idc, constraint
// flags and level_idc. Each descriptor's copies make one group, and every partition that repeats
// the header metadata has its own.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IndicationCopy.h"
#include "Klv.h"
#include "format/ConfigRecord.h"

namespace stavrin {

enum class MxfKey : std::uint8_t {
  kPartition,    // a header, body or footer partition pack
  kPrimer,       // the primer pack
  kFill,         // KLV fill
  kSet,          // a header metadata set (a local set)
  kMpegPicture,  // a picture element of MPEG video (MPEG-2, or as the descriptor says H.264 or
                 // MPEG-4 visual), in a generic or a D-10 container
  kEncrypted,    // an encrypted triplet
  kOther,        // anything else: sound, system items, index tables, the random index pack ...
};
MxfKey ClassifyMxfKey(std::span<const std::uint8_t> key);

// A partition pack key's kind byte: 2 header, 3 body, 4 footer.
const char* MxfPartitionName(std::uint8_t kind);

struct PartitionPack {
  std::uint8_t kind = 0;
  std::uint64_t thisPartition = 0;
  std::uint64_t footerPartition = 0;  // 0: not known where this pack is written
  std::uint64_t headerByteCount = 0;
  std::uint32_t bodySid = 0;
  Ul operationalPattern{};
  std::vector<Ul> essenceContainers;
};

// "OP1a", "OPAtom" ...; and what an essence container label names: "frame-wrapped MPEG video",
// "frame-wrapped AES3 sound" ...; empty for a label that names no one kind (several wrappings).
std::string OperationalPatternName(const Ul& pattern);
std::string EssenceContainerName(const Ul& container);

// Why the value of a partition pack does not parse, or nothing.
std::optional<std::string> ParsePartitionPack(std::span<const std::uint8_t> value,
                                              std::uint8_t kind, PartitionPack& pack);

// A stream of an MXF file: its body SID in the high byte, the element number (the last byte of
// the essence element key, and of its track's number) in the low: 0x0100 for element 0 of body
// SID 1. Body SIDs above 255 have no key.
constexpr std::optional<StreamKey> MxfStreamKey(std::uint32_t bodySid, std::uint8_t element) {
  if (bodySid > 0xFF) {
    return std::nullopt;
  }
  return static_cast<StreamKey>((bodySid << 8) | element);
}

// The profile-level byte (PP) of a picture essence coding label for an indication, and back:
// 01 MP@ML, 02 422P@ML, 03 MP@HL, 04 422P@HL, 05 MP@H-14; none for the others.
std::optional<std::uint8_t> CodingUlProfileLevel(std::uint8_t indication);
std::optional<std::uint8_t> IndicationOfCodingUl(std::uint8_t profileLevel);

// The items of an AVC sub-descriptor that copy an SPS, each a byte at a file offset.
struct MxfAvcItem {
  std::uint64_t offset = 0;
  std::uint8_t value = 0;
};
struct MxfAvcItems {
  std::optional<MxfAvcItem> profile;      // AVCProfile: profile_idc
  std::optional<MxfAvcItem> constraints;  // AVCProfileConstraint: the constraint flags
  std::optional<MxfAvcItem> level;        // AVCLevel: level_idc
};

// The copies of one picture descriptor.
class MxfDescriptorCopies final : public CopyGroup {
 public:
  MxfDescriptorCopies(std::string name, std::uint64_t offset)
      : name_(std::move(name)), offset_(offset) {}
  MxfDescriptorCopies(const MxfDescriptorCopies&) = default;
  MxfDescriptorCopies& operator=(const MxfDescriptorCopies&) = default;

  std::span<const IndicationCopy> Copies() const override { return copies_; }
  bool Intact() const override { return true; }  // nothing checks a set's bytes
  std::string Name() const override { return name_; }
  std::uint64_t Offset() const override { return offset_; }
  CopyRewrite Rewrite(std::span<const std::optional<Indication>> values) const override;

  void AddProfileAndLevel(std::string place, std::uint64_t offset, std::uint8_t indication);
  // The label's PP byte at `offset`, its GG byte after it.
  void AddCodingUl(std::string place, std::uint64_t offset, std::uint8_t profileLevel,
                   std::uint8_t gop);
  // An AVC sub-descriptor's copy: with its AVCProfile and AVCLevel, else none.
  void AddAvcSubDescriptor(std::string place, const MxfAvcItems& items);
  void SetStream(StreamKey stream);
  bool empty() const { return copies_.empty(); }

 private:
  // What a rewrite needs of each copy beyond what it says.
  struct Held {
    std::uint8_t gop = 0;  // a label's GG byte as it is
    // An AVC sub-descriptor's bytes as an SPS orders them (profile, constraints, level), and
    // where its AVCProfileConstraint is, if it has one.
    RecordCopy avc;
    std::optional<std::uint64_t> constraintsAt;
  };
  void RewriteAvc(const IndicationCopy& copy, const Held& held, const Indication& value,
                  CopyRewrite& rewrite) const;

  std::string name_;
  std::uint64_t offset_;
  std::vector<IndicationCopy> copies_;
  std::vector<Held> held_;
};

// The header metadata of one partition, as much of it as says where the copies are and whose
// they are: the primer's dynamic tags, the picture descriptors, the file packages, their tracks
// and the essence containers (body SIDs) that hold them.
class MxfHeaderMetadata {
 public:
  // A partition begins: what was gathered before belongs to the last one.
  void Begin(std::uint8_t partitionKind);
  // False when the primer pack does not parse.
  bool Primer(std::span<const std::uint8_t> value);
  // The sets kept: those Set() reads.
  static bool Wanted(std::span<const std::uint8_t> key);
  // Those of them that may hold copies: the CDCI and MPEG-2 video descriptors, the AVC
  // sub-descriptor.
  static bool MayHoldCopies(std::span<const std::uint8_t> key);
  // A set, whole: its key, its value and the file offsets of both.
  void Set(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value,
           std::uint64_t keyOffset, std::uint64_t valueOffset);
  // The header metadata has all been read: the groups with copies of the streams `selected`
  // admits, each copy given its stream. `codecs` takes the coding of each stream whose
  // descriptor names one other than MPEG-2 video: H.264, to read, or another (MPEG-4 visual
  // shares the MPEG picture elements, and its descriptor's ProfileAndLevel item is its own),
  // which is no video to read, nor copies.
  template <typename Selected>
  std::vector<MxfDescriptorCopies> Close(Selected&& selected, std::map<StreamKey, Codec>& codecs) {
    std::vector<MxfDescriptorCopies> groups;
    for (Descriptor& descriptor : descriptors_) {
      const std::optional<StreamKey> stream = StreamOf(descriptor);
      if (stream && descriptor.codec != Codec::kMpeg2Video) {
        codecs[*stream] = descriptor.codec;
      }
      if (descriptor.codec == Codec::kH264) {
        AddAvcCopies(descriptor);
      }
      if (descriptor.codec != Codec::kOther && !descriptor.copies.empty() &&
          (!stream || selected(*stream))) {
        descriptor.copies.SetStream(stream.value_or(0));
        groups.push_back(std::move(descriptor.copies));
      }
    }
    descriptors_.clear();
    avcSubDescriptors_.clear();
    return groups;
  }
  // The file offset of the first byte of the first group waiting for Close(); none: the largest.
  std::uint64_t OpenFrom() const {
    std::uint64_t from = UINT64_MAX;
    for (const Descriptor& descriptor : descriptors_) {
      if (descriptor.codec != Codec::kOther) {
        from = std::min(from, descriptor.copies.Offset());
      }
    }
    for (const auto& [uid, sub] : avcSubDescriptors_) {
      from = std::min(from, sub.offset);
    }
    return from;
  }

 private:
  using InstanceUid = Ul;
  using Umid = std::array<std::uint8_t, 32>;
  struct Descriptor {
    InstanceUid uid{};
    std::optional<std::uint32_t> linkedTrack;
    MxfDescriptorCopies copies;
    Codec codec = Codec::kMpeg2Video;  // as its label names it
    std::vector<InstanceUid> subDescriptors;
  };
  struct AvcSubDescriptor {
    std::uint64_t offset = 0;  // of its key
    std::string partition;
    MxfAvcItems items;
  };
  struct Package {
    std::optional<Umid> packageUid;
    std::vector<InstanceUid> tracks;
    std::optional<InstanceUid> descriptor;
  };
  struct Track {
    std::uint32_t id = 0;
    std::uint32_t number = 0;
  };
  std::optional<StreamKey> StreamOf(const Descriptor& descriptor) const;
  void AddAvcCopies(Descriptor& descriptor) const;

  std::uint8_t partitionKind_ = 0;
  // Dynamic tags, from the primer.
  std::optional<std::uint16_t> profileAndLevelTag_;
  std::optional<std::uint16_t> subDescriptorsTag_;
  std::optional<std::uint16_t> avcProfileTag_;
  std::optional<std::uint16_t> avcConstraintsTag_;
  std::optional<std::uint16_t> avcLevelTag_;
  std::vector<Descriptor> descriptors_;
  std::map<InstanceUid, AvcSubDescriptor> avcSubDescriptors_;
  std::vector<Package> packages_;
  std::map<InstanceUid, std::vector<InstanceUid>>
      multiples_;  // what each multiple descriptor holds
  std::map<InstanceUid, Track> tracks_;
  std::map<Umid, std::uint32_t> bodySids_;  // by package
};

}  // namespace stavrin
