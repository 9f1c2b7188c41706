/*
 * Factories for the buffered channels; a blockBytes of 0 selects their default block size.
 */
#pragma once

#include "ByteChannel.h"

namespace stavrin {

std::unique_ptr<ByteChannel> MakeBufferedCopyChannel(File source, File destination,
                                                     std::size_t blockBytes);
std::unique_ptr<ByteChannel> MakeBufferedInPlaceChannel(File source, std::size_t blockBytes);

}  // namespace stavrin
