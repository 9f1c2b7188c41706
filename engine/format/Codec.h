#pragma once
// The coding of a demultiplexed stream and how its payload is delimited. Each container reader
// maps its own codes (a transport stream's stream_type, an MP4 sample entry, a Matroska CodecID,
// an MXF essence key and descriptor) to these values in one table of its own; the rest of the
// engine asks the codec, never the container's code.

#include <cstdint>
#include <string_view>

namespace stavrin {

enum class Codec : std::uint8_t {
  kOther,       // audio, data, or a video coding stavrin does not read
  kMpeg1Video,  // ISO/IEC 11172-2
  kMpeg2Video,  // ISO/IEC 13818-2, or video a container names only as MPEG video
  kH264,        // ISO/IEC 14496-10 (AVC)
  kHevc,        // ISO/IEC 23008-2 (HEVC)
};

// How a stream's payload is cut into the units a scanner reads.
enum class Framing : std::uint8_t {
  kStartCodes,      // delimited by 00 00 01 prefixes (MPEG-1/2 video in every container)
  kLengthPrefixed,  // units each behind a big-endian length of `lengthBytes` bytes
};

// What a reader says of one stream's coding.
struct StreamCoding {
  Codec codec = Codec::kOther;
  Framing framing = Framing::kStartCodes;
  std::uint8_t lengthBytes = 0;  // kLengthPrefixed: 1, 2 or 4

  bool operator==(const StreamCoding&) const = default;
};

// Whether stavrin has a scanner for the codec: the streams a pass reads are these.
constexpr bool HasScanner(Codec codec) {
  return codec == Codec::kMpeg1Video || codec == Codec::kMpeg2Video || codec == Codec::kH264 ||
         codec == Codec::kHevc;
}

// What carries a stream's indication, as messages name it: "sequence extension".
constexpr std::string_view IndicationCarrierName(Codec codec) {
  switch (codec) {
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
      return "sequence extension";
    case Codec::kH264:
    case Codec::kHevc:
      return "parameter set";
    case Codec::kOther:
      break;
  }
  return "header";
}

// The codec's name as reports give it: "MPEG-2 video".
constexpr std::string_view CodecName(Codec codec) {
  switch (codec) {
    case Codec::kMpeg1Video:
      return "MPEG-1 video";
    case Codec::kMpeg2Video:
      return "MPEG-2 video";
    case Codec::kH264:
      return "H.264 video";
    case Codec::kHevc:
      return "HEVC video";
    case Codec::kOther:
      break;
  }
  return "another coding";
}

}  // namespace stavrin
