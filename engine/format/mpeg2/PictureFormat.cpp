/*
 * Turns a parsed sequence header and its extension into picture dimensions, an exact frame rate,
 * chroma format, bit rate and VBV buffer size, and names or faults the header's aspect ratio and
 * frame rate codes. DescribePicture checks the frame rate code with FrameRateCodeFault before it
 * indexes the rate table.
 */
#include "format/mpeg2/PictureFormat.h"

#include <array>

namespace stavrin {
namespace {

// frame_rate_value for frame_rate_code 1 to 8 (Table 6-4).
constexpr std::array<FrameRate, 8> kFrameRates{{
    {24000, 1001},
    {24, 1},
    {25, 1},
    {30000, 1001},
    {30, 1},
    {50, 1},
    {60000, 1001},
    {60, 1},
}};

// All ones in bit_rate_value, with no extension, is how MPEG-1 streams say "variable".
constexpr std::uint32_t kVariableBitRateValue = 0x3FFFF;

}  // namespace

const char* FrameRateCodeFault(std::uint8_t frameRateCode) {
  if (frameRateCode == 0) {
    return "forbidden";
  }
  // Codes 1 to 8 index kFrameRates; the header's four bits reach 15, so 9 and up fall past its
  // end.
  return frameRateCode > kFrameRates.size() ? "reserved" : nullptr;
}

const char* AspectRatioName(std::uint8_t aspectRatioCode) {
  switch (aspectRatioCode) {
    case 1:
      return "1:1";
    case 2:
      return "4:3";
    case 3:
      return "16:9";
    case 4:
      return "2.21:1";
    default:
      return "reserved";
  }
}

PictureFormat DescribePicture(const SequenceHeader& header, const SequenceExtension& extension) {
  PictureFormat picture;
  // The extension supplies the two bits above each 12-bit header size: horizontalSizeExtension 1
  // with horizontalSize 0x780 gives 4096 + 1920 = 6016.
  picture.width = (std::uint32_t{extension.horizontalSizeExtension} << 12) | header.horizontalSize;
  picture.height = (std::uint32_t{extension.verticalSizeExtension} << 12) | header.verticalSize;
  picture.frameRateCode = header.frameRateCode;
  if (FrameRateCodeFault(header.frameRateCode) == nullptr) {
    // Only reached for codes 1 to 8, so code - 1 stays inside the table. The extension scales the
    // base rate by (n + 1)/(d + 1): code 4 with n = 1 and d = 0 gives 60000/1001.
    const FrameRate base = kFrameRates[header.frameRateCode - 1u];
    picture.frameRate = FrameRate{base.numerator * (extension.frameRateExtensionN + 1u),
                                  base.denominator * (extension.frameRateExtensionD + 1u)};
  }
  picture.aspectRatioCode = header.aspectRatioCode;
  picture.chroma = static_cast<ChromaFormat>(extension.chromaFormat);
  picture.progressive = extension.progressive;
  // The bit rate stays empty only for the all-ones value with a zero extension. Otherwise the
  // extension goes above the 18 header bits, in 400 bit/s units: value 37500 with no extension
  // gives 15,000,000 bit/s.
  if (header.bitRateValue != kVariableBitRateValue || extension.bitRateExtension != 0) {
    picture.bitRate =
        ((std::uint64_t{extension.bitRateExtension} << 18) | header.bitRateValue) * 400u;
  }
  // Value 112 with no extension gives 112 x 16384 = 1,835,008 bits.
  picture.vbvBits =
      ((std::uint64_t{extension.vbvBufferSizeExtension} << 10) | header.vbvBufferSizeValue) *
      16384u;
  return picture;
}

}  // namespace stavrin
