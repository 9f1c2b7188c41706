#pragma once
// The MPEG-2 video scanner (MPEG-1 video reads alike): start-code detection and the
// sequence-extension patch, resumable across blocks.
//
// The detector is a three-state machine fed one byte at a time: two or more 0x00 then 0x01
// complete a start code. The byte after it (the start code value) is not fed to the detector;
// after the value 0xB5 the next byte is examined too (and, for a sequence extension, the one
// after), and those are not fed either. Detection then starts afresh. The scanner below gives
// exactly the results of that machine while skipping, with a vector search, the long runs of
// bytes that cannot end a start code.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "StartCodeIndex.h"
#include "format/mpeg2/SequenceExtensionBytes.h"
#include "io/ByteEdit.h"

namespace stavrin {

enum class PrefixState : std::uint8_t { kNoZero, kOneZero, kTwoZeros };

// The two bytes of one sequence extension, before and after: the edit group this scanner's
// actions make, once both are known.
struct ExtensionEdit {
  std::uint64_t profileOffset = 0;
  std::uint64_t levelOffset = 0;
  std::uint8_t profile = 0;  // new values
  std::uint8_t level = 0;
  std::uint8_t oldProfile = 0;  // as read
  std::uint8_t oldLevel = 0;
  bool hasLevel = false;  // false when the stream ended after the first byte

  // Its bytes in file order: the first alone when the stream ended after it.
  struct Group {
    std::array<ByteEdit, 2> bytes;
    std::size_t count;
    std::span<const ByteEdit> span() const { return {bytes.data(), count}; }
  };
  Group Bytes() const {
    return {{ByteEdit{profileOffset, oldProfile, profile}, ByteEdit{levelOffset, oldLevel, level}},
            hasLevel ? std::size_t{2} : std::size_t{1}};
  }
};

struct ScanAction {
  enum Kind : std::uint8_t {
    kReplaceProfile,  // write `value` at `offset`: the first byte of a sequence extension
    kReplaceLevel,    // write `value` at `offset`: the second byte of a sequence extension
    kRefuse,          // a pack start code value stands at `offset`: the stream is a program stream
    kStartCode,       // a start code whose value `value` stands at `offset` (on request only)
  };
  Kind kind;
  std::uint8_t value;
  std::uint64_t offset;
};

// What one call of Scan() did.
struct ScanStep {
  std::size_t consumed = 0;  // bytes consumed: all of them, unless the room for actions ran out
                             // or the stream was refused (the refusal is the last action)
  std::size_t actions = 0;   // actions written
};

// The codes are read afresh at each patch: the profile just before the first replacement is
// formed, the level once the second byte has been consumed.
struct PatchCodes {
  const std::atomic<std::int32_t>* profileCode;
  const std::atomic<std::int32_t>* levelCode;
};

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
    const std::size_t size = bytes.size();
    if (stage_ != Stage::kDetecting || size < 2) {
      return false;
    }
    // Scan() feeds the first two bytes one by one and searches from the third.
    PrefixState prefix = prefix_;
    if (Feed(prefix, bytes[0]) || Feed(prefix, bytes[1]) ||
        index.Find(bytes.data(), 2, size) != size) {
      return false;
    }
    prefix_ = StateAfter(bytes[size - 2], bytes[size - 1]);
    return true;
  }

  // True between the two replacements of one sequence extension: the job must not end here.
  bool InsideExtension() const { return stage_ == Stage::kAwaitLevelByte; }

 private:
  // One step of the detector; true when the byte completes a start code.
  static bool Feed(PrefixState& prefix, std::uint8_t byte) {
    if (byte == 0x00) {
      prefix = prefix == PrefixState::kNoZero ? PrefixState::kOneZero : PrefixState::kTwoZeros;
      return false;
    }
    const bool complete = byte == 0x01 && prefix == PrefixState::kTwoZeros;
    prefix = PrefixState::kNoZero;
    return complete;
  }
  // The detector's state depends only on the last two bytes fed to it.
  static PrefixState StateAfter(std::uint8_t secondLast, std::uint8_t last) {
    if (last != 0x00) {
      return PrefixState::kNoZero;
    }
    return secondLast == 0x00 ? PrefixState::kTwoZeros : PrefixState::kOneZero;
  }

  void Restart() {
    stage_ = Stage::kDetecting;
    prefix_ = PrefixState::kNoZero;
  }

  PatchCodes codes_;
  bool reportStartCodes_;
  Stage stage_ = Stage::kDetecting;
  PrefixState prefix_ = PrefixState::kNoZero;
};

// Scans all of `bytes` (stream offset `offset`) and calls `onAction` with each action in order,
// going on after a refusal: for the video inside a container, where a pack start code value means
// nothing. Runs once per packet there, so the room for actions is not cleared.
template <typename OnAction>
[[gnu::noinline]] void ScanEveryActionInFull(Mpeg2Scanner& scanner,
                                             std::span<const std::uint8_t> bytes,
                                             std::uint64_t offset, StartCodeIndex* index,
                                             OnAction&& onAction);

// Inline: most packets take the first line only, and the rest would cost them its frame.
template <typename OnAction>
void ScanEveryAction(Mpeg2Scanner& scanner, std::span<const std::uint8_t> bytes,
                     std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  if (index != nullptr && scanner.PassOver(bytes, *index)) {
    return;
  }
  ScanEveryActionInFull(scanner, bytes, offset, index, std::forward<OnAction>(onAction));
}

// How far ScanUpToRefusal() went: the bytes consumed, and the offset of the refused byte (the
// last consumed) when a pack start code's value was met.
struct ScannedToRefusal {
  std::size_t consumed = 0;
  std::optional<std::uint64_t> refusedAt;
};

// Scans `bytes` (stream offset `offset`) until a refusal, calling `onAction` with each action
// before it: for an elementary stream, which a pack start code ends.
template <typename OnAction>
ScannedToRefusal ScanUpToRefusal(Mpeg2Scanner& scanner, std::span<const std::uint8_t> bytes,
                                 std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  std::array<ScanAction, 256> room{};
  ScannedToRefusal scanned;
  while (scanned.consumed < bytes.size() && !scanned.refusedAt) {
    const ScanStep step =
        scanner.Scan(bytes.subspan(scanned.consumed), offset + scanned.consumed, room, index);
    scanned.consumed += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      if (room[i].kind == ScanAction::kRefuse) {
        scanned.refusedAt = room[i].offset;  // the last action, and its byte the last consumed
      } else {
        onAction(room[i]);
      }
    }
  }
  return scanned;
}

template <typename OnAction>
void ScanEveryActionInFull(Mpeg2Scanner& scanner, std::span<const std::uint8_t> bytes,
                           std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  std::array<ScanAction, 64> room;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ScanStep step = scanner.Scan(bytes.subspan(at), offset + at, room, index);
    at += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      onAction(room[i]);
    }
  }
}

}  // namespace stavrin
