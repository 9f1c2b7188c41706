#pragma once
// The demultiplexer: turns the bytes of a container, given in file order in pieces of any size,
// into runs of elementary-stream bytes of each video stream, each run with the file offset of
// its first byte. The runs point into the caller's pieces, so a patch changes them where they
// lie. Everything else in the file (audio, private streams, padding, headers, tables) is passed
// over without being looked at for start codes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ContainerFormat.h"
#include "CoveringCheck.h"
#include "IndicationCopy.h"
#include "format/Codec.h"
#include "format/StreamRates.h"

namespace stavrin {

// A stream id or PID as messages show it: 0xE0, 0x1011.
std::string StreamKeyText(StreamKey key);

class DemuxSink {
 public:
  // Bytes of `stream`'s elementary stream, the first at file offset `offset`, in stream order.
  virtual void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) = 0;
  // A PES packet of `stream` begins; `crcOfPrevious`: its header carries a CRC of the data of
  // the packet before.
  virtual void PacketStart(StreamKey stream, bool crcOfPrevious) = 0;
  // Bytes of `stream` are missing or unreadable here: nothing found across the gap is trusted.
  virtual void Break(StreamKey stream) = 0;
  // The container's copies of the indication in one group (a table section), found whole, the
  // group's last byte having just been fed. A group whose check is wrong is handed on too.
  virtual void Copies(const CopyGroup& group) = 0;
  // A check over bytes handed on before it, its range having just ended (CoveringCheck.h).
  // Nothing to a work that writes nothing.
  virtual void Check(const CoveringCheck& /*check*/) {}
  // Bytes of `stream` that lie elsewhere, shared by many places of the stream: the bytes that
  // Matroska's header stripping takes from the front of every frame, given from their one place
  // in the track header. Found to hold part of an extension, they refuse a patch. By default,
  // a payload of a copy of them.
  virtual void Shared(StreamKey stream, std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // An H.264 SPS of `stream` (header byte first, escaped) that the container keeps beside the
  // stream, in its configuration record: something to read, never to write. By default, nothing.
  virtual void ParameterSet(StreamKey /*stream*/, std::span<const std::uint8_t> /*nal*/) {}

 protected:
  DemuxSink() = default;
  DemuxSink(const DemuxSink&) = default;
  DemuxSink& operator=(const DemuxSink&) = default;
  ~DemuxSink() = default;
};

// Events of one kind that left bytes unsearched: how many, and the file offset of the first.
struct Unsearched {
  std::uint64_t count = 0;
  std::uint64_t first = 0;
  void Add(std::uint64_t offset, std::uint64_t n = 1) {
    if (count == 0) {
      first = offset;
    }
    count += n;
  }
};

// A file cut short that is read as far as it goes (an interrupted recording, a recording
// never finished): where it ends, the bytes the elements open there said would follow, and
// the video left unsearched.
struct FileCutShort {
  std::uint64_t at = 0;            // where the file ends
  std::uint64_t missingBytes = 0;  // Matroska: declared by the elements open at the end
  // MP4: the bytes of video samples the tables place beyond the end, and of all of them (0:
  // unknown, as in fragments); whether it ends inside a movie fragment.
  std::uint64_t videoBytes = 0;
  std::uint64_t videoBytesInAll = 0;
  bool inFragment = false;
  // Matroska: the blocks the cut runs through, and whole blocks under a check over bytes the
  // cut removed (a CRC-32 element that cannot be computed anew).
  Unsearched videoCut;
  Unsearched videoUnderLostCheck;
};

// What the demultiplexer learnt of the container.
struct ContainerSummary {
  struct Stream {
    StreamCoding coding;          // by the container's own code for the stream
    bool selected = false;        // one whose bytes go to the sink
    std::uint8_t streamType = 0;  // transport stream: the program table's stream_type
    std::uint64_t packets = 0;    // packets seen
    std::uint64_t scrambled = 0;  // packets left alone because they are scrambled
    std::uint64_t breaks = 0;     // continuity breaks and transport errors
    bool elsewhere = false;       // MP4: its samples are in another file; never read
    // What the index says of a video stream's rates: MP4's sample durations (and, for H.264,
    // sizes), Matroska's DefaultDuration.
    StreamRates rates;

