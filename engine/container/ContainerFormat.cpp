#include "ContainerFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace stavrin {

namespace {

constexpr std::uint8_t kSyncByte = 0x47;

// 0x47 at the start of the first few packets of the head (past `prefix` bytes), or of every
// whole packet of a shorter head. Only the run at the start counts: once a head looks like
// packets, a later loss of sync is the demultiplexer's to find again and report, never a reason
// to take the file for video.
bool PacketsRepeat(std::span<const std::uint8_t> head, std::size_t packet, std::size_t prefix) {
  const std::size_t whole = std::min(head.size() / packet, kSyncRunPackets);
  if (whole == 0) {
    return false;
  }
  for (std::size_t i = 0; i < whole; ++i) {
    if (head[i * packet + prefix] != kSyncByte) {
      return false;
    }
  }
  return true;
}

bool StartsWithStartCode(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1;
}

bool HasAt(std::span<const std::uint8_t> head, std::size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() &&
         std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

std::uint64_t BigEndian(std::span<const std::uint8_t> head, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | head[at + i];
  }
  return value;
}

// Zero bytes, then a start code prefix: how every video stream begins.
bool StartsWithStartCodePrefix(std::span<const std::uint8_t> head) {
  std::size_t zeros = 0;
  while (zeros < head.size() && head[zeros] == 0) {
    ++zeros;
  }
  return zeros >= 2 && zeros < head.size() && head[zeros] == 0x01;
}

// A box (atom) of ISO base media or QuickTime at the start: a size that can be one (0: to the
// end of the file; 1: a 64-bit size follows; else at least its own 8 bytes) and a type that
// opens such files. styp, moof and sidx open the segments of fragmented MP4 (DASH, CMAF), which
// are files of their own. Lower-case letters at offset 4 of a sequence header would make its
// aspect ratio code 6 or 7, reserved in MPEG-2 video, so no such stream passes for one.
bool LooksLikeIsoMedia(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::string_view, 10> kOpeningBoxes = {
      "ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp", "moof", "sidx"};
  if (head.size() < 8 || std::none_of(kOpeningBoxes.begin(), kOpeningBoxes.end(),
                                      [&](std::string_view type) { return HasAt(head, 4, type); })) {
    return false;
  }
  const std::uint64_t size = BigEndian(head, 0, 4);
  if (size == 1) {
    return head.size() >= 16 && BigEndian(head, 8, 8) >= 16;
  }
  return size == 0 || size >= 8;
}

// An MXF file opens with a partition pack (06 0E 2B 34 02 05 01 01 0D 01 02 01 01, then the
// kind: 02 header, 03 body, 04 footer; its status 01-04; 00), after a run-in of less than
// 64 KiB that holds no such key. Where the first such key lies, if anywhere there.
std::optional<std::size_t> MxfPartitionAt(std::span<const std::uint8_t> head) {
  static constexpr std::string_view kPartitionKey(
      "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01", 13);
  const auto isKeyAt = [&](std::size_t at) {
    return HasAt(head, at, kPartitionKey) && head.size() >= at + 16 && head[at + 13] >= 0x02 &&
           head[at + 13] <= 0x04 && head[at + 14] >= 0x01 && head[at + 14] <= 0x04 &&
           head[at + 15] == 0x00;
  };
  const std::uint8_t* at = head.data();
  const std::uint8_t* const end = head.data() + std::min(head.size(), kMxfRunInBytes);
  while (at != nullptr && at < end &&
         (at = static_cast<const std::uint8_t*>(
              std::memchr(at, 0x06, static_cast<std::size_t>(end - at)))) != nullptr) {
    if (isKeyAt(static_cast<std::size_t>(at - head.data()))) {
      return static_cast<std::size_t>(at - head.data());
    }
    ++at;
  }
  return std::nullopt;
}

// A run-in that starts as a video stream does is no run-in for RecogniseForeign(): DetectFormat()
// refuses such a head as either.
bool IsMxf(std::span<const std::uint8_t> head) {
  const std::optional<std::size_t> key = MxfPartitionAt(head);
  return key && (*key == 0 || !StartsWithStartCodePrefix(head));
}

// 0x47 at `count` packets in a row from `at` (past `prefix` bytes), all within the head.
bool SyncRunAt(std::span<const std::uint8_t> head, std::size_t at, std::size_t packet,
               std::size_t prefix, std::size_t count) {
  if (count == 0 || head.size() < at + prefix + (count - 1) * packet + 1) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (head[at + i * packet + prefix] != kSyncByte) {
      return false;
    }
  }
  return true;
}

