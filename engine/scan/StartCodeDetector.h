#pragma once
// The start-code detector every scanner of a start-code framing feeds: a three-state machine fed
// one byte at a time, two or more 0x00 then 0x01 completing a start code, and the vector search
// (or the piece's index) that passes over the runs of bytes that cannot end one, with exactly the
// machine's results.

#include <cstddef>
#include <cstdint>
#include <span>

#include "StartCodeIndex.h"
#include "StartCodeSearch.h"

namespace stavrin {

enum class PrefixState : std::uint8_t { kNoZero, kOneZero, kTwoZeros };

// One step of the detector; true when the byte completes a start code.
inline bool FeedPrefix(PrefixState& prefix, std::uint8_t byte) {
  if (byte == 0x00) {
    prefix = prefix == PrefixState::kNoZero ? PrefixState::kOneZero : PrefixState::kTwoZeros;
    return false;
  }
  const bool complete = byte == 0x01 && prefix == PrefixState::kTwoZeros;
  prefix = PrefixState::kNoZero;
  return complete;
}

// The detector's state depends only on the last two bytes fed to it.
inline PrefixState PrefixStateAfter(std::uint8_t secondLast, std::uint8_t last) {
  if (last != 0x00) {
    return PrefixState::kNoZero;
  }
  return secondLast == 0x00 ? PrefixState::kTwoZeros : PrefixState::kOneZero;
}

// Feeds `block` from `i` to `size` to the detector in `prefix`: the bytes before `searchFrom` one
// by one, the rest with the search, which looks two bytes back and so may only start where both
// lie in the block and were fed since the detector last started afresh. With an `index` of the
// piece that holds the block, the search is a look-up there. True when a start code is complete,
// `i` just past its 0x01; else `i` is `size`.
[[gnu::always_inline]] inline bool DetectStartCode(PrefixState& prefix, const std::uint8_t* block,
                                                   std::size_t& i, std::size_t size,
                                                   std::size_t searchFrom, StartCodeIndex* index) {
  while (i < searchFrom && i < size) {
    if (FeedPrefix(prefix, block[i++])) {
      return true;
    }
  }
  if (i >= size) {
    return false;
  }
  const std::size_t p =
      index != nullptr ? index->Find(block, i, size) : FindStartCodePrefix(block, i, size);
  if (p == size) {
    prefix = PrefixStateAfter(block[size - 2], block[size - 1]);
    i = size;
    return false;
  }
  prefix = PrefixState::kNoZero;
  i = p + 1;
  return true;
}

// Whether `bytes`, fed to the detector in `prefix` from a block's start, complete no start code,
// settled with a look at two bytes and the `index` of the piece that holds them: then the
// detector stands where they leave it. False, changing nothing, when they may (or are fewer than
// two).
inline bool DetectsNone(PrefixState& prefix, std::span<const std::uint8_t> bytes,
                        StartCodeIndex& index) {
  const std::size_t size = bytes.size();
  if (size < 2) {
    return false;
  }
  // DetectStartCode() feeds the first two bytes one by one and searches from the third.
  PrefixState fed = prefix;
  if (FeedPrefix(fed, bytes[0]) || FeedPrefix(fed, bytes[1]) ||
      index.Find(bytes.data(), 2, size) != size) {
    return false;
  }
  prefix = PrefixStateAfter(bytes[size - 2], bytes[size - 1]);
  return true;
}

}  // namespace stavrin
