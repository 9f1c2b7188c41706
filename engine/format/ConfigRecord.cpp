/*
 * Hands each configuration-record operation to the codec that knows the record's layout: MPEG-2
 * records go through the extension helpers, H.264 and HEVC through their own readers and writers.
 * Codecs with no handler get start-code framing, no copies, no parameter sets and no edits.
 * RewriteRecordCopy expects a copy that CopiesInRecord found for the same codec, since each codec
 * reads the copy's bytes in its own way.
 */
#include "ConfigRecord.h"

#include "h264/ConfigRecord.h"
#include "hevc/ConfigRecord.h"
#include "mpeg2/ConfigRecord.h"
#include "mpeg2/CopyValue.h"

namespace stavrin {

StreamCoding CodingOfRecord(Codec codec, std::span<const std::uint8_t> record) {
  switch (codec) {
    case Codec::kH264:
      // The length size comes from the record's own header and is 0 where the header does not say.
      return {codec, Framing::kLengthPrefixed, AvcLengthBytes(record)};
    case Codec::kHevc:
      return {codec, Framing::kLengthPrefixed, HevcLengthBytes(record)};
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
    case Codec::kOther:
      break;
  }
  // MPEG-1, MPEG-2 and any other codec reach here, framed by start codes with no length size.
  return {codec, Framing::kStartCodes, 0};
}

std::vector<RecordCopy> CopiesInRecord(Codec codec, std::span<const std::uint8_t> record,
                                       std::size_t most) {
  switch (codec) {
    case Codec::kMpeg2Video:
      // MPEG-2's copies are the extensions found in the record, capped at `most`.
      return ExtensionsInRecord(record, most);
    case Codec::kH264:
      return AvcConfigurationCopies(record, most);
    case Codec::kHevc:
      return HevcConfigurationCopies(record, most);
    case Codec::kMpeg1Video:  // its streams carry no profile and level
    case Codec::kOther:
      break;
  }
  return {};
}

std::vector<std::span<const std::uint8_t>> RecordParameterSets(
    Codec codec, std::span<const std::uint8_t> record) {
  switch (codec) {
    case Codec::kH264:
      return AvcSequenceParameterSets(record);
    case Codec::kHevc:
      return HevcParameterSets(record);
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
    case Codec::kOther:
      break;
  }
  return {};
}

void RewriteRecordCopy(Codec codec, const RecordCopy& copy, std::uint64_t offset,
                       const Indication& indication, std::vector<ByteEdit>& edits) {
  switch (codec) {
    case Codec::kMpeg2Video:
      // MPEG-2 writes profile and level as one byte, so the indication is packed into that byte
      // first.
      RewriteExtension(copy, offset, ProfileAndLevelByte(indication), edits);
      return;
    case Codec::kH264:
      RewriteAvcCopy(copy, offset, indication, edits);
      return;
    case Codec::kHevc:
      RewriteHevcCopy(copy, offset, indication, edits);
      return;
    case Codec::kMpeg1Video:
    case Codec::kOther:
      // No edits for these codecs; CopiesInRecord finds no copies for them either.
      return;
  }
}

}  // namespace stavrin
