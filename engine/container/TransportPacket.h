#pragma once
// A transport packet's header read where it lies: named fields of the 4 header bytes and of the
// adaptation field's first two, without copying the packet. The view starts at the sync byte (after
// the 4-byte prefix of a 192-byte packet) and does not own the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace stavrin {

inline constexpr std::uint8_t kTsSyncByte = 0x47;
inline constexpr std::size_t kTsPacketBytes = 188;
inline constexpr std::size_t kTsHeaderBytes = 4;

class TransportPacketView {
 public:
  // `h`: the sync byte and what follows, at least the 4 header bytes; the adaptation field's
  // fields and the payload may only be read when the packet lies whole at `h`.
  explicit TransportPacketView(std::uint8_t* h) : h_(h) {}

  bool sync() const { return h_[0] == kTsSyncByte; }
  bool errorIndicator() const { return (h_[1] & 0x80) != 0; }
  bool payloadUnitStart() const { return (h_[1] & 0x40) != 0; }
  std::uint16_t pid() const { return static_cast<std::uint16_t>(((h_[1] & 0x1Fu) << 8) | h_[2]); }
  unsigned scrambling() const { return h_[3] >> 6; }
  unsigned adaptationFieldControl() const { return (h_[3] >> 4) & 0x3u; }
  bool hasAdaptationField() const { return (h_[3] & 0x20) != 0; }
  bool hasPayload() const { return (h_[3] & 0x10) != 0; }
  unsigned continuityCounter() const { return h_[3] & 0x0Fu; }

  // The adaptation field's length byte; only with hasAdaptationField().
  std::uint8_t adaptationLength() const { return h_[4]; }
  // The muxer marks a jump in the stream: the counter may skip here.
  bool discontinuity() const { return hasAdaptationField() && h_[4] > 0 && (h_[5] & 0x80) != 0; }
  // Where the payload begins, from the sync byte; a length past the packet's end leaves nothing.
  std::size_t payloadStart() const {
    return hasAdaptationField() ? std::min<std::size_t>(kTsPacketBytes, kTsHeaderBytes + 1 + h_[4])
                                : kTsHeaderBytes;
  }
  // The bytes after the header and any adaptation field, whether or not hasPayload() says so.
  std::span<std::uint8_t> payload() const {
    const std::size_t start = payloadStart();
    return {h_ + start, kTsPacketBytes - start};
  }

 private:
  std::uint8_t* h_;
};

}  // namespace stavrin
