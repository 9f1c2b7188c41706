#pragma once
// The start-code prefixes of one piece of a file, found in a single vector pass over it.
//
// A container's video comes in short runs (a transport packet carries 184 bytes at most), and a
// search started afresh on each run spends more time setting out than searching. With the piece
// indexed once, each search inside it is a look-up. The answers are those of
// FindStartCodePrefix() on the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/BlockSource.h"

namespace stavrin {

class StartCodeIndex {
 public:
  // Indexes `bytes`; they must not change, where a search may look, until the next Index().
  void Index(std::span<const std::uint8_t> bytes);

  // FindStartCodePrefix(data, from, to). Inside the indexed bytes it is a look-up, cheapest when
  // the searches come in increasing order; elsewhere it searches. Inline: a container's work
  // asks once for each packet.
  std::size_t Find(const std::uint8_t* data, std::size_t from, std::size_t to) {
    // Addresses as numbers: `data` need not point into the indexed bytes.
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(begin_);
    // The index saw a prefix only where all three of its bytes lie in the indexed bytes.
    if (from >= to || begin_ == nullptr || base + from < begin + 2 ||
        base + to > reinterpret_cast<std::uintptr_t>(end_)) {
      return from >= to ? to : Search(data, from, to);
    }
    const auto at = static_cast<std::uint32_t>(base + from - begin);
    if (next_ > 0 && hits_[next_ - 1] >= at) {  // a search behind the last one
      Rewind(at);
    }
    while (hits_[next_] < at) {  // the sentinel stops it
      ++next_;
    }
    const std::uint32_t hit = hits_[next_];
    return hit < static_cast<std::uint32_t>(base + to - begin)
               ? static_cast<std::size_t>(begin + hit - base)
               : to;
  }

 private:
  std::size_t Search(const std::uint8_t* data, std::size_t from, std::size_t to);
  void Rewind(std::uint32_t at);

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // Offsets from begin_ of each "01" that ends "00 00 01", then UINT32_MAX (no offset is that
  // large) so that a look-up needs no check of the end.
  std::vector<std::uint32_t> hits_;
  std::size_t next_ = 0;  // the first hit the last search did not pass
};

// The index that comes with `piece`, or else `own` made the index of its bytes [from, to).
inline StartCodeIndex* IndexOf(const Piece& piece, std::size_t from, std::size_t to,
                               StartCodeIndex& own) {
  if (piece.index != nullptr) {
    return piece.index;
  }
  own.Index(std::span<const std::uint8_t>(piece.data + from, to - from));
  return &own;
}

}  // namespace stavrin
