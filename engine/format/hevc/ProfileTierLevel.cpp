/*
 * Finds and parses the profile_tier_level of an HEVC VPS or SPS and reports where its level bytes
 * sit in the escaped NAL. OpenHevcParameterSet unescapes the payload after the two header bytes,
 * recording each kept byte's escaped index. It then takes the offset and sub-layer count from the
 * VPS or SPS place function and parses in unescaped offsets. Finally HevcPtlInNal maps those
 * offsets back onto the NAL as given. Short input or an out-of-range count ends in nullopt, never
 * a partial result.
 */
#include "ProfileTierLevel.h"

#include "ParameterSetLayout.h"
#include "format/h264/BitReader.h"

#include <utility>

namespace stavrin {

namespace {

constexpr std::size_t kNalHeaderBytes = 2;
constexpr std::size_t kGeneralBytes = 12;  // profile 11, level 1
constexpr std::size_t kProfileBytes = 11;  // space, tier, idc; 32 compatibility; 48 constraints
constexpr std::size_t kPresentFlagBytes = 2;
constexpr unsigned kMaxSubLayersMinus1 = 6;

// Packs up to eight bytes, first byte highest: {0x12, 0x34} gives 0x1234.
std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) {
    value = (value << 8) | byte;
  }
  return value;
}

// The 11 bytes from general_profile_space (or sub_layer_profile_space) to the last constraint bit.
void ReadProfile(std::span<const std::uint8_t> bytes, HevcProfile& profile, HevcTier& tier) {
  // Callers pass at least 11 bytes. Byte 0 holds space in bits 7-6, tier in bit 5 and idc in bits
  // 4-0. The later fields land so that flag j sits at bit 31 - j and constraint k at bit 47 - k,
  // as CompatibleWith and Has read them.
  profile.space = static_cast<std::uint8_t>(bytes[0] >> 6);
  tier = (bytes[0] & 0x20) != 0 ? HevcTier::kHigh : HevcTier::kMain;
  profile.idc = static_cast<std::uint8_t>(bytes[0] & 0x1f);
  profile.compatibility = static_cast<std::uint32_t>(BigEndian(bytes.subspan(1, 4)));
  profile.constraints = BigEndian(bytes.subspan(5, 6));
}

}  // namespace

HevcUnescaped UnescapeHevcNal(std::span<const std::uint8_t> escaped) {
  HevcUnescaped out;
  out.bytes.reserve(escaped.size());
  out.escapedIndex.reserve(escaped.size());
  // Each kept byte is stored with its index in escaped, so escapedIndex[k] locates unescaped byte
  // k and both vectors stay equal in length.
  ForEachUnescaped(escaped, [&out](std::uint8_t byte, std::size_t i) {
    out.bytes.push_back(byte);
    out.escapedIndex.push_back(i);
  });
  return out;
}

std::optional<HevcProfileTierLevel> ReadProfileTierLevel(std::span<const std::uint8_t> bytes,
                                                         std::size_t offset,
                                                         unsigned maxNumSubLayersMinus1) {
  // offset is checked before the subtraction, so the unsigned difference cannot wrap. A count
  // above six is refused, which also rejects a base-layer SPS whose field reads 7.
  if (maxNumSubLayersMinus1 > kMaxSubLayersMinus1 || offset > bytes.size() ||
      bytes.size() - offset < kGeneralBytes) {
    return std::nullopt;
  }
  HevcProfileTierLevel ptl;
  ReadProfile(bytes.subspan(offset, kProfileBytes), ptl.profile, ptl.tier);
  ptl.levelIdcOffset = offset + kProfileBytes;
  ptl.levelIdc = bytes[ptl.levelIdcOffset];
  std::size_t at = offset + kGeneralBytes;
  // Without sub-layers the structure ends right after general_level_idc, at offset + 12.
  if (maxNumSubLayersMinus1 == 0) {
    ptl.end = at;
    return ptl;
  }
  if (bytes.size() - at < kPresentFlagBytes) {
    return std::nullopt;
  }
  // Each sub-layer takes two flag bits from bit 15 down. For example, with two entries and flags
  // 0x4000, entry 0 has only a level byte and entry 1 nothing, so end is offset + 15.
  const auto flags = static_cast<std::uint16_t>(BigEndian(bytes.subspan(at, kPresentFlagBytes)));
  at += kPresentFlagBytes;
  ptl.subLayers.resize(maxNumSubLayersMinus1);
  for (unsigned i = 0; i < maxNumSubLayersMinus1; ++i) {
    HevcSubLayerPtl& sub = ptl.subLayers[i];
    sub.profilePresent = ((flags >> (15 - 2 * i)) & 1) != 0;
    sub.levelPresent = ((flags >> (14 - 2 * i)) & 1) != 0;
    if (sub.profilePresent) {
      if (bytes.size() - at < kProfileBytes) {
        return std::nullopt;
      }
      ReadProfile(bytes.subspan(at, kProfileBytes), sub.profile, sub.tier);
      at += kProfileBytes;
    }
    if (sub.levelPresent) {
      if (bytes.size() - at < 1) {
        return std::nullopt;
      }
      sub.levelIdcOffset = at;
      sub.levelIdc = bytes[at];
      ++at;
    }
  }
  ptl.end = at;
  return ptl;
}

