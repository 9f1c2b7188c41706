#pragma once
// What a sequence header and the sequence extension that follows it say about the pictures.

#include <cstdint>
#include <optional>

#include "format/mpeg2/ChromaFormat.h"
#include "format/mpeg2/SequenceHeader.h"

namespace stavrin {

// Frames per second as the exact fraction the codes give (30000/1001 for 29.97).
struct FrameRate {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1;

  double Value() const { return static_cast<double>(numerator) / denominator; }
  bool operator==(const FrameRate&) const = default;
};

struct PictureFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t frameRateCode = 0;
  std::optional<FrameRate> frameRate;  // none when frame_rate_code is forbidden or reserved
  std::uint8_t aspectRatioCode = 0;
  ChromaFormat chroma = ChromaFormat::kReserved;
  bool progressive = false;
  std::optional<std::uint64_t> bitRate;  // bits per second; none when the stream says variable
  std::uint64_t vbvBits = 0;

  bool operator==(const PictureFormat&) const = default;
};

PictureFormat DescribePicture(const SequenceHeader& header, const SequenceExtension& extension);

// "4:3", "16:9" ... or "reserved".
const char* AspectRatioName(std::uint8_t aspectRatioCode);
// "forbidden" for code 0, "reserved" for codes 9 to 15, nullptr for the codes that give a rate.
const char* FrameRateCodeFault(std::uint8_t frameRateCode);

}  // namespace stavrin
