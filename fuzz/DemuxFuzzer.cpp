// Fuzzes one container's demultiplexer, the one STAVRIN_FUZZ_FORMAT names (kMxf, kMp4 or
// kMatroska; one target each). The first byte of an input chooses the piece size and whether one
// stream is chosen (MXF: a stream key from 0x100; MP4: a track; Matroska: a track number) and,
// for MP4 and Matroska, whether the file can be read at any offset (a regular file's can, a
// pipe's cannot; MP4 then has its moov read first); the second byte is the value the copies are
// rewritten to; the rest is the file.
// Fed byte by byte and in pieces, it must hand on the same runs, copies and refusal; every run
// must lie in the piece fed at its own offset, every shared run must be the file's bytes, every
// CRC-32 element must cover a range after it, and every rewrite must name the bytes as they are.
// Any difference aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DemuxRecorder.h"
#include "container/Demux.h"
#include "container/MakeDemux.h"
#include "format/mpeg2/CopyValue.h"

#ifndef STAVRIN_FUZZ_FORMAT
#error "STAVRIN_FUZZ_FORMAT names the container format: kMxf, kMp4 or kMatroska"
#endif

namespace {

using namespace stavrin;

constexpr ContainerFormat kFormat = ContainerFormat::STAVRIN_FUZZ_FORMAT;
static_assert(kFormat == ContainerFormat::kMxf || kFormat == ContainerFormat::kMp4 ||
              kFormat == ContainerFormat::kMatroska);
constexpr const char* kName = kFormat == ContainerFormat::kMxf   ? "MXF"
                              : kFormat == ContainerFormat::kMp4 ? "MP4"
                                                                 : "Matroska";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s demultiplexer: %s\n", kName, what);
  std::abort();
}

class Recorder final : public DemuxSink {
 public:
  Recorder(std::span<const std::uint8_t> file, std::uint8_t rewriteTo)
      : file_(file), rewriteTo_(rewriteTo) {}
  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override {
    if (bytes.empty() || offset + bytes.size() > file_.size() ||
        bytes.data() != file_.data() + offset) {
      Fail("a run outside the piece fed at its offset");
    }
    // Adjoining runs of a stream join, so that the record does not depend on the cut.
    if (lastStream_ == stream && lastEnd_ == offset) {
      lastEnd_ += bytes.size();
      return;
    }
    Flush();
    lastStream_ = stream;
    lastStart_ = offset;
    lastEnd_ = offset + bytes.size();
  }
  // Header stripping's bytes (Matroska): they must be the file's own, where they are said to lie.
  void Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
              std::uint64_t offset) override {
    if (offset + bytes.size() > file_.size() ||
        !std::equal(bytes.begin(), bytes.end(),
                    file_.begin() + static_cast<std::ptrdiff_t>(offset))) {
      Fail("shared bytes that are not the file's at their offset");
    }
    Flush();
    text_ += "shared " + std::to_string(stream) + " " + std::to_string(offset) + "\n";
  }
  void PacketStart(StreamKey stream, bool /*crcOfPrevious*/) override {
    Flush();
    text_ += "start " + std::to_string(stream) + "\n";
  }
  void Break(StreamKey stream) override {
    Flush();
    text_ += "break " + std::to_string(stream) + "\n";
  }
  void Copies(const CopyGroup& group) override {
    Flush();
    text_ += "copies " + group.Name() + " " + std::to_string(group.Offset());
    for (const IndicationCopy& copy : group.Copies()) {
      text_ += " " + std::to_string(copy.stream) + "@" + std::to_string(copy.offset) + "=" +
               std::to_string(ProfileAndLevelByte(copy.indication)) + " " + copy.place;
    }
    text_ += "\n";
    // A copy of the profile alone (MP4's objectTypeIndication) is given the profile's bits.
    std::vector<std::optional<Indication>> values;
    for (const IndicationCopy& copy : group.Copies()) {
      values.emplace_back(Mpeg2Indication(copy.holds == CopyHolds::kProfile
                                              ? static_cast<std::uint8_t>(rewriteTo_ & 0xF0)
                                              : rewriteTo_));
    }
    const CopyRewrite rewrite = group.Rewrite(values);
    for (const ByteEdit& edit : rewrite.bytes) {
      if (edit.offset >= file_.size() || file_[edit.offset] != edit.old) {
        Fail("a rewrite of a byte that is not what it says");
      }
    }
  }
  void Check(const CoveringCheck& check) override {
    Flush();
    // A CRC-32 element (Matroska): it lies before its range, and nothing changed leaves it as
    // it is.
    const auto [from, to] = check.Range();
    text_ += "copies " + check.Name() + " " + std::to_string(check.Offset()) + "\n" + "covers " +
             std::to_string(from) + "-" + std::to_string(to) + "\n";
    if (from > to || to > file_.size() || check.Offset() >= from || !check.Recompute({}).empty()) {
      Fail("a CRC-32 element that covers no range after it");
    }
  }
  std::string Text() {
    Flush();
    return text_;
  }

 private:
  void Flush() {
    if (lastEnd_ != 0) {
      text_ += "payload " + std::to_string(lastStream_) + " " + std::to_string(lastStart_) + "-" +
               std::to_string(lastEnd_) + "\n";
    }
    lastEnd_ = 0;
  }
  std::span<const std::uint8_t> file_;
  std::uint8_t rewriteTo_;
  StreamKey lastStream_ = 0;
  std::uint64_t lastStart_ = 0;
  std::uint64_t lastEnd_ = 0;
  std::string text_;
};