// Sync at every whole packet of the head from `at`.
bool SyncThroughout(std::span<const std::uint8_t> head, std::size_t at, std::size_t packet,
                    std::size_t prefix) {
  return SyncRunAt(head, at, packet, prefix, (head.size() - at) / packet);
}

}  // namespace

ForeignFormat RecogniseForeign(std::span<const std::uint8_t> head) {
  using std::string_view_literals::operator""sv;
  if (HasAt(head, 0, "\x1A\x45\xDF\xA3"sv)) {
    return ForeignFormat::kMatroska;
  }
  if (HasAt(head, 0, "RIFF"sv) || HasAt(head, 0, "RF64"sv) || HasAt(head, 0, "BW64"sv)) {
    if (HasAt(head, 8, "AVI "sv)) {
      return ForeignFormat::kAvi;
    }
    if (HasAt(head, 8, "WAVE"sv)) {
      return ForeignFormat::kWav;
    }
    return head.size() >= 12 ? ForeignFormat::kRiff : ForeignFormat::kNone;
  }
  if (HasAt(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv)) {
    return ForeignFormat::kAsf;
  }
  if (HasAt(head, 0, "OggS\x00"sv)) {
    return ForeignFormat::kOgg;
  }
  if (HasAt(head, 0, "FLV\x01"sv)) {
    return ForeignFormat::kFlv;
  }
  if (LooksLikeIsoMedia(head)) {
    return ForeignFormat::kIsoMedia;
  }
  if (IsMxf(head)) {
    return ForeignFormat::kMxf;
  }
  return ForeignFormat::kNone;
}

namespace {

// Each kind's name and, with its article, what a file of it is; in the order of ForeignFormat.
struct ForeignNames {
  const char* name;
  const char* file;
};
constexpr std::array<ForeignNames, 10> kForeignNames = {{
    {"none", "an elementary stream"},
    {"MXF", "an MXF file"},
    {"MP4/QuickTime", "an MP4/QuickTime file"},
    {"Matroska", "a Matroska file"},
    {"AVI", "an AVI file"},
    {"WAV", "a WAV file"},
    {"RIFF", "a RIFF file"},
    {"ASF", "an ASF file"},
    {"Ogg", "an Ogg file"},
    {"FLV", "an FLV file"},
}};
static_assert(kForeignNames.size() == static_cast<std::size_t>(ForeignFormat::kFlv) + 1);

}  // namespace

const char* ForeignFormatName(ForeignFormat format) {
  return kForeignNames.at(static_cast<std::size_t>(format)).name;
}

const char* ForeignFileName(ForeignFormat format) {
  return kForeignNames.at(static_cast<std::size_t>(format)).file;
}

TransportSync FindTransportSync(std::span<const std::uint8_t> head) {
  struct Kind {
    std::uint32_t packet;
    std::size_t prefix;
  };
  static constexpr Kind kKinds[] = {{188, 0}, {192, 4}};
  for (const Kind& kind : kKinds) {
    if (PacketsRepeat(head, kind.packet, kind.prefix)) {
      return {kind.packet, 0, SyncThroughout(head, 0, kind.packet, kind.prefix)};
    }
  }
  // Off sync from the first byte: a whole run is wanted, wherever it starts.
  for (std::size_t at = 1; at < kSyncSearchPackets * 192; ++at) {
    for (const Kind& kind : kKinds) {
      if (at < kSyncSearchPackets * kind.packet &&
          SyncRunAt(head, at, kind.packet, kind.prefix, kSyncRunPackets)) {
        return {kind.packet, at, SyncThroughout(head, at, kind.packet, kind.prefix)};
      }
    }
  }
  return {};
}

std::uint32_t TransportPacketSize(std::span<const std::uint8_t> head) {
  return FindTransportSync(head).packetBytes;
}

