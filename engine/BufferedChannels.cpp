// The portable channels: the source is read into a buffer block by block. They serve every
// platform, and on Linux whatever cannot be memory-mapped (pipes, devices).

#include <vector>

#include "BufferedChannels.h"

namespace stavrin {

namespace {

// Large enough to amortise the system calls, small enough to stay in the processor's cache
// while the block is scanned and written.
constexpr std::size_t kDefaultBlockBytes = 256 * 1024;

// Reads the source into one buffer, block after block.
class BlockReader {
 public:
  BlockReader(File source, std::size_t blockBytes)
      : source_(std::move(source)), buffer_(blockBytes) {}

  ChannelStatus Next(SourceBlock& block) {
    base_ += fill_;
    fill_ = 0;
    const std::int64_t n = source_.Read(buffer_.data(), buffer_.size());
    if (n < 0) {
      return ChannelStatus::kReadFailed;
    }
    if (n == 0) {
      return ChannelStatus::kEndOfInput;
    }
    fill_ = static_cast<std::size_t>(n);
    block = {buffer_.data(), fill_, base_, false};
    return ChannelStatus::kBlock;
  }

  File& source() { return source_; }
  std::uint8_t* data() { return buffer_.data(); }
  std::size_t fill() const { return fill_; }    // bytes of the current block
  std::uint64_t base() const { return base_; }  // file offset of the current block

 private:
  File source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t base_ = 0;
};

// Replacements are made in the buffer, and each block is written out whole before the next read.
class BufferedCopyChannel final : public ByteChannel {
 public:
  BufferedCopyChannel(File source, File destination, std::size_t blockBytes)
      : reader_(std::move(source), blockBytes), destination_(std::move(destination)) {}

  ChannelStatus NextBlock(SourceBlock& block) override {
    if (writeFailed_ || !WriteOut(reader_.fill())) {
      writeFailed_ = true;
      return ChannelStatus::kWriteFailed;
    }
    return reader_.Next(block);
  }

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    reader_.data()[offset - reader_.base()] = value;
  }

  bool Close(std::uint64_t consumedEnd) override {
    const bool ok =
        !writeFailed_ && (consumedEnd <= reader_.base() ||
                          WriteOut(static_cast<std::size_t>(consumedEnd - reader_.base())));
    reader_.source().Close();
    return destination_.Close() && ok;
  }

 private:
  bool WriteOut(std::size_t count) {
    return count == 0 || destination_.WriteAll(reader_.data(), count);
  }

  BlockReader reader_;
  File destination_;
  bool writeFailed_ = false;
};

// Replacements go straight to the file, each at its own offset.
class BufferedInPlaceChannel final : public ByteChannel {
 public:
  BufferedInPlaceChannel(File source, std::size_t blockBytes)
      : reader_(std::move(source), blockBytes) {}

  ChannelStatus NextBlock(SourceBlock& block) override {
    return writeFailed_ ? ChannelStatus::kWriteFailed : reader_.Next(block);
  }

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    if (!writeFailed_ && !reader_.source().WriteAt(offset, &value, 1)) {
      writeFailed_ = true;
    }
  }

  bool Close(std::uint64_t /*consumedEnd*/) override {
    return reader_.source().Close() && !writeFailed_;
  }

 private:
  BlockReader reader_;
  bool writeFailed_ = false;
};

}  // namespace

std::unique_ptr<ByteChannel> MakeBufferedCopyChannel(File source, File destination,
                                                     std::size_t blockBytes) {
  return std::make_unique<BufferedCopyChannel>(std::move(source), std::move(destination),
                                               blockBytes ? blockBytes : kDefaultBlockBytes);
}

std::unique_ptr<ByteChannel> MakeBufferedInPlaceChannel(File source, std::size_t blockBytes) {
  return std::make_unique<BufferedInPlaceChannel>(std::move(source),
                                                  blockBytes ? blockBytes : kDefaultBlockBytes);
}

}  // namespace stavrin