    // A stream of a codec stavrin scans (selected or not).
    bool Scannable() const { return HasScanner(coding.codec); }
  };
  ContainerFormat format = ContainerFormat::kElementary;
  std::map<StreamKey, Stream> streams;
  std::uint64_t scrambledPackets = 0;
  std::uint64_t continuityBreaks = 0;  // transport: a continuity counter out of step
  std::uint64_t transportErrors = 0;   // transport: packets with the error bit set
  // Sync lost (a transport packet without its sync byte, a program stream header that does not
  // parse) and found again (at the next run of packets, at the next pack): how often, where
  // first, and the bytes passed over unread (to the end of the file when it was never found).
  std::uint64_t syncLosses = 0;
  std::uint64_t firstSyncLoss = 0;
  std::uint64_t unsyncedBytes = 0;
  // Transport: the bytes before the first packet, passed over unread (a file cut, or a
  // recording begun, in the middle of a packet).
  std::uint64_t leadingBytes = 0;
  // Packets of a selected video stream whose bytes went unsearched, by cause.
  Unsearched videoScrambled;
  Unsearched videoBreaks;  // continuity breaks
  Unsearched videoErrors;  // transport error bit
  // Transport: packets of a video PID that came before the program table naming it (they
  // cannot be known as video when they go by), table sections dropped for a wrong CRC, and
  // programs whose table never came whole (their video is never searched).
  Unsearched videoBeforeTable;
  Unsearched badTableSections;
  std::uint64_t programsWithoutTable = 0;
  // MXF: the operational pattern ("OP1a") and the essence containers its first partition
  // names ("frame-wrapped MPEG video").
  std::string operationalPattern;
  std::vector<std::string> essenceContainers;
  // MXF: the file ends inside a KLV item, after its header metadata (a recording cut short):
  // the item's file offset, the bytes of it missing (0 when the file ends inside its key or
  // length), and whether it is an element of a video stream read. What the file holds of such an
  // element is read as the rest of its stream.
  std::optional<std::uint64_t> cutItem;
  std::uint64_t cutItemMissing = 0;
  std::uint64_t cutItemLength = 0;
  bool cutVideo = false;
  // Matroska: the EBML header's DocType ("matroska", "webm").
  std::string docType;
  using CutShort = FileCutShort;
  std::optional<CutShort> cutShort;
  std::optional<std::string> failure;  // why the container could not be parsed
  std::uint64_t failureOffset = 0;
};

class Demux {
 public:
  virtual ~Demux() = default;
  // Takes the next bytes of the file, `bytes` starting at file offset `offset`. False once the
  // container does not parse (summary().failure says why); nothing more may be fed then.
  virtual bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) = 0;
  // The file has ended after the bytes fed. False when the container said more would follow
  // (summary().failure says why): a file cut short where that matters.
  virtual bool End() { return !summary_.failure; }
  const ContainerSummary& summary() const { return summary_; }
  // A pack start code in the video refuses the stream (a bare elementary stream); in a
  // container's video it means nothing.
  virtual bool RefusesPackStart() const { return false; }
  // Runs are whole pieces: a scan searches them itself rather than indexing the piece first.
  virtual bool LongRuns() const { return false; }
  // The file offset from which the bytes of a group of copies still being gathered (a table
  // section begun) may yet change; the largest offset when there is none. A copy written in
  // order holds back the bytes from there on.
  virtual std::uint64_t OpenFrom() const { return UINT64_MAX; }
  // How the stream the reader hands on as `stream` is coded, as the container names it.
  virtual StreamCoding CodingOf(StreamKey stream) const {
    const auto found = summary_.streams.find(stream);
    return found == summary_.streams.end() ? StreamCoding{} : found->second.coding;
  }

 protected:
  bool Fail(std::string why, std::uint64_t offset) {
    summary_.failure = std::move(why);
    summary_.failureOffset = offset;
    return false;
  }
  ContainerSummary summary_;
};

// Why the container could not be parsed, as a clause: "it does not parse as a program stream at
// offset 2048: ..." (summary.failure set).
std::string DemuxFailureText(const ContainerSummary& summary);

// Reads up to `size` bytes at file offset `offset` without moving the file's position: the
// count read (0 at the end), or -1 on failure.
using PositionedRead = std::function<std::int64_t(std::uint64_t offset, void* buffer, std::size_t size)>;

}  // namespace stavrin
