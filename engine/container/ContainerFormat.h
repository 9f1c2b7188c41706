#pragma once
// What a file holds, judged by its first bytes rather than its name: a bare video elementary
// stream, a program stream (pack headers), or a transport stream of 188-byte packets, or of
// 192-byte packets whose first 4 bytes are a time stamp (.m2ts). Files of the other common
// kinds are recognised too, so that none is edited as if it were a bare stream.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "PesHeader.h"
#include "format/Codec.h"

namespace stavrin {

enum class ContainerFormat : std::uint8_t {
  kElementary,
  kProgramStream,
  kTransportStream,          // 188-byte packets
  kPrefixedTransportStream,  // 192-byte packets: a 4-byte prefix, then a 188-byte packet
  kMxf,                      // MXF: KLV items, after a run-in of less than 64 KiB
  kMp4,                      // ISO base media: boxes, an ftyp brand other than QuickTime's
  kQuickTime,                // QuickTime: atoms, the brand 'qt  ' or no ftyp at all
  kMatroska,                 // Matroska and WebM: EBML elements
};

// Every kind stavrin reads, in the order texts name them.
inline constexpr std::array<ContainerFormat, 8> kReadFormats = {
    ContainerFormat::kElementary,     ContainerFormat::kProgramStream,
    ContainerFormat::kTransportStream, ContainerFormat::kPrefixedTransportStream,
    ContainerFormat::kMxf,            ContainerFormat::kMp4,
    ContainerFormat::kQuickTime,      ContainerFormat::kMatroska,
};

// How a stream's key is written: "0x1011", "0xE0"; or "2", as a track number goes.
enum class KeyNotation : std::uint8_t { kHex, kDecimal };

// The words texts use for a kind, and for its streams; one set per kind, in one table.
struct ContainerWords {
  ContainerFormat format;
  const char* name;      // in reports: "transport stream (188-byte packets)", "MXF"
  const char* listWord;  // in a list of kinds: "transport stream", "M2TS"
  const char* article;   // before the name: "a program stream", "an MXF"
  // What a stream's key is called, how its number is written, and its name in JSON:
  // "PID 0x1011", "stream id 0xE0", "track 2".
  const char* keyName;
  KeyNotation keyNotation;
  const char* keyJson;
  const char* unit;  // what a stream is counted in: "packet", "element", "sample", "block"
  // What a lost sync is told in: a program stream finds its next pack, a transport stream its
  // next run of packets (the other kinds are read by their lengths and never lose it).
  const char* syncUnit;
  // A stream of a codec stavrin does not read, where a kind tells its streams by their codecs;
  // null where it tells them by codes of its own (a stream_type, a stream id).
  const char* otherCodec;
};

const ContainerWords& WordsOf(ContainerFormat format);

// The kind in a word or two, as a list of them names it: "elementary stream", "M2TS", "MXF".
const char* ContainerKindWord(ContainerFormat format);

constexpr bool IsIsoMedia(ContainerFormat format) {
  return format == ContainerFormat::kMp4 || format == ContainerFormat::kQuickTime;
}

constexpr bool IsTransportStream(ContainerFormat format) {
  return format == ContainerFormat::kTransportStream ||
         format == ContainerFormat::kPrefixedTransportStream;
}

// Kinds of file stavrin does not read as elementary streams (MXF, MP4 and Matroska are read as
// containers, and keep their places here for the handlings that take elementary streams only).
// Edited as a bare stream, such a file would have every 00 00 01 B5 look-alike in its other
// tracks (quiet PCM audio is full of them) rewritten too.
enum class ForeignFormat : std::uint8_t {
  kNone,
  kMxf,
  kIsoMedia,  // MP4, QuickTime, 3GP ...
  kMatroska,  // also WebM
  kAvi,
  kWav,
  kRiff,  // a RIFF form other than AVI and WAV
  kAsf,
  kOgg,
  kFlv,
};

// How a front end lets the engine treat containers.
enum class ContainerHandling : std::uint8_t {
  kElementaryOnly,  // every file is an elementary stream; a pack start code refuses it
  // As kElementaryOnly, but a file recognised by its first bytes as a transport stream or as a
  // ForeignFormat is refused before anything is written: editing it as a bare stream would
  // change bytes of its other streams.
  kElementaryChecked,
  kAuto,             // judged by content
  kProgramStream,    // the file must be one; else refused
  kTransportStream,  // as kProgramStream; also a head that could be a bare stream too
  kMxf,              // as kTransportStream
};

struct FormatGuess {
  ContainerFormat format = ContainerFormat::kElementary;
  std::string refusal;  // not empty: the file looks like a container but cannot be patched as one
  ForeignFormat foreign = ForeignFormat::kNone;  // a kind stavrin does not read, recognised
  // A transport stream: the bytes before its first packet (a file cut, or a recording begun,
  // in the middle of a packet), which its demultiplexer passes over.
  std::uint64_t firstPacket = 0;
  // Refused because it reads as an elementary stream and as this container too: a --format
  // that names either decides.
  std::optional<ContainerFormat> ambiguous = std::nullopt;
  // A bare stream: the codec its first start codes say (BareStreamCodec).
  Codec bareCodec = Codec::kMpeg2Video;
  // A program stream: the codec of each video stream id (ProgramStreamVideoCodecs).
  VideoIdCodecs programStreamCodecs = kMpegVideoIds;
};

// Judges the first bytes of a file (a few KiB are plenty; fewer when the file is shorter).
FormatGuess DetectFormat(std::span<const std::uint8_t> head);

// What `handling` makes of a file whose first bytes are `head`.
FormatGuess ChooseFormat(ContainerHandling handling, std::span<const std::uint8_t> head);

// "MPEG program stream", "MPEG transport stream" ...
const char* ContainerFormatName(ContainerFormat format);

// Packets in a row, each starting with 0x47 at the packet spacing, that make a head a transport
// stream, and that find the packets again after sync is lost.
inline constexpr std::size_t kSyncRunPackets = 4;

// A head whose first bytes are not in sync is searched this many packets deep for the first
// sync run, as a demultiplexer finds its packets in a file cut anywhere.
inline constexpr std::size_t kSyncSearchPackets = 8;

// Where the packets of a transport stream lie in a head.
struct TransportSync {
  std::uint32_t packetBytes = 0;  // 188, 192 (each after a 4-byte prefix), or 0: none found
  std::uint64_t firstPacket = 0;  // the bytes before the first (its prefix, for 192)
  // Sync holds at every whole packet of the head from there, not at a first run alone.
  bool throughout = false;
};

// The packets of a head by that sync run: from its first byte (for a head shorter than a run,
// at every whole packet), else from the first offset within kSyncSearchPackets packets where a
// whole run holds; 188-byte packets before 192-byte ones at the same offset.
TransportSync FindTransportSync(std::span<const std::uint8_t> head);

// FindTransportSync()'s packet size. DetectFormat() takes a transport stream by it; a front end
// that reads the file as a bare stream all the same says what it looks like by it.
std::uint32_t TransportPacketSize(std::span<const std::uint8_t> head);

// Judges the first bytes of a file for the kinds stavrin does not read. A head that starts as
// a video stream does (zero bytes, then 00 00 01 B3) is never taken for one of them.
ForeignFormat RecogniseForeign(std::span<const std::uint8_t> head);

// "MXF", "MP4/QuickTime" ...; and with its article, "an MXF file", "a Matroska file" ...
const char* ForeignFormatName(ForeignFormat format);
const char* ForeignFileName(ForeignFormat format);

// An MXF file may have a run-in of up to 64 KiB before its first partition pack key.
inline constexpr std::size_t kMxfRunInBytes = 65536;

// The bytes DetectFormat() wants to see: the longest MXF run-in and the key after it.
inline constexpr std::size_t kFormatHeadBytes = kMxfRunInBytes + 16;

}  // namespace stavrin
