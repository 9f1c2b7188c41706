#pragma once
// The fields of sequence_header() and sequence_extension() (ISO/IEC 13818-2, 6.2.2.1 and
// 6.2.2.3) that say what a stream's pictures are and what it declares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace stavrin {

inline constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
// A pack header's start code value: in a bare stream, the start of a program stream.
inline constexpr std::uint8_t kPackStartCode = 0xBA;

// The bytes of a sequence_header() after its start code value that hold these fields.
inline constexpr std::size_t kSequenceHeaderBytes = 8;
// The bytes of a sequence_extension() from its identifier byte on.
inline constexpr std::size_t kSequenceExtensionBytes = 6;

struct SequenceHeader {
  std::uint32_t horizontalSize = 0;  // 12 bits
  std::uint32_t verticalSize = 0;    // 12 bits
  std::uint8_t aspectRatioCode = 0;
  std::uint8_t frameRateCode = 0;
  std::uint32_t bitRateValue = 0;        // 18 bits, units of 400 bit/s
  std::uint32_t vbvBufferSizeValue = 0;  // 10 bits, units of 16384 bits
};

struct SequenceExtension {
  std::uint8_t profileAndLevel = 0;
  bool progressive = false;
  std::uint8_t chromaFormat = 0;
  std::uint8_t horizontalSizeExtension = 0;
  std::uint8_t verticalSizeExtension = 0;
  std::uint32_t bitRateExtension = 0;  // 12 bits
  std::uint8_t vbvBufferSizeExtension = 0;
  std::uint8_t frameRateExtensionN = 0;
  std::uint8_t frameRateExtensionD = 0;
};

// `bytes` follow the start code value 0xB3; nullopt when fewer than kSequenceHeaderBytes.
std::optional<SequenceHeader> ParseSequenceHeader(std::span<const std::uint8_t> bytes);

// `bytes` begin with the identifier byte after 0xB5; nullopt when the identifier is not that of
// a sequence extension, or fewer than kSequenceExtensionBytes remain.
std::optional<SequenceExtension> ParseSequenceExtension(std::span<const std::uint8_t> bytes);

// The profile_and_level_indication of a sequence extension from its first two bytes (identifier
// byte first); nullopt when fewer are given.
std::optional<std::uint8_t> ProfileAndLevelOf(std::span<const std::uint8_t> extensionBytes);

}  // namespace stavrin
