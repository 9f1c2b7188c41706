#pragma once
// The H.264 scanner: NAL units and the level of each sequence parameter set, resumable across
// blocks. An SPS declares its level in the three bytes after its NAL header: profile_idc, the
// constraint flags and level_idc. Relabelling rewrites the last two as one edit group (level 1b
// is level_idc 11 with constraint_set3_flag in Baseline, Main and Extended, whose flag must be
// cleared at any other level), so the constraint byte is always the group's first byte even when
// it keeps its value.
//
// The three bytes lie side by side whenever profile_idc is not 0: an emulation-prevention byte
// needs two zero bytes before it. A unit whose profile_idc is 0 is no SPS a stream would carry and
// is left alone. A level_idc of 0 drops the group begun (a new value there could stand where an
// escape needs a zero). A subset SPS (MVC, SVC) keeps its levels elsewhere: it is reported as a
// unit the scanner cannot relabel.
//
// Two framings. Start codes (a bare stream, a transport stream): the 00 00 01 detector
// (StartCodeDetector.h), fed every byte, the NAL header and the SPS bytes as well, so that a unit
// cut short by the next start code still ends there. A pack start code's value after a prefix means
// the stream is a program stream: it is refused. Length prefixes (MP4, Matroska): each unit
// behind its big-endian length, walked by the lengths alone, the rest of each unit skipped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "PatchCodes.h"
#include "ScanAction.h"
#include "StartCodeDetector.h"
#include "StartCodeIndex.h"
#include "format/Codec.h"

namespace stavrin {

class H264Scanner {
 public:
  enum class Stage : std::uint8_t {
    kDetecting,         // start codes: feeding bytes to the detector
    kAwaitLength,       // length prefixes: the next byte belongs to a unit's length
    kSkipping,          // length prefixes: inside the rest of a unit
    kAwaitHeader,       // the NAL header comes next
    kAwaitProfile,      // after an SPS's header: profile_idc
    kAwaitConstraints,  // the constraint flags, the group's first byte
    kAwaitLevel,        // the group is begun; level_idc comes next
  };

  // With `reportStartCodes`, every NAL unit's header is an action too (for the report). A
  // length-prefixed `coding` of an unknown length size finds nothing.
  H264Scanner(PatchCodes codes, StreamCoding coding, bool reportStartCodes = false)
      : codes_(codes),
        reportStartCodes_(reportStartCodes),
        startCodes_(coding.framing == Framing::kStartCodes),
        lengthBytes_(coding.lengthBytes >= 1 && coding.lengthBytes <= 4 ? coding.lengthBytes : 0),
        stage_(startCodes_ ? Stage::kDetecting : Stage::kAwaitLength) {}

  // As Mpeg2Scanner::Scan(): `bytes` at stream offset `offset`, going on from the last call;
  // when `room` fills up, or after a refusal, the rest is not consumed.
  ScanStep Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                std::span<ScanAction> room, StartCodeIndex* index = nullptr);

  // True when it took `bytes`, which hold nothing for the scanner: no start code completed in
  // them (settled from the `index` of the piece), or all of them inside the rest of a unit being
  // skipped. False, changing nothing, when they need Scan().
  bool PassOver(std::span<const std::uint8_t> bytes, StartCodeIndex& index) {
    const std::size_t size = bytes.size();
    if (stage_ == Stage::kSkipping) {
      if (size > remaining_) {
        return false;
      }
      remaining_ -= size;
      if (remaining_ == 0) {
        stage_ = Stage::kAwaitLength;
      }
      return true;
    }
    if (!startCodes_) {
      return lengthBytes_ == 0;  // nothing is ever found
    }
    return stage_ == Stage::kDetecting && DetectsNone(prefix_, bytes, index);
  }

  // True between the two bytes of one group: the job must not end here.
  bool InsideExtension() const { return stage_ == Stage::kAwaitLevel; }

 private:
  // A byte of a unit's start is taken: fed to the detector, or counted off the unit.
  void Took(std::uint8_t byte) {
    if (startCodes_) {
      FeedPrefix(prefix_, byte);  // completes nothing: no unit's first bytes can end a prefix
    } else {
      --remaining_;
    }
  }
  // The unit's first bytes are handled: back to the detector, or over the rest of the unit.
  void EndUnit() {
    if (startCodes_) {
      stage_ = Stage::kDetecting;
    } else {
      stage_ = remaining_ > 0 ? Stage::kSkipping : Stage::kAwaitLength;
    }
  }

  PatchCodes codes_;
  bool reportStartCodes_;
  bool startCodes_;
  std::uint8_t lengthBytes_;  // 0: unknown
  Stage stage_;
  PrefixState prefix_ = PrefixState::kNoZero;
  bool headerReported_ = false;  // the header waiting has had its kStartCode
  std::uint8_t lengthRead_ = 0;  // bytes of the length read so far
  std::uint8_t profileIdc_ = 0;
  std::uint8_t newLevelIdc_ = 0;
  std::uint32_t length_ = 0;     // the unit's length, as read so far
  std::uint64_t remaining_ = 0;  // the unit's bytes after those taken
};

}  // namespace stavrin
