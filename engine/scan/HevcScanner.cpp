/*
 * Walks each block through a stage machine. Start codes are found by the shared detector, or
 * length prefixes are read big-endian. The header bytes of each unit pick out a VPS or SPS, whose
 * unescaped payload bytes go to PayloadByte() until its last level byte has passed. PayloadByte()
 * finds general_level_idc from ptlAt_, then reads the sub-layers' present flags to fix where each
 * sub_layer_level_idc lies. All per-unit state lives in members, so a unit may span calls.
 */
#include "HevcScanner.h"

#include <algorithm>

#include "format/hevc/ParameterSetLayout.h"
#include "format/mpeg2/SequenceHeader.h"

namespace stavrin {

namespace {

// The emulation-prevention byte. A level byte at or below it is never rewritten, since a new value
// there could make or unmake an escape.
constexpr std::uint8_t kEscape = 0x03;

}  // namespace

bool HevcScanner::PayloadByte(std::uint8_t byte, std::uint64_t offset, std::span<ScanAction> room,
                              std::size_t& count) {
  // at_ counts unescaped payload bytes only, while `offset` is the byte's real stream offset, so
  // an edit lands where the byte actually stands.
  const std::uint32_t at = at_++;
  const std::uint32_t level = std::uint32_t{ptlAt_} + kGeneralLevelAt;
  if (at == kSpsSubLayersAt && type_ == kHevcSpsType) {
    subLayers_ = SubLayersMinus1(byte);
    return !baseLayer_ && subLayers_ == kMultiLayerSps;  // no PTL of its own
  }
  if (at == kVpsSubLayersAt && type_ == kHevcVpsType) {
    subLayers_ = SubLayersMinus1(byte);
    return false;
  }
  if (at < level) {
    return false;
  }
  if (at == level) {
    // The codes as they stand when the level comes.
    newLevel_ = codes_.HevcLevel();
    // newLevel_ is read once per unit here and reused for the sub-layer comparisons. With no level
    // given, or no sub-layers, nothing further in the unit matters.
    if (newLevel_ != 0 && byte > kEscape) {
      room[count++] = {ScanAction::kEdit, newLevel_, offset};
    }
    return subLayers_ == 0 || newLevel_ == 0;
  }
  if (at == level + 1) {
    flagsHigh_ = byte;
    return false;
  }
  if (at == level + 2) {
    // Sub-layer i's profile_present_flag and level_present_flag: bits 15 - 2i and 14 - 2i.
    const unsigned flags = (unsigned{flagsHigh_} << 8) | byte;
    // Example: subLayers_ 2, sub-layer 0 with profile and level (bits 15, 14) and sub-layer 1 with
    // level only (bit 12) give positions level + 3 + kSubLayerProfileBytes and level + 4 +
    // kSubLayerProfileBytes.
    std::uint32_t next = level + 3;
    subLevels_ = 0;
    subLevelsSeen_ = 0;
    for (unsigned i = 0; i < subLayers_; ++i) {
      if ((flags >> (15 - 2 * i)) & 1u) {
        next += kSubLayerProfileBytes;
      }
      if ((flags >> (14 - 2 * i)) & 1u) {
        subLevelAt_[subLevels_++] = next++;
      }
    }
    return subLevels_ == 0;
  }
  // Bytes between the listed positions are passed over; subLevelsSeen_ indexes the one awaited
  // next.
  if (at != subLevelAt_[subLevelsSeen_]) {
    return false;
  }
  // A sub-layer's level is only lowered to newLevel_, never raised.
  if (byte > newLevel_ && byte > kEscape) {
    room[count++] = {ScanAction::kAlsoEdit, newLevel_, offset};
  }
  return ++subLevelsSeen_ == subLevels_;
}

ScanStep HevcScanner::Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                           std::span<ScanAction> room, StartCodeIndex* index) {
  const std::uint8_t* const block = bytes.data();
  const std::size_t size = bytes.size();
  // A length size that is not known: every byte is consumed and nothing is found.
  if (!startCodes_ && lengthBytes_ == 0) {
    return {size, 0};
  }
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size && count < room.size()) {
    switch (stage_) {
      case Stage::kDetecting:
        // The first two bytes of each block go one by one, since the search looks two bytes back.
        if (DetectStartCode(prefix_, block, i, size, 2, index)) {
          stage_ = Stage::kAwaitHeader;
        }
        break;
      case Stage::kAwaitLength:
        length_ = (length_ << 8) | block[i++];
        if (++lengthRead_ == lengthBytes_) {
          lengthRead_ = 0;
          // A zero-length unit holds nothing: the next length follows at once.
          if (length_ > 0) {
            remaining_ = length_;
            stage_ = Stage::kAwaitHeader;
          }
          length_ = 0;
        }
        break;
      case Stage::kSkipping: {
        const std::size_t skipped =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
        i += skipped;
        remaining_ -= skipped;
        if (remaining_ == 0) {
          stage_ = Stage::kAwaitLength;
        }
        break;
      }
      case Stage::kAwaitHeader: {
        const std::uint8_t header = block[i];
        const std::uint64_t at = offset + i;
        const bool refused = startCodes_ && header == kPackStartCode;
        const bool unit = (header & 0x80) == 0;  // else the forbidden bit: no NAL unit
        if (reportStartCodes_ && (unit || refused) && !headerReported_) {
          room[count++] = {ScanAction::kStartCode, header, at};
          // With the room full, the refusal cannot follow its start code in this call. The header
          // is left unconsumed and marked reported, so the next call writes only the refusal.
          if (count == room.size() && refused) {
            headerReported_ = true;
            return {i, count};
          }
        }
        headerReported_ = false;
        ++i;
        const bool cut = Took(header);
        if (refused) {
          room[count++] = {ScanAction::kRefuse, header, at};
          stage_ = Stage::kDetecting;
          prefix_ = PrefixState::kNoZero;
          return {i, count};
        }
        type_ = HevcNalType(header);
        // The low bit of the first header byte is the top bit of nuh_layer_id.
        baseLayer_ = (header & 1) == 0;
        if (cut) {
          stage_ = Stage::kAwaitHeader;
        } else if (unit && (type_ == kHevcVpsType || type_ == kHevcSpsType) &&
                   (startCodes_ || remaining_ > 1)) {
          stage_ = Stage::kAwaitHeader2;
        } else {
          EndUnit();
        }
        break;
      }
      case Stage::kAwaitHeader2: {
        const std::uint8_t second = block[i++];
        baseLayer_ = baseLayer_ && (second >> 3) == 0;
        if (Took(second)) {
          stage_ = Stage::kAwaitHeader;
          break;
        }
        zeros_ = 0;
        at_ = 0;
        ptlAt_ = type_ == kHevcVpsType ? kVpsProfileTierLevelAt : kSpsProfileTierLevelAt;
        subLayers_ = 0;
        subLevels_ = 0;
        subLevelsSeen_ = 0;
        stage_ = Stage::kInLevels;
        if (!startCodes_ && remaining_ == 0) {
          EndUnit();
        }
        break;
      }
      case Stage::kInLevels: {
        const std::uint8_t byte = block[i];
        const std::uint64_t at = offset + i;
        ++i;
        const bool cut = Took(byte);
        bool done = false;
        // Example: payload 00 00 03 01 gives PayloadByte() 00, 00, 01. zeros_ is reset after an
        // escape, so in 00 00 03 03 the second 03 counts.
        if (zeros_ >= 2 && byte == kEscape) {
          zeros_ = 0;  // an emulation-prevention byte: no byte of the payload
        } else {
          zeros_ = byte == 0 ? static_cast<std::uint8_t>(zeros_ + 1) : 0;
          done = PayloadByte(byte, at, room, count);
        }
        if (cut) {
          stage_ = Stage::kAwaitHeader;  // the unit ended short at a start code
        } else if (done || (!startCodes_ && remaining_ == 0)) {
          EndUnit();
        }
        break;
      }
    }
  }
  return {i, count};
}

}  // namespace stavrin
