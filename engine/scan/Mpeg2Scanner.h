#pragma once
// The MPEG-2 video scanner (MPEG-1 video reads alike): start-code detection and the
// sequence-extension patch, resumable across blocks. Each sequence extension is one edit group of
// two bytes: the first (the identifier and the profile code) and the second (the level code in
// its high half), which a container may put apart.
//
// The detector is a three-state machine fed one byte at a time: two or more 0x00 then 0x01
// complete a start code. The byte after it (the start code value) is not fed to the detector;
// after the value 0xB5 the next byte is examined too (and, for a sequence extension, the one
// after), and those are not fed either. Detection then starts afresh. The scanner below gives
// exactly the results of that machine while skipping, with a vector search, the long runs of
// bytes that cannot end a start code.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "PatchCodes.h"
#include "ScanAction.h"
#include "StartCodeDetector.h"
#include "StartCodeIndex.h"
#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {

class Mpeg2Scanner {
 public:
  enum class Stage : std::uint8_t {
    kDetecting,         // feeding bytes to the detector
    kAwaitValue,        // a start code is complete; its value byte comes next
    kAwaitExtensionId,  // after 00 00 01 B5: the byte whose high half is the identifier
    kAwaitLevelByte,    // the profile byte is replaced; the level byte comes next
  };

  // With `reportStartCodes`, every start code the detector completes is an action too (for the
  // report, which must count exactly what the patch sees).
  explicit Mpeg2Scanner(PatchCodes codes, bool reportStartCodes = false)
      : codes_(codes), reportStartCodes_(reportStartCodes) {}

  // Scans `bytes`, whose first byte has the stream offset `offset`, going on from the state the
  // previous call left: calls must give the stream in order and without gaps. Writes actions to
  // `room`; when it fills up, or after a refusal, the rest of `bytes` is not consumed (call
  // again with it, except after a refusal: the scan must not go on). With an `index` of the
  // piece that holds `bytes`, its searches are look-ups there.
  ScanStep Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                std::span<ScanAction> room, StartCodeIndex* index = nullptr);

  // Scan() of `bytes` when they would complete no start code: the common case of a container's
  // packet, settled with a look at two bytes and the `index` of the piece that holds them. True
  // when it took them (the detector stands where they leave it); false, changing nothing, when
  // they need Scan().
  bool PassOver(std::span<const std::uint8_t> bytes, StartCodeIndex& index) {
    return stage_ == Stage::kDetecting && DetectsNone(prefix_, bytes, index);
  }

  // True between the two replacements of one sequence extension: the job must not end here.
  bool InsideExtension() const { return stage_ == Stage::kAwaitLevelByte; }

 private:
  void Restart() {
    stage_ = Stage::kDetecting;
    prefix_ = PrefixState::kNoZero;
  }

  PatchCodes codes_;
  bool reportStartCodes_;
  Stage stage_ = Stage::kDetecting;
  PrefixState prefix_ = PrefixState::kNoZero;
};

}  // namespace stavrin