// What the summary says of the streams and of a file cut short, as each format fills it in.
std::string SummaryText(const ContainerSummary& s) {
  std::string text;
  for (const auto& [key, stream] : s.streams) {
    text += "stream " + std::to_string(key) + " " + std::to_string(stream.packets) +
            (stream.selected ? " selected" : "");
    if constexpr (kFormat == ContainerFormat::kMp4) {
      text += stream.elsewhere ? " elsewhere" : "";
    }
    text += "\n";
  }
  if (s.cutShort) {
    if constexpr (kFormat == ContainerFormat::kMp4) {
      text += "cut " + std::to_string(s.cutShort->at) + " " +
              std::to_string(s.cutShort->videoBytes) + " " +
              std::to_string(s.cutShort->videoBytesInAll) +
              (s.cutShort->inFragment ? " in a fragment\n" : "\n");
    } else if constexpr (kFormat == ContainerFormat::kMatroska) {
      text += "cut " + std::to_string(s.cutShort->at) + " " +
              std::to_string(s.cutShort->missingBytes) + " " +
              std::to_string(s.cutShort->videoCut.count) + "@" +
              std::to_string(s.cutShort->videoCut.first) + " " +
              std::to_string(s.cutShort->videoUnderLostCheck.count) + "@" +
              std::to_string(s.cutShort->videoUnderLostCheck.first) + "\n";
    }
  }
  text += "failure " + s.failure.value_or("none") + " " + std::to_string(s.failureOffset);
  return text;
}

std::string Demultiplex(std::vector<std::uint8_t>& file, std::size_t piece,
                        std::optional<StreamKey> only, bool seekable, std::uint8_t rewriteTo) {
  const std::unique_ptr<Demux> demux =
      MakeDemux(kFormat, only, seekable ? testing::PositionedReadOf(file) : PositionedRead{});
  Recorder sink(file, rewriteTo);
  bool parsed = true;
  for (std::size_t at = 0; at < file.size() && parsed; at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    parsed = demux->Feed(std::span<std::uint8_t>(file.data() + at, n), at, sink);
  }
  if (parsed) {
    demux->End();
  }
  return sink.Text() + SummaryText(demux->summary());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 20))
    return -1;
  static constexpr std::size_t kPieces[] = {2, 3, 16, 17, 25, 64, 4096, 1u << 20};
  const std::uint8_t options = data[0];
  const std::uint8_t rewriteTo = data[1];
  std::vector<std::uint8_t> file(data + 2, data + size);
  const std::size_t piece = kPieces[options & 7];
  std::optional<StreamKey> only;
  bool seekable = false;  // MXF reads nothing out of order
  if constexpr (kFormat == ContainerFormat::kMxf) {
    if ((options & 0x08) != 0)
      only = static_cast<StreamKey>(0x100 | (options >> 4));
  } else {
    if ((options & 0x08) != 0)
      only = static_cast<StreamKey>((options >> 4) & 7);
    // Bit 7 set: an MP4 file is read as from a pipe, a Matroska file as a regular file.
    seekable = kFormat == ContainerFormat::kMp4 ? (options & 0x80) == 0 : (options & 0x80) != 0;
  }
  const std::string byteWise = Demultiplex(file, 1, only, seekable, rewriteTo);
  if (Demultiplex(file, piece, only, seekable, rewriteTo) != byteWise) {
    std::fprintf(stderr, "%s demultiplexer: pieces of %zu differ from byte by byte\n", kName,
                 piece);
    std::abort();
  }
  return 0;
}
