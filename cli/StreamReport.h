#pragma once
// One read of a stream that gathers what its sequence headers and extensions declare.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ProfileLevel.h"

namespace stavrin::cli {

// The fields of a sequence_header() that the report shows (ISO/IEC 13818-2, 6.2.2.1).
struct SequenceHeaderFields {
  std::uint32_t horizontalSize = 0;  // 12 bits
  std::uint32_t verticalSize = 0;    // 12 bits
  std::uint8_t aspectRatioCode = 0;
  std::uint8_t frameRateCode = 0;
  std::uint32_t bitRateValue = 0;        // 18 bits, units of 400 bit/s
  std::uint32_t vbvBufferSizeValue = 0;  // 10 bits, units of 16384 bits
};

// The fields of a sequence_extension() (6.2.2.3).
struct SequenceExtensionFields {
  std::uint8_t profileAndLevel = 0;
  bool progressive = false;
  std::uint8_t chromaFormat = 0;
  std::uint8_t horizontalSizeExtension = 0;
  std::uint8_t verticalSizeExtension = 0;
  std::uint32_t bitRateExtension = 0;  // 12 bits
  std::uint8_t vbvBufferSizeExtension = 0;
  std::uint8_t frameRateExtensionN = 0;
  std::uint8_t frameRateExtensionD = 0;
};

struct StreamReport {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t startCodes = 0;  // every 00 00 01 xx
  std::uint64_t sequenceHeaders = 0;
  // Counted as the patch detects them, so this is exactly what a patch rewrites; a
  // program stream is counted up to its first pack start code, where a patch stops.
  std::uint64_t sequenceExtensions = 0;
  std::map<std::uint8_t, std::uint64_t> profileAndLevelCounts;
  bool truncatedExtension = false;  // the stream ends inside the last sequence extension
  std::optional<SequenceHeaderFields> firstHeader;
  std::optional<SequenceExtensionFields> firstExtension;  // the first one after firstHeader
  std::uint64_t packStartCodes = 0;
  std::optional<std::uint64_t> firstPackOffset;
  std::uint32_t transportPacketSize = 0;  // 188 or 192 when the file looks like one
  bool interrupted = false;

  bool IsProgramStream() const { return packStartCodes > 0; }
  // The picture format, when both a sequence header and its extension were found.
  std::optional<PictureFormat> Picture() const;
  double FrameRate() const;
  const char* AspectRatio() const;
};

struct ScanOptions {
  // Stop as soon as the first sequence header and extension are known (for the warning given
  // before a patch), reading at most `probeLimit` bytes.
  bool headersOnly = false;
  std::uint64_t probeLimit = 16u << 20;
};

// Reads the file once. On a failure to open or read returns nullopt and sets `error`.
std::optional<StreamReport> ScanStream(const std::string& path, const ScanOptions& options,
                                       std::string& error);

}  // namespace stavrin::cli
