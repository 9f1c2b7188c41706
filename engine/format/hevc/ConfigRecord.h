#pragma once
// HEVC's indication where containers keep copies of it: the configuration record (MP4's hvcC
// box, Matroska's CodecPrivate of V_MPEGH/ISO/HEVC), with its own general_level_idc and every VPS
// and SPS in its arrays, and a transport stream's HEVC_video_descriptor. Each copy is the level
// byte alone: the profile and tier beside it stay.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/ConfigRecord.h"
#include "format/Indication.h"

namespace stavrin {

// What a stream or copy that declares `declared` (HevcIndication's) says once relabelled to
// `levelIdc`: its profile and tier at that level.
Indication HevcRelabelled(const Indication& declared, std::uint8_t levelIdc);

// The copy whose level byte is `bytes[levelAt]`, its profile byte (space, tier, profile_idc)
// `profileByte`.
RecordCopy HevcLevelCopy(std::uint8_t profileByte, std::span<const std::uint8_t> bytes,
                         std::size_t levelAt);

// The copies in an hvcC `record`, in order: its own, then each VPS's and SPS's general level
// with its sub-layers' levels bounded by it; at most `most`.
std::vector<RecordCopy> HevcConfigurationCopies(std::span<const std::uint8_t> record,
                                                std::size_t most);

// The VPS and SPS NAL units of an hvcC `record` (header first, escaped), as far as it holds them
// whole.
std::vector<std::span<const std::uint8_t>> HevcParameterSets(std::span<const std::uint8_t> record);

// The bytes that make `copy` (its level byte at file offset `offset`, the record's bytes after it
// at the offsets after that) say the level of `indication`, and lower its sub-layers' levels
// above it: nothing for a byte that says it already, or whose new value could make or unmake an
// escape.
void RewriteHevcCopy(const RecordCopy& copy, std::uint64_t offset, const Indication& indication,
                     std::vector<ByteEdit>& edits);

// The size of the length before each NAL unit in the samples an hvcC `record` describes:
// lengthSizeMinusOne (in its 22nd byte) + 1, that is 1, 2 or 4; 0 for a record that does not say
// (too short for its fixed part, another version, a size of 3).
std::uint8_t HevcLengthBytes(std::span<const std::uint8_t> record);

}  // namespace stavrin
