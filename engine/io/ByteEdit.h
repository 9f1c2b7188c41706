#pragma once
// One byte a patch writes: where, what it says now, what it says after. The patch's edits, the
// copies of a container, the checks over them, the journal and the writes in place all speak
// of bytes this way.

#include <cstdint>

namespace stavrin {

struct ByteEdit {
  std::uint64_t offset = 0;
  std::uint8_t old = 0;
  std::uint8_t value = 0;

  bool operator==(const ByteEdit&) const = default;
};

}  // namespace stavrin
