#pragma once
// A codec configuration record a container keeps beside the stream (an MP4 esds
// DecoderSpecificInfo or glbl atom, a Matroska CodecPrivate): the copies of the stream's
// indication it holds, and the bytes that make one say another value. The reader knows where
// the record lies and which codec it serves; the codec alone knows its layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Codec.h"
#include "Indication.h"
#include "io/ByteEdit.h"

namespace stavrin {

// One copy of the indication in a record: the bytes that carry it, as read.
struct RecordCopy {
  std::size_t at = 0;  // index of its first byte in the record
  std::array<std::uint8_t, 4> bytes{};
  std::uint8_t size = 0;        // how many of `bytes` are its
  Indication indication;        // what it says
  // Bytes after it in the same record that may say no more than the level it is made to say,
  // by their index and value as read (the levels of an HEVC parameter set's sub-layers).
  struct Bounded {
    std::size_t at = 0;
    std::uint8_t value = 0;
    bool operator==(const Bounded&) const = default;
  };
  std::vector<Bounded> bounded;
};

// How a stream of `codec` whose configuration record is `record` (empty: none) is framed in a
// container that keeps one: H.264's and HEVC's units each behind a length whose size the record
// gives (0 where the record does not say), anything else by start codes.
StreamCoding CodingOfRecord(Codec codec, std::span<const std::uint8_t> record);

// The copies in `record`, a configuration of a stream of `codec`, in order: at most `most`.
std::vector<RecordCopy> CopiesInRecord(Codec codec, std::span<const std::uint8_t> record,
                                       std::size_t most = SIZE_MAX);

// The parameter sets a `codec` record carries (header first, escaped), which a survey reads
// for the stream's fields: H.264's SPSs, HEVC's VPSs and SPSs; none for other codecs.
std::vector<std::span<const std::uint8_t>> RecordParameterSets(
    Codec codec, std::span<const std::uint8_t> record);

// The bytes that make `copy` (found by CopiesInRecord for `codec`, its first byte at file offset
// `offset`) say `indication`, added to `edits`: only those that change.
void RewriteRecordCopy(Codec codec, const RecordCopy& copy, std::uint64_t offset,
                       const Indication& indication, std::vector<ByteEdit>& edits);

}  // namespace stavrin
