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
  // the searches come in increasing order; elsewhere it searches.
  std::size_t Find(const std::uint8_t* data, std::size_t from, std::size_t to);

 private:
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::vector<std::uint32_t> hits_;  // offsets from begin_ of each "01" that ends "00 00 01"
  std::size_t next_ = 0;             // the first hit the last search did not pass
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