FormatGuess DetectFormat(std::span<const std::uint8_t> head) {
  // Start code values from 0xB9 on belong to the system layer, never to a video stream.
  if (StartsWithStartCode(head) && head[3] >= 0xB9) {
    if (head[3] == 0xBA && head.size() >= 5) {
      const bool mpeg2 = (head[4] >> 6) == 0x1;
      const bool mpeg1 = (head[4] >> 4) == 0x2;
      if (!mpeg1 && !mpeg2) {
        return {ContainerFormat::kElementary,
                "it starts with a pack start code, but no MPEG-1 or MPEG-2 pack header follows"};
      }
    }
    return {ContainerFormat::kProgramStream, {}};
  }
  const TransportSync sync = FindTransportSync(head);
  const auto transport = [&sync] {
    return sync.packetBytes == 188 ? ContainerFormat::kTransportStream
                                   : ContainerFormat::kPrefixedTransportStream;
  };
  if (sync.packetBytes != 0 && sync.firstPacket == 0) {
    return {transport(), {}};
  }
  const ForeignFormat foreign = RecogniseForeign(head);
  if (foreign == ForeignFormat::kMxf) {
    return {ContainerFormat::kMxf, {}};
  }
  if (foreign == ForeignFormat::kIsoMedia) {
    // QuickTime by its brand, or by opening as it did before ftyp; a segment of fragmented MP4
    // is MP4.
    const bool segment = HasAt(head, 4, "styp") || HasAt(head, 4, "moof") || HasAt(head, 4, "sidx");
    const bool quickTime = HasAt(head, 4, "ftyp") ? HasAt(head, 8, "qt  ") : !segment;
    return {quickTime ? ContainerFormat::kQuickTime : ContainerFormat::kMp4, {}};
  }
  if (foreign == ForeignFormat::kMatroska) {
    return {ContainerFormat::kMatroska, {}};
  }
  if (foreign != ForeignFormat::kNone) {
    return {ContainerFormat::kElementary,
            std::string("it is ") + ForeignFileName(foreign) +
                ", which stavrin does not read (--format es would edit it as a bare stream and "
                "may change bytes of its other tracks)",
            foreign};
  }
  // A head that starts as a video stream does, yet has a partition pack in what would be an MXF
  // run-in: edited as a bare stream, an MXF file's audio would be; read as MXF, a stream would
  // not be patched at all. Neither is guessed.
  if (StartsWithStartCodePrefix(head) && MxfPartitionAt(head)) {
    FormatGuess guess{ContainerFormat::kElementary,
                      "it could be an elementary stream, or an MXF file whose run-in starts with "
                      "00 00 01: say --format es or --format mxf"};
    guess.ambiguous = ContainerFormat::kMxf;
    return guess;
  }
  // Packets from some offset past the first byte: a transport stream cut, or recorded from, the
  // middle of a packet, read from its first whole packet. A head that starts as a video stream
  // does (00 00 01) is such a stream cut at a start code only if every packet of the head keeps
  // sync: an elementary stream may hold a run of 0x47 bytes 188 apart by chance, not hundreds.
  // A run that then loses sync in such a head is refused as either.
  if (sync.packetBytes != 0) {
    FormatGuess guess{transport(), {}};
    guess.firstPacket = sync.firstPacket;
    if (StartsWithStartCodePrefix(head) && !sync.throughout) {
      guess.format = ContainerFormat::kElementary;
      guess.refusal = "it could be an elementary stream, or a transport stream whose first " +
                      std::to_string(sync.packetBytes) + "-byte packet starts at offset " +
                      std::to_string(sync.firstPacket) + ": say --format es or --format ts";
      guess.ambiguous = transport();
    }
    return guess;
  }
  if (PacketsRepeat(head, 204, 0) || PacketsRepeat(head, 208, 0)) {
    return {ContainerFormat::kElementary,
            "it is a transport stream of 204- or 208-byte packets, whose parity bytes a patch "
            "would make wrong"};
  }
  if (!head.empty() && head[0] == kSyncByte) {
    return {ContainerFormat::kElementary,
            "it starts like a transport stream (0x47), but its packets do not follow every 188 "
            "or 192 bytes"};
  }
  return {ContainerFormat::kElementary, {}};
}

namespace {

// An ambiguous guess taken as the container it might be, as a --format named it.
FormatGuess Resolved(FormatGuess guess) {
  guess.format = *guess.ambiguous;
  guess.ambiguous.reset();
  guess.refusal.clear();
  return guess;
}

}  // namespace

