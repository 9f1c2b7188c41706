#pragma once
// The job's only way to its files. The source comes in blocks; every byte of a block is
// answered as it stands unless PutByte replaced it. In copy mode the answers make the
// destination; in place only the replaced bytes are written, each at its own offset.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FileAccess.h"

namespace stavrin {

struct SourceBlock {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t offset = 0;  // file offset of data[0]
  bool mapped = false;       // memory-mapped: reading it may fault if the file shrinks
};

enum class ChannelStatus { kBlock, kEndOfInput, kReadFailed, kWriteFailed };

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;

  // Answers the current block and delivers the next one.
  virtual ChannelStatus NextBlock(SourceBlock& block) = 0;
  // Replaces the byte at `offset`, which lies in the current block and has been consumed.
  virtual void PutByte(std::uint64_t offset, std::uint8_t value) = 0;
  // Answers the current block up to `consumedEnd` (nothing after it reaches the destination)
  // and closes the job's files. False when a write or the final close failed.
  virtual bool Close(std::uint64_t consumedEnd) = 0;
};

struct ChannelTuning {
  std::size_t blockBytes = 0;  // 0: the channel's own choice
  bool useFastPaths = true;
};

// Copy mode. `source` is open for reading, `destination` created or emptied.
std::unique_ptr<ByteChannel> MakeCopyChannel(File source, File destination,
                                             const ChannelTuning& tuning);
// In-place mode. `source` is open for reading and writing.
std::unique_ptr<ByteChannel> MakeInPlaceChannel(File source, const ChannelTuning& tuning);

}  // namespace stavrin
