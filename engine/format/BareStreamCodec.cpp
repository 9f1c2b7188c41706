#include "BareStreamCodec.h"

#include <algorithm>
#include <optional>

#include "h264/Level.h"
#include "h264/Profile.h"
#include "h264/SpsFields.h"
#include "h264/SpsIndication.h"
#include "hevc/Level.h"
#include "hevc/ParameterSetLayout.h"
#include "mpeg2/SequenceExtensionBytes.h"
#include "mpeg2/SequenceHeader.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kGroupStartCode = 0xB8;
constexpr std::uint8_t kSequenceEndCode = 0xB7;
constexpr std::uint8_t kH264AccessUnitDelimiterType = 9;

// The bytes from `at` to the next start code, or to the end of `head`.
std::span<const std::uint8_t> UnitAt(std::span<const std::uint8_t> head, std::size_t at) {
  for (std::size_t j = at; j + 2 < head.size(); ++j) {
    if (head[j] == 0 && head[j + 1] == 0 && head[j + 2] == 1) {
      return head.subspan(at, j - at);
    }
  }
  return head.subspan(at);
}

// MPEG-2's slice start codes take every value of an H.264 NAL unit header, so a unit decides for
// H.264 only when it reads as one throughout: an SPS whose every field parses, with a level
// Table A-1 has, or an access unit delimiter that ends where its one byte does.
bool IsH264Sps(std::span<const std::uint8_t> unit) {
  const std::optional<H264SpsFields> sps = ReadSpsFields(unit);
  return sps && (unit[0] & 0x60) != 0 && H264ProfileKnown(sps->profileIdc) &&
         H264LevelOfIdc(sps->levelIdc) != nullptr;
}
bool IsH264AccessUnitDelimiter(std::span<const std::uint8_t> unit, bool ended) {
  if (!ended || unit.size() < 2 || (unit[1] & 0x1F) != 0x10) {
    return false;
  }
  // zero_byte of the next start code's four bytes, or trailing zeros.
  return std::all_of(unit.begin() + 2, unit.end(), [](std::uint8_t b) { return b == 0; });
}

// HEVC's NAL header is two bytes, the second nuh_layer_id's low bits and the temporal id plus 1:
// 01 for the base layer's parameter sets. A VPS carries 16 reserved bits of ones after its first
// two payload bytes; an SPS must read as one to its general_level_idc, with a level that exists.
bool IsHevcParameterSet(std::span<const std::uint8_t> head, std::size_t at) {
  if (at + 6 > head.size() || head[at + 1] != 0x01) {
    return false;
  }
  const std::uint8_t type = HevcNalType(head[at]);
  if (type == kHevcVpsType) {
    return head[at + 4] == 0xFF && head[at + 5] == 0xFF;
  }
  if (type != kHevcSpsType) {
    return false;
  }
  const std::optional<Indication> sps = ReadHevcIndication(UnitAt(head, at));
  return sps && HevcLevelOfIdc(sps->level) != nullptr;
}

}  // namespace

Codec BareStreamCodec(std::span<const std::uint8_t> head) {
  for (std::size_t i = 0; i + 4 < head.size(); ++i) {
    if (head[i] != 0 || head[i + 1] != 0 || head[i + 2] != 1) {
      continue;
    }
    const std::uint8_t value = head[i + 3];
    if (value == kPictureStartCode || value == kSequenceHeaderCode ||
        value == kExtensionStartCode || value == kGroupStartCode || value == kSequenceEndCode) {
      return Codec::kMpeg2Video;
    }
    if ((value & 0x80) != 0) {
      continue;
    }
    if (IsHevcParameterSet(head, i + 3)) {
      return Codec::kHevc;
    }
    const std::uint8_t type = H264NalType(value);
    if (type != kH264SpsType && type != kH264AccessUnitDelimiterType) {
      continue;
    }
    const std::span<const std::uint8_t> unit = UnitAt(head, i + 3);
    const bool ended = i + 3 + unit.size() < head.size();
    if (type == kH264SpsType ? IsH264Sps(unit) : IsH264AccessUnitDelimiter(unit, ended)) {
      return Codec::kH264;
    }
  }
  return Codec::kMpeg2Video;
}

}  // namespace stavrin
