#pragma once
// H.264's indication in the configuration record containers keep beside the stream (MP4's avcC
// box, Matroska's CodecPrivate of V_MPEG4/ISO/AVC): its own AVCProfileIndication,
// profile_compatibility and AVCLevelIndication, which mirror an SPS's profile_idc, constraint
// flags and level_idc, and every SPS it carries. Each copy is those three bytes, and the one
// after them where there is one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/ConfigRecord.h"
#include "format/Indication.h"

namespace stavrin {

// The indication of profile_idc, the constraint flags and level_idc as an SPS writes them: the
// level as Table A-1 names it (1b as level_idc 9, however the profile writes it), so that copies
// in any profile compare.
Indication H264Indication(std::uint8_t profileIdc, std::uint8_t constraints, std::uint8_t levelIdc);

// What a stream or copy that declares `declared` (H264Indication's) says once relabelled to the
// level `levelIdc` (Table A-1's numbering, 1b as 9): its profile and constraints, with the flag of
// 1b where its profile writes it so. `declared` itself for a level the table does not have.
Indication H264Relabelled(const Indication& declared, std::uint8_t levelIdc);

// The size of the length before each NAL unit in the samples an avcC `record` describes:
// lengthSizeMinusOne + 1, that is 1, 2 or 4; 0 for a record that does not say (too short,
// another version, a size of 3).
std::uint8_t AvcLengthBytes(std::span<const std::uint8_t> record);

// The copy whose three bytes begin at `at` of `bytes` (a record, a descriptor), with the byte
// after them where there is one.
RecordCopy AvcCopyAt(std::span<const std::uint8_t> bytes, std::size_t at);

// The SPS NAL units of an avcC `record` (header byte first, escaped), in order, as far as the
// record holds them whole.
std::vector<std::span<const std::uint8_t>> AvcSequenceParameterSets(
    std::span<const std::uint8_t> record);

// The copies in an avcC `record`, in order: its own, then each SPS's; at most `most`.
std::vector<RecordCopy> AvcConfigurationCopies(std::span<const std::uint8_t> record,
                                               std::size_t most);

// The bytes that make `copy` (its first byte at file offset `offset`) declare the level of
// `indication` (H264Indication's), with the flag of 1b moved where the copy's profile writes it
// so: only those that change. Nothing when the level is not in Table A-1 or the edit would add
// or take away an escape.
void RewriteAvcCopy(const RecordCopy& copy, std::uint64_t offset, const Indication& indication,
                    std::vector<ByteEdit>& edits);

}  // namespace stavrin
