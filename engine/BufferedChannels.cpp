// The portable channels: the source is read into a buffer block by block. They serve every
// platform, and on Linux whatever cannot be memory-mapped (pipes, devices).

#include <vector>

#include "BufferedChannels.h"

namespace stavrin {

namespace {

// Large enough to amortise the system calls, small enough to stay in the processor's cache
// while the block is scanned and written.
constexpr std::size_t kDefaultBlockBytes = 256 * 1024;

class BufferedCopyChannel final : public ByteChannel {
 public:
  BufferedCopyChannel(File source, File destination, std::size_t blockBytes)
      : source_(std::move(source)), destination_(std::move(destination)), buffer_(blockBytes) {}

  ChannelStatus NextBlock(SourceBlock& block) override {
    if (fill_ > 0) {
      if (!destination_.WriteAll(buffer_.data(), fill_)) {
        writeFailed_ = true;
        fill_ = 0;
        return ChannelStatus::kWriteFailed;
      }
      base_ += fill_;
      fill_ = 0;
    }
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

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    buffer_[static_cast<std::size_t>(offset - base_)] = value;
  }

  bool Close(std::uint64_t consumedEnd) override {
    bool ok = !writeFailed_;
    if (ok && fill_ > 0 && consumedEnd > base_) {
      ok = destination_.WriteAll(buffer_.data(), static_cast<std::size_t>(consumedEnd - base_));
    }
    fill_ = 0;
    source_.Close();
    return destination_.Close() && ok;
  }

 private:
  File source_;
  File destination_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;    // bytes of the current block
  std::uint64_t base_ = 0;  // file offset of the current block
  bool writeFailed_ = false;
};

class BufferedInPlaceChannel final : public ByteChannel {
 public:
  BufferedInPlaceChannel(File source, std::size_t blockBytes)
      : source_(std::move(source)), buffer_(blockBytes) {}

  ChannelStatus NextBlock(SourceBlock& block) override {
    if (writeFailed_) {
      return ChannelStatus::kWriteFailed;
    }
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

  void PutByte(std::uint64_t offset, std::uint8_t value) override {
    if (!writeFailed_ && !source_.WriteAt(offset, &value, 1)) {
      writeFailed_ = true;
    }
  }

  bool Close(std::uint64_t /*consumedEnd*/) override { return source_.Close() && !writeFailed_; }

 private:
  File source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t base_ = 0;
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
