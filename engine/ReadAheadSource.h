#pragma once
// A regular file read in order while a second thread reads the pieces that follow, so that the
// time the system takes to copy the file in overlaps the time the reader spends on each piece.
// For passes that must run in order on one thread (containers).

#include <cstddef>
#include <memory>

#include "BlockSource.h"

namespace stavrin {

// Reads `stream` from `offset` on, `pieceBytes` at a time, a few pieces ahead of the caller.
// The pieces are those a PositionedSource gives; a piece's bytes stay valid until the next call.
std::unique_ptr<BlockSource> MakeReadAheadSource(RandomAccess& stream, std::uint64_t offset,
                                                 std::size_t pieceBytes);

}  // namespace stavrin