FormatGuess ChooseFormat(ContainerHandling handling, std::span<const std::uint8_t> head) {
  FormatGuess guess;
  switch (handling) {
    case ContainerHandling::kElementaryOnly:
      guess.foreign = RecogniseForeign(head);
      return guess;
    case ContainerHandling::kElementaryChecked: {
      // A program stream is left to its first pack start code, as kElementaryOnly does.
      guess = DetectFormat(head);
      // A head that might be a container is refused as that container.
      const ContainerFormat format = guess.ambiguous.value_or(guess.format);
      if (format == ContainerFormat::kMxf) {
        guess.foreign = ForeignFormat::kMxf;
      } else if (IsIsoMedia(format)) {
        guess.foreign = ForeignFormat::kIsoMedia;
      } else if (format == ContainerFormat::kMatroska) {
        guess.foreign = ForeignFormat::kMatroska;
      }
      if (guess.foreign != ForeignFormat::kNone) {
        guess.refusal = std::string("it is ") + ForeignFileName(guess.foreign);
      } else if (IsTransportStream(format)) {
        guess.refusal = "it is a transport stream";
      } else {
        guess.refusal.clear();
      }
      guess.format = ContainerFormat::kElementary;
      return guess;
    }
    case ContainerHandling::kAuto:
      return DetectFormat(head);
    case ContainerHandling::kProgramStream:
      guess = DetectFormat(head);
      if (guess.refusal.empty() && guess.format != ContainerFormat::kProgramStream) {
        guess.refusal = "it is no program stream: it does not start with a pack header";
      }
      return guess;
    case ContainerHandling::kTransportStream:
      guess = DetectFormat(head);
      if (guess.ambiguous && IsTransportStream(*guess.ambiguous)) {
        return Resolved(guess);
      }
      if (guess.refusal.empty() && !IsTransportStream(guess.format)) {
        guess.refusal = "it is no transport stream: no 188- or 192-byte packets start with 0x47";
      }
      return guess;
    case ContainerHandling::kMxf:
      guess = DetectFormat(head);
      if (guess.ambiguous == ContainerFormat::kMxf) {
        return Resolved(guess);
      }
      if (guess.refusal.empty() && guess.format != ContainerFormat::kMxf) {
        guess.refusal = "it is no MXF file: no partition pack in its first 64 KiB";
      }
      return guess;
  }
  return guess;
}

namespace {

// Each kind's words, in the order of ContainerFormat: its name, list word and article; what its
// stream keys are called, how they are written and their name in JSON; its stream unit and sync
// unit; what it calls a stream of another codec.
constexpr std::array<ContainerWords, 8> kWords = {{
    {ContainerFormat::kElementary, "elementary stream", "elementary stream", "an", "stream id",
     KeyNotation::kHex, "streamId", "packet", "packet", nullptr},
    {ContainerFormat::kProgramStream, "program stream", "program stream (VOB, MPG)", "a",
     "stream id", KeyNotation::kHex, "streamId", "packet", "pack", nullptr},
    {ContainerFormat::kTransportStream, "transport stream (188-byte packets)", "transport stream",
     "a", "PID", KeyNotation::kHex, "pid", "packet", "packet", nullptr},
    {ContainerFormat::kPrefixedTransportStream, "transport stream (192-byte packets, M2TS)", "M2TS",
     "a", "PID", KeyNotation::kHex, "pid", "packet", "packet", nullptr},
    // A track of an MXF file is its body SID and element number, written as one code.
    {ContainerFormat::kMxf, "MXF", "MXF", "an", "track", KeyNotation::kHex, "streamId", "element",
     "packet", "MPEG picture elements of another coding"},
    // MP4, QuickTime and Matroska tracks go by their numbers: a track_ID, a TrackNumber.
    {ContainerFormat::kMp4, "MP4", "MP4", "an", "track", KeyNotation::kDecimal, "streamId",
     "sample", "packet", "another kind of track"},
    {ContainerFormat::kQuickTime, "QuickTime", "QuickTime", "a", "track", KeyNotation::kDecimal,
     "streamId", "sample", "packet", "another kind of track"},
    {ContainerFormat::kMatroska, "Matroska", "Matroska (WebM)", "a", "track", KeyNotation::kDecimal,
     "streamId", "block", "packet", "another codec"},
}};

// Every kind has its row, in its place, with every word that every kind has.
constexpr bool WordsComplete() {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    const ContainerWords& w = kWords[i];
    if (static_cast<std::size_t>(w.format) != i || !w.name || !w.listWord || !w.article ||
        !w.keyName || !w.keyJson || !w.unit || !w.syncUnit) {
      return false;
    }
  }
  return kWords.size() == static_cast<std::size_t>(ContainerFormat::kMatroska) + 1;
}
static_assert(WordsComplete());

}  // namespace

const ContainerWords& WordsOf(ContainerFormat format) {
  return kWords.at(static_cast<std::size_t>(format));
}

const char* ContainerKindWord(ContainerFormat format) {
  return WordsOf(format).listWord;
}

const char* ContainerFormatName(ContainerFormat format) {
  return WordsOf(format).name;
}

}  // namespace stavrin
