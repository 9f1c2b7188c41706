/*
 * Scans H.264 bytes framed by start codes or by length fields, one stage at a time, so a unit may
 * be split across any number of calls. Members such as stage_, prefix_, length_ and remaining_
 * carry the position from one call to the next. Each call writes actions into the caller's room:
 * start codes, a refusal at a pack start code, a subset SPS it leaves unchanged, and for an SPS an
 * edit group running from its constraint byte to its level byte. Scan returns the bytes taken and
 * the actions written, stopping early once the room is full.
 */
#include "H264Scanner.h"

#include <algorithm>

#include "format/h264/Level.h"
#include "format/h264/SpsIndication.h"
#include "format/mpeg2/SequenceHeader.h"

namespace stavrin {

ScanStep H264Scanner::Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                           std::span<ScanAction> room, StartCodeIndex* index) {
  const std::uint8_t* const block = bytes.data();
  const std::size_t size = bytes.size();
  // With neither framing there are no unit boundaries to follow, so the whole block is taken and
  // nothing is reported.
  if (!startCodes_ && lengthBytes_ == 0) {
    return {size, 0};
  }
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size && count < room.size()) {
    switch (stage_) {
      case Stage::kDetecting: {
        // Every byte has been fed: past the block's first two, the detector's state is that of
        // the two bytes before, and the search may take over.
        if (DetectStartCode(prefix_, block, i, size, 2, index)) {
          stage_ = Stage::kAwaitHeader;
        }
        break;
      }
      case Stage::kAwaitLength: {
        // Big-endian: with lengthBytes_ of 4, the bytes 00 00 01 2C give a length of 300.
        length_ = (length_ << 8) | block[i++];
        if (++lengthRead_ == lengthBytes_) {
          lengthRead_ = 0;
          // A zero length leaves the stage at kAwaitLength, so the next bytes are read as another
          // length.
          if (length_ > 0) {  // else an empty unit
            remaining_ = length_;
            stage_ = Stage::kAwaitHeader;
          }
          length_ = 0;
        }
        break;
      }
      case Stage::kSkipping: {
        // Skipping stops at the block's end, and what is left of remaining_ carries over to the
        // next call.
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
        const bool unrelabelled = unit && H264NalType(header) == kH264SubsetSpsType;
        if (reportStartCodes_ && (unit || refused) && !headerReported_) {
          room[count++] = {ScanAction::kStartCode, header, at};
          // Returning i rather than i + 1 leaves the header to be read again; headerReported_
          // keeps its start code from being reported twice.
          if (count == room.size() && (refused || unrelabelled)) {
            headerReported_ = true;  // its second action comes with the byte, in the next call
            return {i, count};
          }
        }
        headerReported_ = false;
        ++i;
        Took(header);
        // The detector is reset and the call ends, so no byte after the pack start code's value is
        // scanned.
        if (refused) {
          room[count++] = {ScanAction::kRefuse, header, at};
          stage_ = Stage::kDetecting;
          prefix_ = PrefixState::kNoZero;
          return {i, count};
        }
        if (unrelabelled) {
          room[count++] = {ScanAction::kUnrelabelled, kH264SubsetSpsType, at};
          EndUnit();
        } else if (unit && H264NalType(header) == kH264SpsType &&
                   (startCodes_ || remaining_ >= 3)) {
          stage_ = Stage::kAwaitProfile;
        } else {
          EndUnit();
        }
        break;
      }
      case Stage::kAwaitProfile: {
        profileIdc_ = block[i++];
        Took(profileIdc_);
        if (profileIdc_ != 0) {
          stage_ = Stage::kAwaitConstraints;
        } else {
          EndUnit();
        }
        break;
      }
      case Stage::kAwaitConstraints: {
        const std::uint8_t constraints = block[i];
        // The codes as they stand when the group begins; without a level there is nothing to do.
        const std::uint8_t target = codes_.H264Level();
        const H264Level* level = H264LevelOfIdc(target);
        if (level != nullptr) {
          const H264LevelBytes written = H264LevelBytesFor(profileIdc_, constraints, *level);
          // The first edit writes the new constraint byte at this offset; the new level_idc is
          // held until the level byte arrives.
          room[count++] = {ScanAction::kFirstEdit, written.constraints, offset + i};
          newLevelIdc_ = written.levelIdc;
          stage_ = Stage::kAwaitLevel;
        }
        ++i;
        Took(constraints);
        if (level == nullptr) {
          EndUnit();
        }
        break;
      }
      case Stage::kAwaitLevel: {
        const std::uint8_t original = block[i];
        // A level_idc of zero is answered with kDropEdit, not a last edit, so the group begun at
        // the constraint byte is not completed.
        room[count++] = original == 0 ? ScanAction{ScanAction::kDropEdit, original, offset + i}
                                      : ScanAction{ScanAction::kLastEdit, newLevelIdc_, offset + i};
        ++i;
        Took(original);
        EndUnit();
        break;
      }
    }
  }
  return {i, count};
}

}  // namespace stavrin
