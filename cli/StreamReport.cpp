#include "StreamReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ExtensionScanner.h"
#include "Platform.h"
#include "StartCodeSearch.h"

namespace stavrin::cli {
namespace {

constexpr std::size_t kBlockBytes = 1u << 20;
// Bytes a start code needs after its 0x01: the value and the 8 bytes of a sequence header.
constexpr std::size_t kLookahead = 12;
// Bytes carried from one block to the next: the lookahead and two before it for the search.
constexpr std::size_t kCarry = kLookahead + 2;

constexpr std::size_t kReadAlignment = 64;

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

SequenceHeaderFields ParseSequenceHeader(const std::uint8_t* b) {
  SequenceHeaderFields h;
  h.horizontalSize = (std::uint32_t{b[0]} << 4) | (b[1] >> 4);
  h.verticalSize = (std::uint32_t{b[1] & 0x0Fu} << 8) | b[2];
  h.aspectRatioCode = static_cast<std::uint8_t>(b[3] >> 4);
  h.frameRateCode = static_cast<std::uint8_t>(b[3] & 0x0F);
  h.bitRateValue = (std::uint32_t{b[4]} << 10) | (std::uint32_t{b[5]} << 2) | (b[6] >> 6);
  h.vbvBufferSizeValue = (std::uint32_t{b[6] & 0x1Fu} << 5) | (b[7] >> 3);
  return h;
}

SequenceExtensionFields ParseSequenceExtension(const std::uint8_t* e) {
  SequenceExtensionFields x;
  x.profileAndLevel = static_cast<std::uint8_t>(((e[0] & 0x0F) << 4) | (e[1] >> 4));
  x.progressive = (e[1] & 0x08) != 0;
  x.chromaFormat = static_cast<std::uint8_t>((e[1] >> 1) & 0x3);
  x.horizontalSizeExtension = static_cast<std::uint8_t>(((e[1] & 0x1) << 1) | (e[2] >> 7));
  x.verticalSizeExtension = static_cast<std::uint8_t>((e[2] >> 5) & 0x3);
  x.bitRateExtension = (std::uint32_t{e[2] & 0x1Fu} << 7) | (e[3] >> 1);
  x.vbvBufferSizeExtension = e[4];
  x.frameRateExtensionN = static_cast<std::uint8_t>((e[5] >> 5) & 0x3);
  x.frameRateExtensionD = static_cast<std::uint8_t>(e[5] & 0x1F);
  return x;
}

// 0x47 at every packet start, for as many packets as the first block holds (at least three).
std::uint32_t TransportPacketSize(const std::uint8_t* data, std::size_t size) {
  for (const std::size_t packet : {std::size_t{188}, std::size_t{192}}) {
    const std::size_t first = packet == 192 ? 4 : 0;  // 192-byte packets carry a 4-byte prefix
    const std::size_t packets =
        size > first ? std::min<std::size_t>((size - first) / packet, 16) : 0;
    if (packets < 3) {
      continue;
    }
    bool all = true;
    for (std::size_t i = 0; i < packets && all; ++i) {
      all = data[first + i * packet] == 0x47;
    }
    if (all) {
      return static_cast<std::uint32_t>(packet);
    }
  }
  return 0;
}

// The patch's detector, run alongside the plain search. The detector takes two or more zeros
// then 0x01 as a start code, but never feeds it the bytes it consumes at a start code (the value,
// and after 0xB5 the one or two bytes it examines): a prefix found by the plain search is one
// the detector sees exactly when both its zeros lie at or after the detector's restart point.
// The tests compare this count with what a patch actually rewrites.
struct PatchModel {
  std::uint64_t restart = 0;  // file offset from which the detector is fed again
  bool refused = false;       // a pack start code: the patch stops there
};

// Looks at one start code whose 0x01 stands at buffer[p], file offset base + p; `end` bounds
// what may be read.
void TakeStartCode(const std::uint8_t* buffer, std::size_t p, std::size_t end, std::uint64_t base,
                   PatchModel& patch, StreamReport& report) {
  if (p + 1 >= end) {
    return;  // the file ends before the start code value
  }
  ++report.startCodes;
  const std::uint8_t value = buffer[p + 1];
  const std::uint8_t* payload = buffer + p + 2;
  const std::size_t available = end - (p + 2);
  const std::uint64_t offset = base + p;

  if (!patch.refused && offset - 2 >= patch.restart) {
    patch.restart = offset + 2;
    if (value == kPackStartCode) {
      patch.refused = true;
    } else if (value == kExtensionStartCode && available >= 1) {
      patch.restart = offset + 3;
      if ((payload[0] >> 4) == kSequenceExtensionId) {
        patch.restart = offset + 4;
        ++report.sequenceExtensions;
        if (available >= 2) {
          ++report.profileAndLevelCounts[static_cast<std::uint8_t>(((payload[0] & 0x0F) << 4) |
                                                                   (payload[1] >> 4))];
        } else {
          report.truncatedExtension = true;
        }
      }
    }
  }

  if (value == kSequenceHeaderCode) {
    ++report.sequenceHeaders;
    if (!report.firstHeader && available >= 8) {
      report.firstHeader = ParseSequenceHeader(payload);
    }
  } else if (value == kExtensionStartCode) {
    if (report.firstHeader && !report.firstExtension && available >= 6 &&
        (payload[0] >> 4) == kSequenceExtensionId) {
      report.firstExtension = ParseSequenceExtension(payload);
    }
  } else if (value == kPackStartCode) {
    if (report.packStartCodes++ == 0) {
      report.firstPackOffset = offset - 2;
    }
  }
}

}  // namespace

double StreamReport::FrameRate() const {
  static constexpr double kRates[] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                      50, 60000.0 / 1001, 60};
  if (!firstHeader || firstHeader->frameRateCode == 0 || firstHeader->frameRateCode > 8) {
    return 0;
  }
  double rate = kRates[firstHeader->frameRateCode];
  if (firstExtension) {
    rate = rate * (firstExtension->frameRateExtensionN + 1) /
           (firstExtension->frameRateExtensionD + 1);
  }
  return rate;
}

