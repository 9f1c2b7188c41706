#pragma once
// Matroska files built element by element for the demultiplexer's tests: EBML elements with
// sizes of any width or of unknown size, masters with a CRC-32 element (right or wrong), tracks,
// and blocks with each kind of lacing.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "StreamBuilder.h"

namespace stavrin::testing {

enum class MkvCrc : std::uint8_t { kNone, kRight, kWrong };
enum class MkvLacing : std::uint8_t { kNone, kXiph, kFixed, kEbml };

// An element: its id's bytes, its size (in `sizeBytes` bytes, 0: the fewest; unknown: all ones
// in 8 bytes) and its data.
Bytes MkvElement(std::uint64_t id, std::span<const std::uint8_t> data, std::size_t sizeBytes = 0);
Bytes MkvUnknownSize(std::uint64_t id, std::span<const std::uint8_t> data);
// A master of `children`, a CRC-32 element of them first when asked.
Bytes MkvMaster(std::uint64_t id, std::initializer_list<std::span<const std::uint8_t>> children,
                MkvCrc crc = MkvCrc::kNone);
Bytes MkvUnsigned(std::uint64_t id, std::uint64_t value);
Bytes MkvString(std::uint64_t id, std::string_view text);

// The EBML header of DocType `docType`.
Bytes MkvHeader(std::string_view docType = "matroska");

struct MkvTrack {
  std::uint64_t number = 1;
  std::string_view codec = "V_MPEG2";
  Bytes codecPrivate;
  Bytes encodings;  // a whole ContentEncodings element, or nothing
  std::uint64_t defaultDuration = 0;  // nanoseconds per frame; 0: no DefaultDuration
};
Bytes MkvTrackEntry(const MkvTrack& track);
// A ContentEncodings element of one ContentCompression (`algo`, `settings`).
Bytes MkvCompression(std::uint64_t algo, std::span<const std::uint8_t> settings);

// A block's data: track number, timecode 0, flags (keyframe for a SimpleBlock), the lace and
// the frames.
Bytes MkvBlockData(std::uint64_t track, std::initializer_list<std::span<const std::uint8_t>> frames,
                   MkvLacing lacing = MkvLacing::kNone);
Bytes MkvSimpleBlock(std::uint64_t track,
                     std::initializer_list<std::span<const std::uint8_t>> frames,
                     MkvLacing lacing = MkvLacing::kNone);
Bytes MkvBlockGroup(std::uint64_t track,
                    std::initializer_list<std::span<const std::uint8_t>> frames,
                    MkvLacing lacing = MkvLacing::kNone);

// Each CRC-32 element found as the first child of a master: whether it checks.
std::vector<bool> MkvCrcChecks(std::span<const std::uint8_t> file);

inline constexpr std::uint64_t kMkvSegment = 0x18538067;
inline constexpr std::uint64_t kMkvCluster = 0x1F43B675;
inline constexpr std::uint64_t kMkvTracks = 0x1654AE6B;
inline constexpr std::uint64_t kMkvCues = 0x1C53BB6B;
inline constexpr std::uint64_t kMkvTimestamp = 0xE7;
inline constexpr std::uint64_t kMkvVoid = 0xEC;

}  // namespace stavrin::testing
