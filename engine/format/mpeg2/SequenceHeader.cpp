/*
 * Reads the fixed-position fields of a sequence header and a sequence extension from the bytes
 * after their start code value, returning nullopt when too few bytes are given. The extension's
 * profile_and_level_indication is read through IndicationOfExtensionBytes, the same helper the
 * patch code uses.
 */
#include "format/mpeg2/SequenceHeader.h"

#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {

std::optional<SequenceHeader> ParseSequenceHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSequenceHeaderBytes) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> b = bytes;
  SequenceHeader h;
  // horizontal_size spans b[0] and the high half of b[1]; vertical_size spans the low half of b[1]
  // and b[2]. The bytes 2D 02 40 give 720 x 576.
  h.horizontalSize = (std::uint32_t{b[0]} << 4) | (b[1] >> 4);
  h.verticalSize = (std::uint32_t{b[1] & 0x0Fu} << 8) | b[2];
  h.aspectRatioCode = static_cast<std::uint8_t>(b[3] >> 4);
  h.frameRateCode = static_cast<std::uint8_t>(b[3] & 0x0F);
  // b[6] bit 5 is a marker bit between the bit rate and the buffer size.
  h.bitRateValue = (std::uint32_t{b[4]} << 10) | (std::uint32_t{b[5]} << 2) | (b[6] >> 6);
  // vbv_buffer_size_value takes the five bits of b[6] below the marker and the top three bits of
  // b[7].
  h.vbvBufferSizeValue = (std::uint32_t{b[6] & 0x1Fu} << 5) | (b[7] >> 3);
  return h;
}

std::optional<std::uint8_t> ProfileAndLevelOf(std::span<const std::uint8_t> extensionBytes) {
  if (extensionBytes.size() < 2) {
    return std::nullopt;
  }
  return IndicationOfExtensionBytes(extensionBytes[0], extensionBytes[1]);
}

std::optional<SequenceExtension> ParseSequenceExtension(std::span<const std::uint8_t> bytes) {
  // Both the size and the identifier are checked here, so dereferencing the result of
  // ProfileAndLevelOf below never meets an empty optional.
  if (bytes.size() < kSequenceExtensionBytes || !IsSequenceExtensionId(bytes[0])) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> e = bytes;
  SequenceExtension x;
  x.profileAndLevel = *ProfileAndLevelOf(e);
  x.progressive = (e[1] & 0x08) != 0;
  x.chromaFormat = static_cast<std::uint8_t>((e[1] >> 1) & 0x3);
  // horizontal_size_extension straddles bit 0 of e[1] and bit 7 of e[2].
  x.horizontalSizeExtension = static_cast<std::uint8_t>(((e[1] & 0x1) << 1) | (e[2] >> 7));
  x.verticalSizeExtension = static_cast<std::uint8_t>((e[2] >> 5) & 0x3);
  // e[3] bit 0 is a marker bit.
  x.bitRateExtension = (std::uint32_t{e[2] & 0x1Fu} << 7) | (e[3] >> 1);
  x.vbvBufferSizeExtension = e[4];
  // frame_rate_extension_n (2 bits) and frame_rate_extension_d (5 bits) share e[5], below its top
  // bit, which is not read.
  x.frameRateExtensionN = static_cast<std::uint8_t>((e[5] >> 5) & 0x3);
  x.frameRateExtensionD = static_cast<std::uint8_t>(e[5] & 0x1F);
  return x;
}

}  // namespace stavrin
