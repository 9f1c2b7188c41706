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
// Bytes a start code needs after its 0x01: the value and the bytes of its sighting.
constexpr std::size_t kLookahead = 1 + kSightingBytes;
// Bytes carried from one block to the next: the lookahead and two before it for the search.
constexpr std::size_t kCarry = kLookahead + 2;

constexpr std::size_t kReadAlignment = 64;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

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

// The patch's detector, run alongside the plain search, until the engine's own data path feeds
// the survey. The detector takes two or more zeros then 0x01 as a start code, but never feeds it
// the bytes it consumes at a start code (the value, and after 0xB5 the one or two bytes it
// examines): a prefix found by the plain search is one the detector sees exactly when both its
// zeros lie at or after the detector's restart point. The tests compare the extensions it
// reports with what a patch actually rewrites.
struct PatchModel {
  std::uint64_t restart = 0;  // file offset from which the detector is fed again
  bool refused = false;       // a pack start code: a patch stops there and rewrites no more
};

Sighting MakeSighting(Sighting::Kind kind, std::uint8_t value, std::uint64_t offset,
                      const std::uint8_t* bytes, std::size_t available) {
  Sighting sighting;
  sighting.kind = kind;
  sighting.value = value;
  sighting.offset = offset;
  sighting.available = static_cast<std::uint8_t>(std::min(available, kSightingBytes));
  std::memcpy(sighting.bytes.data(), bytes, sighting.available);
  return sighting;
}

// Looks at one start code prefix whose 0x01 stands at buffer[p], file offset base + p; `end`
// bounds what may be read. Tells the survey what the patch's detector would see there.
void TakeStartCode(const std::uint8_t* buffer, std::size_t p, std::size_t end, std::uint64_t base,
                   PatchModel& patch, StreamSurvey& survey) {
  const std::uint64_t offset = base + p;
  if (p + 1 >= end || offset - 2 < patch.restart) {
    return;  // the file ends before the value, or the detector does not see this prefix
  }
  const std::uint8_t value = buffer[p + 1];
  const std::uint8_t* payload = buffer + p + 2;
  const std::size_t available = end - (p + 2);
  survey.Take(MakeSighting(Sighting::Kind::kStartCode, value, offset + 1, payload, available));

  patch.restart = offset + 2;
  if (value == kExtensionStartCode && available >= 1) {
    patch.restart = offset + 3;
    if ((payload[0] >> 4) == kSequenceExtensionId) {
      patch.restart = offset + 4;
      if (!patch.refused) {
        survey.Take(MakeSighting(Sighting::Kind::kSequenceExtension, value, offset + 2, payload,
                                 available));
      }
    }
  }
  if (value == kPackStartCode) {
    patch.refused = true;
  }
}

bool StopEarly(const StreamReport& report, const ScanOptions& options) {
  return options.headersOnly &&
         (!report.survey.formats().empty() || report.size >= options.probeLimit);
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
        TakeStartCode(data, p, end, mapFrom, patch, report.survey);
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
      TakeStartCode(data, p, fill, static_cast<std::uint64_t>(base), patch, report.survey);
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
