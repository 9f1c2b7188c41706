#pragma once
// The HEVC scanner: NAL units and the levels of each video and sequence parameter set, resumable
// across blocks. Both carry a profile_tier_level structure near their start: general_level_idc at
// a fixed place, and, for each sub-layer that says so, a sub_layer_level_idc after it. Every
// field there is byte-aligned, so each level is one byte at an offset of the unescaped payload;
// the zero-filled flag bytes before it often carry emulation-prevention bytes, so offsets are
// counted with each escape (0x03 after two zero bytes) left out.
//
// Relabelling writes general_level_idc (a group of its own byte), and lowers each sub-layer's
// level that is above the new one to it (a sub-layer cannot need more than the whole). A level
// byte of 0x00-0x03 is left alone: a new value there could make or unmake an escape. A sequence
// parameter set of a layer above the base that takes its profile_tier_level from the video
// parameter set (sps_ext_or_max_sub_layers_minus1 of 7) has none to relabel.
//
// Framings as H.264's scanner: start codes, every byte fed to the detector so that a unit cut
// short ends there (a pack start code value after a prefix refuses a bare stream), or units behind
// big-endian lengths, the rest of each unit skipped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "PatchCodes.h"
#include "ScanAction.h"
#include "StartCodeDetector.h"
#include "StartCodeIndex.h"
#include "format/Codec.h"

namespace stavrin {

class HevcScanner {
 public:
  enum class Stage : std::uint8_t {
    kDetecting,     // start codes: feeding bytes to the detector
    kAwaitLength,   // length prefixes: the next byte belongs to a unit's length
    kSkipping,      // length prefixes: inside the rest of a unit
    kAwaitHeader,   // the NAL header's first byte comes next
    kAwaitHeader2,  // its second byte (the layer id's low bits, the temporal id)
    kInLevels,      // in a parameter set, up to its last level byte
  };

  // With `reportStartCodes`, every NAL unit's first header byte is an action too (for the
  // report). A length-prefixed `coding` of an unknown length size finds nothing.
  HevcScanner(PatchCodes codes, StreamCoding coding, bool reportStartCodes = false)
      : codes_(codes),
        reportStartCodes_(reportStartCodes),
        startCodes_(coding.framing == Framing::kStartCodes),
        lengthBytes_(coding.lengthBytes >= 1 && coding.lengthBytes <= 4 ? coding.lengthBytes : 0),
        stage_(startCodes_ ? Stage::kDetecting : Stage::kAwaitLength) {}

  // As H264Scanner::Scan().
  ScanStep Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                std::span<ScanAction> room, StartCodeIndex* index = nullptr);

  // As H264Scanner::PassOver().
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
      return lengthBytes_ == 0;
    }
    return stage_ == Stage::kDetecting && DetectsNone(prefix_, bytes, index);
  }

  // Every group is one byte: the job may end anywhere.
  bool InsideExtension() const { return false; }

 private:
  // A byte of a unit taken: fed to the detector (true when it completes a start code: the unit
  // was cut short), or counted off the unit.
  bool Took(std::uint8_t byte) {
    if (startCodes_) {
      return FeedPrefix(prefix_, byte);
    }
    --remaining_;
    return false;
  }
  void EndUnit() {
    if (startCodes_) {
      stage_ = Stage::kDetecting;
    } else {
      stage_ = remaining_ > 0 ? Stage::kSkipping : Stage::kAwaitLength;
    }
  }
  // The payload byte at unescaped position `at` (after the two header bytes) of the parameter
  // set being read: the actions it gives, and whether the unit's last level has gone by.
  bool PayloadByte(std::uint8_t byte, std::uint64_t offset, std::span<ScanAction> room,
                   std::size_t& count);

  PatchCodes codes_;
  bool reportStartCodes_;
  bool startCodes_;
  std::uint8_t lengthBytes_;  // 0: unknown
  Stage stage_;
  PrefixState prefix_ = PrefixState::kNoZero;
  bool headerReported_ = false;
  std::uint8_t lengthRead_ = 0;
  std::uint32_t length_ = 0;
  std::uint64_t remaining_ = 0;
  // The parameter set being read.
  std::uint8_t type_ = 0;                      // its NAL unit type
  bool baseLayer_ = true;                      // nuh_layer_id 0
  std::uint8_t zeros_ = 0;                     // zero bytes just before, for the escapes
  std::uint32_t at_ = 0;                       // unescaped payload bytes read
  std::uint8_t ptlAt_ = 0;                     // where its profile_tier_level begins in the payload
  std::uint8_t subLayers_ = 0;                 // max_sub_layers_minus1
  std::uint8_t newLevel_ = 0;                  // the level written (0: none, only read)
  std::uint8_t flagsHigh_ = 0;                 // the first byte of the sub-layers' present flags
  std::array<std::uint32_t, 7> subLevelAt_{};  // each present sub_layer_level_idc's position
  std::uint8_t subLevels_ = 0;                 // how many of them
  std::uint8_t subLevelsSeen_ = 0;
};

}  // namespace stavrin
