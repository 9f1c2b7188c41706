#pragma once
// The MPEG-2 indication in the codec configurations containers keep beside the stream: a record
// of the stream's own headers (an MP4 esds DecoderSpecificInfo, a QuickTime glbl atom, a
// Matroska CodecPrivate), whose sequence extensions carry it, and an MP4 esds's
// objectTypeIndication, which names the profile alone. A reader knows where a record lies; what
// it says, and the bytes that make it say another value, are known here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/ConfigRecord.h"

namespace stavrin {

// The sequence extensions of `record`, in order, at most `most` of them: each one's first byte
// (its identifier) and the byte after it.
std::vector<RecordCopy> ExtensionsInRecord(std::span<const std::uint8_t> record, std::size_t most);

// The bytes that make the extension `copy` (its first byte at file offset `offset`) carry
// `indication`: only those that change.
void RewriteExtension(const RecordCopy& copy, std::uint64_t offset, std::uint8_t indication,
                      std::vector<ByteEdit>& edits);

// The esds objectTypeIndication of an MPEG-2 profile (0x60 Simple ... 0x65 4:2:2), from what a
// profile-only copy says (CopyValue); none where the table has none (multi-view).
std::optional<std::uint8_t> ObjectTypeOfProfile(const Indication& profile);
// What an objectTypeIndication 0x60-0x65 says, as a copy of the profile alone.
std::optional<Indication> ProfileOfObjectType(std::uint8_t objectType);

}  // namespace stavrin
