/*
 * Finds and rewrites the level bytes an hvcC configuration record carries: its own
 * general_level_idc and the one in each VPS and SPS of its arrays. HevcLengthBytes gates both
 * readers, so a record of another version or with a length size of 3 yields nothing. ForEachUnit
 * walks the arrays and passes each whole unit with its offset in the record.
 * HevcConfigurationCopies turns each unit's profile-tier-level into a RecordCopy, and
 * RewriteHevcCopy then makes ByteEdits from a copy at a file offset.
 */
#include "ConfigRecord.h"

#include <cstddef>

#include "ParameterSetLayout.h"
#include "ProfileTierLevel.h"

namespace stavrin {

namespace {

constexpr std::size_t kRecordProfileAt = 1;
constexpr std::size_t kRecordLevelAt = 12;
constexpr std::size_t kRecordArraysAt = 22;  // numOfArrays, then the arrays

// Each NAL unit of the record's arrays with its index in the record, as far as they lie whole.
template <typename Each>
void ForEachUnit(std::span<const std::uint8_t> record, Each&& each) {
  if (record.size() <= kRecordArraysAt) {
    return;
  }
  // Each array starts with one byte that is skipped here, then a two-byte unit count, and each
  // unit is preceded by a two-byte length.
  std::size_t at = kRecordArraysAt + 1;
  for (unsigned array = 0; array < record[kRecordArraysAt]; ++array) {
    if (at + 3 > record.size()) {
      return;
    }
    const unsigned units = (unsigned{record[at + 1]} << 8) | record[at + 2];
    at += 3;
    for (unsigned u = 0; u < units; ++u) {
      if (at + 2 > record.size()) {
        return;
      }
      const std::size_t length = (std::size_t{record[at]} << 8) | record[at + 1];
      at += 2;
      // Comparing against the bytes left avoids overflow in at + length. The walk stops at the
      // first unit that does not lie whole, after passing on the earlier ones.
      if (length > record.size() - at) {
        return;
      }
      each(record.subspan(at, length), at);
      at += length;
    }
  }
}

}  // namespace

Indication HevcRelabelled(const Indication& declared, std::uint8_t levelIdc) {
  return {Codec::kHevc, declared.profile, levelIdc, declared.flags};
}

RecordCopy HevcLevelCopy(std::uint8_t profileByte, std::span<const std::uint8_t> bytes,
                         std::size_t levelAt) {
  RecordCopy copy;
  copy.at = levelAt;
  copy.bytes[0] = bytes[levelAt];
  copy.size = 1;
  // The profile byte's low five bits give profile_idc and bit 0x20 the tier.
  copy.indication = HevcIndication(profileByte & 0x1F, (profileByte & 0x20) != 0, bytes[levelAt]);
  return copy;
}

std::vector<RecordCopy> HevcConfigurationCopies(std::span<const std::uint8_t> record,
                                                std::size_t most) {
  std::vector<RecordCopy> copies;
  if (HevcLengthBytes(record) == 0 || most == 0) {
    return copies;
  }
  copies.push_back(HevcLevelCopy(record[kRecordProfileAt], record, kRecordLevelAt));
  ForEachUnit(record, [&](std::span<const std::uint8_t> nal, std::size_t at) {
    if (copies.size() >= most) {
      return;
    }
    if (const std::optional<HevcProfileTierLevel> ptl = ReadParameterSetPtl(nal)) {
      // The profile byte 0 is a placeholder here, since the indication is replaced just below from
      // the unit's own profile, tier and level.
      RecordCopy copy = HevcLevelCopy(0, record, at + ptl->levelIdcOffset);
      copy.indication =
          HevcIndication(ptl->profile.idc, ptl->tier == HevcTier::kHigh, ptl->levelIdc);
      for (const HevcSubLayerPtl& sub : ptl->subLayers) {
        if (sub.levelPresent) {
          copy.bounded.push_back({at + sub.levelIdcOffset, sub.levelIdc});
        }
      }
      copies.push_back(copy);
    }
  });
  return copies;
}

std::vector<std::span<const std::uint8_t>> HevcParameterSets(std::span<const std::uint8_t> record) {
  std::vector<std::span<const std::uint8_t>> sets;
  if (HevcLengthBytes(record) == 0) {
    return sets;
  }
  ForEachUnit(record, [&](std::span<const std::uint8_t> nal, std::size_t) {
    if (!nal.empty() &&
        (HevcNalType(nal[0]) == kHevcVpsType || HevcNalType(nal[0]) == kHevcSpsType)) {
      sets.push_back(nal);
    }
  });
  return sets;
}

void RewriteHevcCopy(const RecordCopy& copy, std::uint64_t offset, const Indication& indication,
                     std::vector<ByteEdit>& edits) {
  const std::uint8_t old = copy.bytes[0];
  if (old != indication.level && HevcLevelByteRewritable(old, indication.level)) {
    edits.push_back({offset, old, indication.level});
  }
  // A sub-layer cannot need more than the whole: those above the new level are lowered to it.
  for (const RecordCopy::Bounded& sub : copy.bounded) {
    if (sub.value > indication.level && HevcLevelByteRewritable(sub.value, indication.level)) {
      // Sub-layer levels lie after the general level byte in the same contiguous record bytes, so
      // their distance from it carries over to the file: a level at record offset 40, a sub-layer
      // level at 52 and a file offset of 1000 give 1012.
      edits.push_back({offset + (sub.at - copy.at), sub.value, indication.level});
    }
  }
}

std::uint8_t HevcLengthBytes(std::span<const std::uint8_t> record) {
  constexpr std::size_t kFixedBytes = 23;  // before the arrays of parameter sets
  constexpr std::uint8_t kVersion = 1;
  if (record.size() < kFixedBytes || record[0] != kVersion) {
    return 0;
  }
  // lengthSizeMinusOne is the low two bits of byte 21, so the result is 1, 2, 3 or 4, and 3 is
  // refused.
  const auto bytes = static_cast<std::uint8_t>((record[21] & 0x3u) + 1);
  return bytes == 3 ? 0 : bytes;
}

}  // namespace stavrin
