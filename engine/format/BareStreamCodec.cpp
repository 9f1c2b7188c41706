#include "BareStreamCodec.h"

#include "h264/Profile.h"
#include "h264/SpsIndication.h"
#include "mpeg2/SequenceExtensionBytes.h"
#include "mpeg2/SequenceHeader.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kGroupStartCode = 0xB8;
constexpr std::uint8_t kSequenceEndCode = 0xB7;
constexpr std::uint8_t kH264AccessUnitDelimiterType = 9;

}  // namespace

Codec BareStreamCodec(std::span<const std::uint8_t> head) {
  for (std::size_t i = 0; i + 4 < head.size(); ++i) {
    if (head[i] != 0 || head[i + 1] != 0 || head[i + 2] != 1) {
      continue;
    }
    const std::uint8_t value = head[i + 3];
    const std::uint8_t next = head[i + 4];
    if (value == kPictureStartCode || value == kSequenceHeaderCode ||
        value == kExtensionStartCode || value == kGroupStartCode || value == kSequenceEndCode) {
      return Codec::kMpeg2Video;
    }
    if ((value & 0x80) != 0) {
      continue;
    }
    // An SPS of a profile H.264 has; an access unit delimiter: primary_pic_type, then the
    // stop bit and zeros.
    if (H264NalType(value) == kH264SpsType && (value & 0x60) != 0 && H264ProfileKnown(next)) {
      return Codec::kH264;
    }
    if (H264NalType(value) == kH264AccessUnitDelimiterType && (next & 0x1F) == 0x10) {
      return Codec::kH264;
    }
  }
  return Codec::kMpeg2Video;
}

}  // namespace stavrin
