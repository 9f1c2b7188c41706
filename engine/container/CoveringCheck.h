#pragma once
// A check that covers bytes a patch may change and lies apart from them: a Matroska CRC-32
// element, which stands before the bytes of its parent it covers. The reader hands it on once
// the last byte it covers has been handed on; the patch makes it right again from the bytes it
// changed there, and writes it with them. (A table section's CRC_32 covers nothing but its own
// section, and its group writes it with the copies; a PES header's CRC of the packet before
// comes after that packet has gone, and a change under it is refused.)

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/ByteEdit.h"

namespace stavrin {

class CoveringCheck {
 public:
  virtual ~CoveringCheck() = default;

  // What it is and where it begins, for messages: "CRC-32 element", offset.
  virtual std::string Name() const = 0;
  virtual std::uint64_t Offset() const = 0;
  // The bytes it covers: [first, second).
  virtual std::pair<std::uint64_t, std::uint64_t> Range() const = 0;
  // The bytes that make it right again after `changes` (those in its range count): its own
  // bytes, which lie outside the range.
  virtual std::vector<ByteEdit> Recompute(std::span<const ByteEdit> changes) const = 0;

 protected:
  CoveringCheck() = default;
  CoveringCheck(const CoveringCheck&) = default;
  CoveringCheck& operator=(const CoveringCheck&) = default;
};

}  // namespace stavrin