std::optional<HevcPtlPlace> HevcVpsPtlPlace(std::span<const std::uint8_t> payload) {
  if (payload.size() < kVpsProfileTierLevelAt) {
    return std::nullopt;
  }
  return HevcPtlPlace{kVpsProfileTierLevelAt, SubLayersMinus1(payload[kVpsSubLayersAt])};
}

std::optional<HevcPtlPlace> HevcSpsPtlPlace(std::span<const std::uint8_t> payload,
                                            std::uint8_t nuhLayerId) {
  if (payload.empty()) {
    return std::nullopt;
  }
  const unsigned subLayers = SubLayersMinus1(payload[kSpsSubLayersAt]);
  if (nuhLayerId > 0 && subLayers == kMultiLayerSps) {
    return std::nullopt;
  }
  return HevcPtlPlace{kSpsProfileTierLevelAt, subLayers};
}

std::optional<HevcParameterSet> OpenHevcParameterSet(std::span<const std::uint8_t> nal,
                                                     std::uint8_t type) {
  if (nal.size() < kNalHeaderBytes || HevcNalType(nal[0]) != type ||
      (type != kHevcVpsType && type != kHevcSpsType)) {
    return std::nullopt;
  }
  HevcParameterSet set;
  set.payload = UnescapeHevcNal(nal.subspan(kNalHeaderBytes));
  const std::optional<HevcPtlPlace> place =
      type == kHevcVpsType ? HevcVpsPtlPlace(set.payload.bytes)
                           : HevcSpsPtlPlace(set.payload.bytes, HevcLayerId(nal[0], nal[1]));
  if (!place) {
    return std::nullopt;
  }
  std::optional<HevcProfileTierLevel> ptl =
      ReadProfileTierLevel(set.payload.bytes, place->offset, place->maxNumSubLayersMinus1);
  if (!ptl) {
    return std::nullopt;
  }
  set.maxNumSubLayersMinus1 = place->maxNumSubLayersMinus1;
  // ptlEnd keeps the end in unescaped payload offsets, read before HevcPtlInNal turns ptl's
  // offsets into NAL positions.
  set.ptlEnd = ptl->end;
  set.ptl = HevcPtlInNal(std::move(*ptl), set.payload, nal.size());
  return set;
}

std::optional<HevcProfileTierLevel> ReadParameterSetPtl(std::span<const std::uint8_t> nal) {
  if (nal.empty()) {
    return std::nullopt;
  }
  // The NAL's own type is passed, so any VPS or SPS is read, and OpenHevcParameterSet refuses
  // every other type.
  std::optional<HevcParameterSet> set = OpenHevcParameterSet(nal, HevcNalType(nal[0]));
  if (!set) {
    return std::nullopt;
  }
  return std::move(set->ptl);
}

HevcProfileTierLevel HevcPtlInNal(HevcProfileTierLevel ptl, const HevcUnescaped& payload,
                                  std::size_t nalSize) {
  auto escaped = [&payload](std::size_t offset) {
    // The parse read every byte it records, so these offsets lie within escapedIndex. For example,
    // unescaped offset 11 after one emulation-prevention byte maps to 12, then to 14 in the NAL.
    return kNalHeaderBytes + payload.escapedIndex[offset];
  };
  ptl.levelIdcOffset = escaped(ptl.levelIdcOffset);
  for (HevcSubLayerPtl& sub : ptl.subLayers) {
    if (sub.levelPresent) {
      sub.levelIdcOffset = escaped(sub.levelIdcOffset);
    }
  }
  // end may equal the payload size, which has no index; the structure then runs to the NAL's end.
  ptl.end = ptl.end < payload.escapedIndex.size() ? escaped(ptl.end) : nalSize;
  return ptl;
}

}  // namespace stavrin
