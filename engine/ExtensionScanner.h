#pragma once
// Start-code detection and the sequence-extension patch, resumable across blocks.
//
// The detector is a three-state machine fed one byte at a time: two or more 0x00 then 0x01
// complete a start code. The byte after it (the start code value) is not fed to the detector;
// after the value 0xB5 the next byte is examined too (and, for a sequence extension, the one
// after), and those are not fed either. Detection then starts afresh. The scanner below gives
// exactly the results of that machine while skipping, with a vector search, the long runs of
// bytes that cannot end a start code.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace stavrin {

enum class PrefixState : std::uint8_t { kNoZero, kOneZero, kTwoZeros };

inline constexpr std::uint8_t kPackStartCode = 0xBA;
inline constexpr std::uint8_t kExtensionStartCode = 0xB5;
inline constexpr std::uint8_t kSequenceExtensionId = 0x1;

// The two bytes a sequence extension carries after the patch.
constexpr std::uint8_t PatchedProfileByte(std::int32_t profileCode) {
  return static_cast<std::uint8_t>(0x10u | (static_cast<std::uint32_t>(profileCode) & 0xFFu));
}
constexpr std::uint8_t PatchedLevelByte(std::int32_t levelCode, std::uint8_t original) {
  return static_cast<std::uint8_t>(((static_cast<std::uint32_t>(levelCode) << 4) & 0xF0u) |
                                   (original & 0x0Fu));
}

struct ScanAction {
  enum Kind : std::uint8_t {
    kReplaceProfile,  // write `value` at `offset`: the first byte of a sequence extension
    kReplaceLevel,    // write `value` at `offset`: the second byte of a sequence extension
    kRefuse,          // a pack start code value stands at `offset`: the stream is a program stream
  };
  Kind kind;
  std::uint8_t value;
  std::uint64_t offset;
};

// The codes are read afresh at each patch: the profile just before the first replacement is
// formed, the level once the second byte has been consumed.
struct PatchCodes {
  const std::atomic<std::int32_t>* profileCode;
  const std::atomic<std::int32_t>* levelCode;
};

class ExtensionScanner {
 public:
  enum class Stage : std::uint8_t {
    kDetecting,         // feeding bytes to the detector
    kAwaitValue,        // a start code is complete; its value byte comes next
    kAwaitExtensionId,  // after 00 00 01 B5: the byte whose high half is the identifier
    kAwaitLevelByte,    // the profile byte is replaced; the level byte comes next
  };

  explicit ExtensionScanner(PatchCodes codes) : codes_(codes) {}

  // Scans block[pos, size), the block beginning at file offset `base`. Blocks must be given in
  // order and without gaps; a new block starts with pos == 0. Appends actions to `actions`
  // (capacity `capacity`, `count` in use) and returns the index just past the last byte
  // consumed: `size` when the block is done, less when the actions are full (call again from
  // there) or after a refusal (the scan must not go on).
  std::size_t Scan(const std::uint8_t* block, std::size_t size, std::size_t pos, std::uint64_t base,
                   ScanAction* actions, std::size_t capacity, std::size_t& count);

  Stage stage() const { return stage_; }
  PrefixState prefix() const { return prefix_; }
  // True between the two replacements of one sequence extension: the job must not end here.
  bool InsideExtension() const { return stage_ == Stage::kAwaitLevelByte; }

 private:
  void Restart() {
    stage_ = Stage::kDetecting;
    prefix_ = PrefixState::kNoZero;
    bytesToFeed_ = 2;
  }

  PatchCodes codes_;
  Stage stage_ = Stage::kDetecting;
  PrefixState prefix_ = PrefixState::kNoZero;
  // Bytes still to be fed one by one before the vector search may take over: it looks two bytes
  // back, which must lie in the block and after the last restart of the detector.
  std::uint8_t bytesToFeed_ = 2;
};

}  // namespace stavrin
