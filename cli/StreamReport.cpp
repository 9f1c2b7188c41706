#include "StreamReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ExtensionScanner.h"
#include "PatchSettings.h"
#include "Platform.h"
#include "StartCodeSearch.h"

namespace stavrin::cli {
namespace {

constexpr std::size_t kBlockBytes = 1u << 20;
// Bytes a start code needs after its 0x01: the value and the 8 bytes of a sequence header.
constexpr std::size_t kLookahead = 12;
// Bytes carried from one block to the next: the lookahead and two before it for the search.
constexpr std::size_t kCarry = kLookahead + 2;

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

// Feeds the patch's detector and counts what a patch would rewrite.
class PatchCounter {
 public:
  PatchCounter() : scanner_(PatchCodes{&kProfile, &kLevel}) {}

  void Feed(const std::uint8_t* block, std::size_t size, std::uint64_t base, StreamReport& report) {
    std::size_t pos = 0;
    while (!refused_ && pos < size) {
      std::size_t count = 0;
      const std::size_t next = scanner_.Scan(block, size, pos, base, actions_, kCapacity, count);
      for (std::size_t i = 0; i < count; ++i) {
        Take(actions_[i], block, base, report);
      }
      if (next == pos && count == 0) {
        break;  // no progress: never loop
      }
      pos = next;
    }
  }

  void Finish(StreamReport& report) const { report.truncatedExtension = awaitingLevelByte_; }

 private:
  void Take(const ScanAction& action, const std::uint8_t* block, std::uint64_t base,
            StreamReport& report) {
    if (action.kind == ScanAction::kRefuse) {
      refused_ = true;
      return;
    }
    // The replaced byte was consumed in this very block, so its original value is at hand.
    const std::uint8_t original = block[action.offset - base];
    if (!awaitingLevelByte_) {
      ++report.sequenceExtensions;
      profileByte_ = original;
      awaitingLevelByte_ = true;
    } else {
      const auto indication =
          static_cast<std::uint8_t>(((profileByte_ & 0x0F) << 4) | (original >> 4));
      ++report.profileAndLevelCounts[indication];
      awaitingLevelByte_ = false;
    }
  }

  static constexpr std::size_t kCapacity = 256;
  static inline const std::atomic<std::int32_t> kProfile{kProfileMain};
  static inline const std::atomic<std::int32_t> kLevel{kLevelMain};
  ExtensionScanner scanner_;
  ScanAction actions_[kCapacity]{};
  bool refused_ = false;
  bool awaitingLevelByte_ = false;
  std::uint8_t profileByte_ = 0;
};

// Looks at one start code whose 0x01 stands at buffer[p]; `end` bounds what may be read.
void TakeStartCode(const std::uint8_t* buffer, std::size_t p, std::size_t end, std::uint64_t base,
                   StreamReport& report) {
  if (p + 1 >= end) {
    return;  // the file ends before the start code value
  }
  ++report.startCodes;
  const std::uint8_t value = buffer[p + 1];
  const std::uint8_t* payload = buffer + p + 2;
  const std::size_t available = end - (p + 2);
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
      report.firstPackOffset = base + p - 2;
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

std::optional<StreamReport> ScanStream(const std::string& path, const ScanOptions& options,
                                       std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "Could not open the input file " + path + "!";
    return std::nullopt;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // reads are large; no second copy

  StreamReport report;
  report.path = path;
  PatchCounter counter;
  std::vector<std::uint8_t> buffer(kCarry + kBlockBytes);
  std::uint8_t* data = buffer.data();
  std::size_t fill = 0;        // valid bytes in buffer
  std::uint64_t base = 0;      // file offset of buffer[0]
  std::size_t searchFrom = 2;  // the search reads two bytes before its start
  bool atEnd = false;
  while (!atEnd) {
    const std::size_t got = std::fread(data + fill, 1, kBlockBytes, file.get());
    if (got < kBlockBytes) {
      if (std::ferror(file.get())) {
        error = "Could not read the input file " + path + "!";
        return std::nullopt;
      }
      atEnd = true;
    }
    if (base == 0 && fill == 0) {
      report.transportPacketSize = TransportPacketSize(data, got);
    }
    counter.Feed(data + fill, got, base + fill, report);
    fill += got;
    report.size += got;

    // Start codes whose lookahead lies in the next block are left to the next round.
    const std::size_t limit = atEnd ? fill : fill - kLookahead;
    for (std::size_t p = searchFrom; p < limit; ++p) {
      p = FindStartCodePrefix(data, p, limit);
      if (p >= limit) {
        break;
      }
      TakeStartCode(data, p, fill, base, report);
    }
    if (InterruptRequested()) {
      report.interrupted = true;
      break;
    }
    if (options.headersOnly &&
        ((report.firstHeader && report.firstExtension) || report.size >= options.probeLimit)) {
      break;
    }
    if (!atEnd) {
      const std::size_t keepFrom = limit - 2;
      std::memmove(data, data + keepFrom, fill - keepFrom);
      base += keepFrom;
      fill -= keepFrom;
      searchFrom = 2;
    }
  }
  counter.Finish(report);
  return report;
}

}  // namespace stavrin::cli
