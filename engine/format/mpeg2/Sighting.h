#pragma once
// What a survey of a stream (the report) is told as the patch's own detector reads it: each start
// code the detector completes, and each sequence extension a patch would rewrite, with the bytes
// that follow. Counting from these makes the report agree with the patch by construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace stavrin {

// Enough for the fields the report reads: the 8 bytes of a sequence_header() after its start
// code value, the 6 bytes of a sequence_extension() from its identifier on.
inline constexpr std::size_t kSightingBytes = 12;

// H.264: the most bytes of a parameter set kept after its header byte; enough for any SPS with
// its VUI and HRDs. A longer one is cut, and then does not parse.
inline constexpr std::size_t kParameterSetBytes = 512;

struct Sighting {
  enum class Kind : std::uint8_t {
    kStartCode,          // `value` is the start code value; `bytes` follow the value byte
    kSequenceExtension,  // a sequence extension a patch rewrites; `bytes` begin with its
                         // identifier byte (the first byte a patch replaces)
    kParameterSet,       // H.264: an SPS or subset SPS, `value` its NAL unit type; `bytes`
                         // follow its header byte (profile_idc first). HEVC: a VPS or SPS,
                         // `value` its NAL unit type (32, 33), read from its unit alone
  };
  Kind kind = Kind::kStartCode;
  std::uint8_t value = 0;
  // File offset of the value byte (kStartCode), of the identifier byte (kSequenceExtension) or
  // of the NAL unit header (kParameterSet).
  std::uint64_t offset = 0;
  // Fewer than kSightingBytes when the stream ends sooner.
  std::uint8_t available = 0;
  std::array<std::uint8_t, kSightingBytes> bytes{};
};

// Takes the sightings of a stream, in stream order.
class SightingSink {
 public:
  virtual void Take(const Sighting& sighting) = 0;
  // A sighting of kind kParameterSet with its `unit`, from its header byte on (escaped), to where
  // the next unit begins or the stream ends, at most kParameterSetBytes after the header. Apart
  // from the sighting, which MPEG-2 makes by the thousand, so that those stay plain bytes. By
  // default, the sighting alone.
  virtual void TakeParameterSetUnit(const Sighting& sighting,
                                    std::span<const std::uint8_t> /*unit*/) {
    Take(sighting);
  }

 protected:
  SightingSink() = default;
  SightingSink(const SightingSink&) = default;
  SightingSink& operator=(const SightingSink&) = default;
  ~SightingSink() = default;
};

}  // namespace stavrin
