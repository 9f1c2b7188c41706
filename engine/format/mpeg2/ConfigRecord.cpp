/*
 * Finds the sequence extensions in a codec configuration record by their start code, and turns a
 * new indication into byte edits for one of them. It also maps between MPEG-2 profiles and esds
 * objectTypeIndication values. The copies ExtensionsInRecord returns are what RewriteExtension
 * takes.
 */
#include "ConfigRecord.h"

#include <array>

#include "CopyValue.h"
#include "SequenceExtensionBytes.h"

namespace stavrin {

std::vector<RecordCopy> ExtensionsInRecord(std::span<const std::uint8_t> record, std::size_t most) {
  std::vector<RecordCopy> found;
  // Each with both its bytes in the record.
  for (std::size_t i = 0; i + 6 <= record.size() && found.size() < most; ++i) {
    if (record[i] == 0 && record[i + 1] == 0 && record[i + 2] == 1 &&
        record[i + 3] == kExtensionStartCode && IsSequenceExtensionId(record[i + 4])) {
      RecordCopy copy;
      copy.at = i + 4;
      copy.bytes = {record[i + 4], record[i + 5], 0, 0};
      copy.size = 2;
      copy.indication = Mpeg2Indication(IndicationOfExtensionBytes(record[i + 4], record[i + 5]));
      found.push_back(copy);
    }
  }
  return found;
}

void RewriteExtension(const RecordCopy& copy, std::uint64_t offset, std::uint8_t indication,
                      std::vector<ByteEdit>& edits) {
  const ExtensionBytes old{copy.bytes[0], copy.bytes[1]};
  const auto [first, second] = ExtensionBytesCarrying(indication, old);
  // Each edit holds the old byte and the new one. A byte that does not change gives no edit, so an
  // indication already carried adds none.
  if (first != old.first) {
    edits.push_back({offset, old.first, first});
  }
  if (second != old.second) {
    edits.push_back({offset + 1, old.second, second});
  }
}

std::optional<std::uint8_t> ObjectTypeOfProfile(const Indication& profile) {
  switch (ProfileAndLevelByte(profile)) {
    case 0x50:
      return 0x60;
    case 0x40:
      return 0x61;
    case 0x30:
      return 0x62;
    case 0x20:
      return 0x63;
    case 0x10:
      return 0x64;
    case 0x80:
      return 0x65;  // the escape: 4:2:2
    default:
      return std::nullopt;
  }
}

std::optional<Indication> ProfileOfObjectType(std::uint8_t objectType) {
  // Indexed by objectType - 0x60, this table is the inverse of ObjectTypeOfProfile: 0x62 gives
  // 0x30.
  static constexpr std::array<std::uint8_t, 6> kProfiles = {0x50, 0x40, 0x30, 0x20, 0x10, 0x80};
  if (objectType < 0x60 || objectType > 0x65) {
    return std::nullopt;
  }
  return Mpeg2Indication(kProfiles[objectType - 0x60]);
}

}  // namespace stavrin
