#pragma once
// Small MXF files built item by item, for what muxers rarely make: header metadata repeated in
// body and footer partitions, a run-in, clip wrapping, long BER lengths, an extension split
// across two essence elements, two essence containers. The partitions' offsets are filled in
// when the file is finished, as a writer does once it knows them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stavrin::testing {

using Bytes = std::vector<std::uint8_t>;
using MxfUl = std::array<std::uint8_t, 16>;

// An H.264 track's AVC sub-descriptor, named by its descriptor: the items that copy an SPS, none
// where absent, written level first; and the dynamic tags the primer gives SubDescriptors and
// then AVCProfile, AVCProfileConstraint and AVCLevel.
struct MxfAvcSubDescriptor {
  std::optional<std::uint8_t> profile = 100;
  std::optional<std::uint8_t> constraints = 0x00;
  std::optional<std::uint8_t> level = 51;
  std::uint16_t firstTag = 0x8100;
  bool first = false;  // written before the descriptor that names it
};

// The picture track each header metadata describes.
struct MxfPicture {
  std::uint8_t descriptor = 0x51;  // the set: 0x51 MPEG-2 video descriptor, 0x28 CDCI
  std::optional<std::uint8_t> profileAndLevel = 0x82;
  // The coding label's profile-level and GOP bytes (PP, GG); none: no label.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> codingUl =
      std::pair<std::uint8_t, std::uint8_t>{0x04, 0x03};
  std::uint32_t trackNumber = 0x15010500;  // frame-wrapped MPEG-2, element 0
  std::uint32_t bodySid = 1;
  bool linked = true;  // the descriptor names its track (LinkedTrackID)
  bool named = true;   // the package names the descriptor
  std::optional<MxfAvcSubDescriptor> avc = std::nullopt;  // with a label {0x31, ...}
  // The descriptor's EssenceContainer label's mapping byte (0x04 MPEG, 0x10 AVC byte stream, 0x0F
  // AVC NAL unit stream); none: no such item.
  std::optional<std::uint8_t> essenceMapping = std::nullopt;
};

// A picture element key: 06.0E.2B.34.01.02.01.01.0D.01.03.01 and the track number.
MxfUl MxfElementKey(std::uint32_t trackNumber);
// A sound element of the generic container (item 0x16, PCM).
inline constexpr std::uint32_t kMxfSoundTrack = 0x16020300;

class MxfBuilder {
 public:
  // Every item's length in a BER length of `lengthBytes` bytes: 1 (the short form, up to 127),
  // else 0x80 + n and n bytes.
  explicit MxfBuilder(std::size_t lengthBytes = 4) : lengthBytes_(lengthBytes) {}

  MxfBuilder& RunIn(std::size_t bytes);
  // A partition pack (kind 2 header, 3 body, 4 footer) of essence container `bodySid`, with
  // header metadata describing `pictures` after it when there are any.
  MxfBuilder& Partition(std::uint8_t kind, std::uint32_t bodySid,
                        std::span<const MxfPicture> pictures = {});
  MxfBuilder& Element(const MxfUl& key, std::span<const std::uint8_t> value);
  MxfBuilder& Fill(std::size_t bytes);
  MxfBuilder& Raw(std::span<const std::uint8_t> bytes);
  // The file, the partitions' offsets filled in.
  Bytes Finish();

  // Where each descriptor's copies were written: the ProfileAndLevel byte, the label's PP byte.
  std::vector<std::uint64_t> profileAndLevelAt;
  std::vector<std::uint64_t> codingUlAt;
  // Where each AVC sub-descriptor's AVCLevel and AVCProfileConstraint were written.
  std::vector<std::uint64_t> avcLevelAt;
  std::vector<std::uint64_t> avcConstraintsAt;

  // A KLV item in this builder's BER form.
  Bytes Klv(const MxfUl& key, std::span<const std::uint8_t> value) const;

 private:
  std::size_t lengthBytes_;
  Bytes out_;
  std::size_t base_ = 0;                                         // the first partition pack
  std::vector<std::pair<std::size_t, std::size_t>> partitions_;  // each pack's key and value
  std::optional<std::size_t> footer_;
};

}  // namespace stavrin::testing
