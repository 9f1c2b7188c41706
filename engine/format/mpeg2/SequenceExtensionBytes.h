#pragma once
// Where the bits of profile_and_level_indication lie: its two halves (the profile in the high
// one, with the escape bit, the level in the low one), and the two bytes of a sequence_extension()
// that carry it. After the start code value 0xB5, the extension's first byte holds the
// extension's identifier in its high half and the indication's high half in its low half; the
// second byte holds the indication's low half in its high half, and the extension's next fields
// in its low half. Every reader and writer of those bits, in a stream or in a container's copy of
// a sequence extension, goes through here.

#include <cstdint>

namespace stavrin {

inline constexpr std::uint8_t kExtensionStartCode = 0xB5;
inline constexpr std::uint8_t kSequenceExtensionId = 0x1;

// The indication of a profile code and a level code. A profile code of 8 or more carries the
// escape bit, so that any indication can be split into the two codes a patch writes and joined
// back.
constexpr std::uint8_t ProfileAndLevelIndication(std::int32_t profileCode, std::int32_t levelCode) {
  return static_cast<std::uint8_t>(((static_cast<std::uint32_t>(profileCode) & 0xFu) << 4) |
                                   (static_cast<std::uint32_t>(levelCode) & 0xFu));
}
constexpr std::int32_t ProfileCodeOf(std::uint8_t indication) {
  return indication >> 4;
}
constexpr std::int32_t LevelCodeOf(std::uint8_t indication) {
  return indication & 0xF;
}
// The indication with its level half cleared: the profile's bits alone (0x10-0x50, 0x80 ...).
constexpr std::uint8_t ProfileBitsOf(std::uint8_t indication) {
  return static_cast<std::uint8_t>(indication & 0xF0);
}

// True when `first`, the byte after an extension start code value, begins a sequence extension.
constexpr bool IsSequenceExtensionId(std::uint8_t first) {
  return (first >> 4) == kSequenceExtensionId;
}

// The indication that a sequence extension's first two bytes carry.
constexpr std::uint8_t IndicationOfExtensionBytes(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint8_t>(((first & 0x0Fu) << 4) | (second >> 4));
}

// A sequence extension's first two bytes.
struct ExtensionBytes {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

// The two bytes that carry `indication`, the halves that are not the indication's kept from
// `old`.
constexpr ExtensionBytes ExtensionBytesCarrying(std::uint8_t indication, ExtensionBytes old) {
  const std::uint32_t value = indication;
  return {static_cast<std::uint8_t>((old.first & 0xF0u) | (value >> 4)),
          static_cast<std::uint8_t>((old.second & 0x0Fu) | (value << 4))};
}

// The two bytes a patch writes in a sequence extension: the first whole (the identifier and the
// profile code), the second's high half (the level code) with its low half kept from `original`.
constexpr std::uint8_t PatchedProfileByte(std::int32_t profileCode) {
  return static_cast<std::uint8_t>((kSequenceExtensionId << 4) |
                                   (static_cast<std::uint32_t>(profileCode) & 0xFFu));
}
constexpr std::uint8_t PatchedLevelByte(std::int32_t levelCode, std::uint8_t original) {
  return static_cast<std::uint8_t>(((static_cast<std::uint32_t>(levelCode) << 4) & 0xF0u) |
                                   (original & 0x0Fu));
}

}  // namespace stavrin