const char* StreamReport::AspectRatio() const {
  switch (firstHeader ? firstHeader->aspectRatioCode : 0) {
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

std::optional<PictureFormat> StreamReport::Picture() const {
  if (!firstHeader || !firstExtension) {
    return std::nullopt;
  }
  const SequenceHeaderFields& h = *firstHeader;
  const SequenceExtensionFields& x = *firstExtension;
  PictureFormat picture;
  picture.width = (std::uint32_t{x.horizontalSizeExtension} << 12) | h.horizontalSize;
  picture.height = (std::uint32_t{x.verticalSizeExtension} << 12) | h.verticalSize;
  picture.frameRate = FrameRate();
  picture.chroma = static_cast<ChromaFormat>(x.chromaFormat);
  // All ones in the 18-bit field (and no extension) declares a variable bit rate: no figure.
  const bool variable = h.bitRateValue == 0x3FFFF && x.bitRateExtension == 0;
  picture.bitRate =
      variable ? 0 : ((std::uint64_t{x.bitRateExtension} << 18) | h.bitRateValue) * 400u;
  picture.vbvBits =
      ((std::uint64_t{x.vbvBufferSizeExtension} << 10) | h.vbvBufferSizeValue) * 16384u;
  return picture;
}

namespace {

bool StopEarly(const StreamReport& report, const ScanOptions& options) {
  return options.headersOnly &&
         ((report.firstHeader && report.firstExtension) || report.size >= options.probeLimit);
}

// Mapped windows overlap by one granule, so that every lookahead and the two bytes the search
// reads before its start are at hand; nothing is copied. Nullopt if a window cannot be mapped.
std::optional<StreamReport> ScanMapped(const std::string& path, MappedFile& file,
                                       const ScanOptions& options) {
  constexpr std::uint64_t kWindow = 32u << 20;
  constexpr std::uint64_t kGuard = MappedFile::kGranularity;
  static_assert(kWindow % kGuard == 0 && kGuard > kLookahead);
  StreamReport report;
  report.path = path;
  PatchModel patch;
  const std::uint64_t size = file.size();
  for (std::uint64_t start = 0; start < size; start += kWindow) {
    const std::uint64_t mapFrom = start == 0 ? 0 : start - kGuard;
    const std::uint64_t mapTo = std::min(start + kWindow + kGuard, size);
    const std::uint8_t* data = file.Map(mapFrom, static_cast<std::size_t>(mapTo - mapFrom));
    if (data == nullptr) {
      return std::nullopt;
    }
    if (start == 0) {
      report.transportPacketSize = TransportPacketSize(
          data, static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlockBytes)));
    }
    const std::uint64_t windowEnd = std::min(start + kWindow, size);
    const auto end = static_cast<std::size_t>(mapTo - mapFrom);
    for (std::uint64_t piece = start; piece < windowEnd; piece += kBlockBytes) {
      const std::uint64_t pieceEnd = std::min<std::uint64_t>(piece + kBlockBytes, windowEnd);
      const auto limit = static_cast<std::size_t>(pieceEnd - mapFrom);
      for (auto p = std::max<std::size_t>(static_cast<std::size_t>(piece - mapFrom), 2); p < limit;
           ++p) {
        p = FindStartCodePrefix(data, p, limit);
        if (p >= limit) {
          break;
        }
        TakeStartCode(data, p, end, mapFrom, patch, report);
      }
      report.size = pieceEnd;
      if (InterruptRequested()) {
        report.interrupted = true;
        return report;
      }
      if (StopEarly(report, options)) {
        return report;
      }
    }
  }
  return report;
}

}  // namespace

