#pragma once
// Linux channels for regular files: the source is memory-mapped window by window, so the scan
// reads the page cache directly; in copy mode the kernel copies the file on a second thread
// (copy_file_range) while the scan runs, and the replacements are written over the copy.

#include "ByteChannel.h"

namespace stavrin {

std::unique_ptr<ByteChannel> MakeMappedCopyChannel(File source, File destination,
                                                   std::size_t blockBytes);
std::unique_ptr<ByteChannel> MakeMappedInPlaceChannel(File source, std::size_t blockBytes);

}  // namespace stavrin
