/*
 * Runs the start-code detector over one block, stopping and resuming wherever a call ends. Feed
 * and StateAfter reproduce the byte-by-byte detector, so FindStartCodePrefix can skip ahead and
 * still leave prefix_ as if every byte had been fed. Scan's stage switch moves from detection
 * through the value and identifier bytes to the level byte. It emits refuse or replace actions
 * into the caller's array as it goes.
 */
#include "ExtensionScanner.h"

#include "StartCodeSearch.h"

namespace stavrin {

namespace {

// One step of the detector; true when the byte completes a start code.
inline bool Feed(PrefixState& prefix, std::uint8_t byte) {
  // Zeros saturate at kTwoZeros, so 00 00 00 01 completes a start code just as 00 00 01 does.
  if (byte == 0x00) {
    prefix = prefix == PrefixState::kNoZero ? PrefixState::kOneZero : PrefixState::kTwoZeros;
    return false;
  }
  // Any nonzero byte resets the count; only 0x01 after two or more zeros completes.
  const bool complete = byte == 0x01 && prefix == PrefixState::kTwoZeros;
  prefix = PrefixState::kNoZero;
  return complete;
}

// The detector's state depends only on the last two bytes fed to it.
inline PrefixState StateAfter(std::uint8_t secondLast, std::uint8_t last) {
  // Example: a block ending 07 00 gives kOneZero, 00 00 gives kTwoZeros, and 00 07 gives kNoZero.
  if (last != 0x00) {
    return PrefixState::kNoZero;
  }
  return secondLast == 0x00 ? PrefixState::kTwoZeros : PrefixState::kOneZero;
}

}  // namespace

std::size_t ExtensionScanner::Scan(const std::uint8_t* block, std::size_t size, std::size_t pos,
                                   std::uint64_t base, ScanAction* actions, std::size_t capacity,
                                   std::size_t& count) {
  if (pos == 0) {
    // The bytes before this block are out of reach of the vector search's look-back.
    bytesToFeed_ = 2;
  }
  std::size_t i = pos;
  // Each case appends at most one action, so checking count against capacity here keeps the array
  // from overflowing; a full array returns i below size.
  while (i < size && count < capacity) {
    switch (stage_) {
      case Stage::kDetecting: {
        // Feeds at most bytesToFeed_ bytes singly; if one completes a start code, the stage
        // changes and the loop re-enters on the value byte.
        while (bytesToFeed_ > 0 && i < size) {
          --bytesToFeed_;
          if (Feed(prefix_, block[i++])) {
            stage_ = Stage::kAwaitValue;
            break;
          }
        }
        if (stage_ != Stage::kDetecting || i >= size) {
          break;
        }
        // A result p below size is taken as the index of the byte completing a start code, which
        // is why the value byte is read at p + 1.
        const std::size_t p = FindStartCodePrefix(block, i, size);
        if (p == size) {
          // The last two bytes lie after the latest restart, because two bytes were fed singly
          // first, so the rebuilt state matches the byte-by-byte detector.
          prefix_ = StateAfter(block[size - 2], block[size - 1]);
          i = size;
        } else {
          prefix_ = PrefixState::kNoZero;
          stage_ = Stage::kAwaitValue;
          i = p + 1;
        }
        break;
      }
      case Stage::kAwaitValue: {
        const std::uint8_t value = block[i];
        const std::uint64_t offset = base + i;
        ++i;
        // Returns at once with the refusal recorded, so no byte after the pack start code value is
        // consumed.
        if (value == kPackStartCode) {
          actions[count++] = {ScanAction::kRefuse, value, offset};
          Restart();
          return i;
        }
        if (value == kExtensionStartCode) {
          stage_ = Stage::kAwaitExtensionId;
        } else {
          Restart();
        }
        break;
      }
      case Stage::kAwaitExtensionId: {
        const std::uint8_t id = block[i];
        // The high half of the byte is compared: 0x14 has identifier 1 and is patched, while 0x24
        // restarts detection.
        if ((id >> 4) == kSequenceExtensionId) {
          const std::int32_t profile = codes_.profileCode->load(std::memory_order_relaxed);
          actions[count++] = {ScanAction::kReplaceProfile, PatchedProfileByte(profile), base + i};
          stage_ = Stage::kAwaitLevelByte;
        } else {
          Restart();
        }
        ++i;
        break;
      }
      case Stage::kAwaitLevelByte: {
        const std::uint8_t original = block[i];
        const std::int32_t level = codes_.levelCode->load(std::memory_order_relaxed);
        // The level byte keeps its own low half: level 4 over original 0x8A gives 0x40 | 0x0A =
        // 0x4A.
        actions[count++] = {ScanAction::kReplaceLevel, PatchedLevelByte(level, original), base + i};
        ++i;
        Restart();
        break;
      }
    }
  }
  return i;
}

}  // namespace stavrin