std::optional<StreamReport> ScanStream(const std::string& path, const ScanOptions& options,
                                       std::string& error) {
  // A probe needs the first headers only: a block or two, not a mapped window.
  if (MappedFile mapped(path); !options.headersOnly && mapped.IsOpen()) {
    if (std::optional<StreamReport> report = ScanMapped(path, mapped, options)) {
      return report;
    }
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "Could not open the input file " + path + "!";
    return std::nullopt;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // reads are large; no second copy

  StreamReport report;
  report.path = path;
  PatchModel patch;
  // Reads land at an aligned address (the kernel copies much faster there), just after the
  // bytes carried over from the block before.
  std::vector<std::uint8_t> storage(kCarry + kBlockBytes + 2 * kReadAlignment);
  const auto address = reinterpret_cast<std::uintptr_t>(storage.data()) + kCarry;
  std::uint8_t* const readAt =
      storage.data() + kCarry + (kReadAlignment - address % kReadAlignment) % kReadAlignment;
  std::uint8_t* const data = readAt - kCarry;
  std::size_t fill = kCarry;                  // data[0, kCarry) holds nothing yet
  std::int64_t base = -std::int64_t{kCarry};  // file offset of data[0]
  std::size_t searchFrom = kCarry + 2;        // the search reads two bytes before its start
  bool atEnd = false;
  while (!atEnd) {
    const std::size_t got = std::fread(readAt, 1, kBlockBytes, file.get());
    if (got < kBlockBytes) {
      if (std::ferror(file.get())) {
        error = "Could not read the input file " + path + "!";
        return std::nullopt;
      }
      atEnd = true;
    }
    if (report.size == 0) {
      report.transportPacketSize = TransportPacketSize(readAt, got);
    }
    fill += got;
    report.size += got;

    // Start codes whose lookahead lies in the next block are left to the next round.
    const std::size_t limit = atEnd ? fill : fill - kLookahead;
    for (std::size_t p = searchFrom; p < limit; ++p) {
      p = FindStartCodePrefix(data, p, limit);
      if (p >= limit) {
        break;
      }
      TakeStartCode(data, p, fill, static_cast<std::uint64_t>(base), patch, report);
    }
    if (InterruptRequested()) {
      report.interrupted = true;
      break;
    }
    if (StopEarly(report, options)) {
      break;
    }
    if (!atEnd) {
      const std::size_t keepFrom = limit - 2;
      std::memmove(data, data + keepFrom, kCarry);  // exactly kCarry bytes: fill - keepFrom
      base += static_cast<std::int64_t>(keepFrom);
      fill = kCarry;
      searchFrom = 2;  // the old limit: the lookahead bytes are yet to be searched
    }
  }
  return report;
}

}  // namespace stavrin::cli
