/*
 * Reads and rewrites the H.264 indication bytes of an avcC record. The header holds the version,
 * the three indication bytes at 1 to 3, the length size in the low bits of byte 4, and the SPS
 * count in the low five bits of byte 5. Each SPS then follows behind a two-byte big-endian length.
 * Copies are the header's own bytes followed by each SPS's. A rewrite puts an SPS NAL header
 * before the copy's bytes, so header copies and SPS copies go through the same SpsLevelEdit and
 * its escape checks.
 */
#include "ConfigRecord.h"

#include "Level.h"
#include "SpsIndication.h"

namespace stavrin {

namespace {

// The version byte, the three indication bytes, the length-size byte and the SPS-count byte.
constexpr std::size_t kAvcHeaderBytes = 6;
constexpr std::uint8_t kAvcVersion = 1;

}  // namespace

RecordCopy AvcCopyAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  RecordCopy copy;
  copy.at = at;
  // Three bytes from `at` must lie within `bytes`, since they are read without a check; a fourth
  // is taken only where one exists.
  copy.size = at + 3 < bytes.size() ? 4 : 3;
  for (std::size_t i = 0; i < copy.size; ++i) {
    copy.bytes[i] = bytes[at + i];
  }
  copy.indication = H264Indication(bytes[at], bytes[at + 1], bytes[at + 2]);
  return copy;
}

std::uint8_t AvcLengthBytes(std::span<const std::uint8_t> record) {
  if (record.size() <= 4 || record[0] != kAvcVersion) {
    return 0;
  }
  // Only the low two bits count. Example: 0xFF gives 3 + 1 = 4. A value of 2 gives 3, which is no
  // valid size, so 0.
  const auto bytes = static_cast<std::uint8_t>((record[4] & 0x3u) + 1);
  return bytes == 3 ? 0 : bytes;
}

Indication H264Indication(std::uint8_t profileIdc, std::uint8_t constraints,
                          std::uint8_t levelIdc) {
  const H264Level* level =
      H264LevelDeclared(profileIdc, levelIdc, (constraints & kConstraintSet3Flag) != 0);
  // Example: profile 66, constraints 0x10 and level_idc 11 declare 1b, so the level is stored as 9
  // with the constraints kept as read. A level_idc the table lacks is kept raw.
  return {Codec::kH264, profileIdc, level != nullptr ? level->levelIdc : levelIdc, constraints};
}

Indication H264Relabelled(const Indication& declared, std::uint8_t levelIdc) {
  const H264Level* level = H264LevelOfIdc(levelIdc);
  if (level == nullptr) {
    return declared;
  }
  // The bytes the profile would write are read back through H264Indication, so the result is
  // normalised the same way as a copy that was read.
  const H264LevelBytes bytes = H264LevelBytesFor(declared.profile, declared.flags, *level);
  return H264Indication(declared.profile, bytes.constraints, bytes.levelIdc);
}

std::vector<std::span<const std::uint8_t>> AvcSequenceParameterSets(
    std::span<const std::uint8_t> record) {
  std::vector<std::span<const std::uint8_t>> sets;
  if (record.size() < kAvcHeaderBytes || record[0] != kAvcVersion) {
    return sets;
  }
  // A truncated SPS ends the loop, and the sets before it are kept.
  const std::size_t count = record[5] & 0x1Fu;
  std::size_t at = kAvcHeaderBytes;
  for (std::size_t i = 0; i < count; ++i) {
    // at never passes record.size(), because it only advances over lengths that were checked, so
    // the subtraction cannot wrap.
    if (record.size() - at < 2) {
      break;
    }
    const std::size_t length = (std::size_t{record[at]} << 8) | record[at + 1];
    at += 2;
    if (record.size() - at < length) {
      break;
    }
    sets.push_back(record.subspan(at, length));
    at += length;
  }
  return sets;
}

std::vector<RecordCopy> AvcConfigurationCopies(std::span<const std::uint8_t> record,
                                               std::size_t most) {
  std::vector<RecordCopy> copies;
  if (record.size() < kAvcHeaderBytes || record[0] != kAvcVersion || most == 0) {
    return copies;
  }
  // The header copy counts toward `most`, which is already known to be nonzero. The record's six
  // bytes give it all four bytes.
  copies.push_back(AvcCopyAt(record, 1));
  for (const std::span<const std::uint8_t> nal : AvcSequenceParameterSets(record)) {
    if (copies.size() >= most) {
      break;
    }
    // Each set is a subspan of `record`, so the pointer difference is the SPS's index in the
    // record.
    const auto at = static_cast<std::size_t>(nal.data() - record.data());
    // An SPS whose three bytes an escape parts (a zero profile_idc: no real one) is left out.
    if (const auto sps = ReadSpsIndication(nal);
        sps && sps->constraintsAt == sps->profileAt + 1 && sps->levelAt == sps->profileAt + 2) {
      copies.push_back(AvcCopyAt(record, at + sps->profileAt));
    }
  }
  return copies;
}

void RewriteAvcCopy(const RecordCopy& copy, std::uint64_t offset, const Indication& indication,
                    std::vector<ByteEdit>& edits) {
  const H264Level* level = H264LevelOfIdc(indication.level);
  // Nothing is written for a target level that is not in Table A-1, or for a copy shorter than
  // three bytes.
  if (level == nullptr || copy.size < 3) {
    return;
  }
  // The copy's bytes as an SPS's from its profile_idc on: its NAL header, which is never zero,
  // makes no escape with them.
  std::vector<std::uint8_t> nal = {0x67};
  // 0x67 is an SPS NAL header (nal_ref_idc 3, type 7), which ReadSpsIndication needs before
  // profile_idc.
  nal.insert(nal.end(), copy.bytes.begin(), copy.bytes.begin() + copy.size);
  const std::optional<SpsIndication> sps = ReadSpsIndication(nal);
  if (!sps) {
    return;
  }
  // A zero level with a zero after it could begin an escape past the bytes the copy holds.
  if (copy.size == 4 && copy.bytes[2] == 0 && copy.bytes[3] == 0) {
    return;
  }
  const std::optional<std::vector<ByteEdit>> made = SpsLevelEdit(nal, *sps, *level);
  if (!made) {
    return;
  }
  for (const ByteEdit& edit : *made) {
    // The edit offsets count the prefixed header byte, so 1 is taken off. Example: an edit at
    // index 3 of `nal` (level_idc) lands at offset + 2.
    edits.push_back({offset + edit.offset - 1, edit.old, edit.value});
  }
}

}  // namespace stavrin
