// Fuzzes the MP4/QuickTime demultiplexer: the first byte of an input chooses the piece size,
// whether one track is chosen and whether the file can be read at any offset (moov read first),
// the second the value the copies are rewritten to; the rest is the file.
// Fed byte by byte and in pieces, it must hand on the same runs, copies and refusal; every run
// must lie in the piece fed at its own offset, and every rewrite must name the bytes as they
// are. Any difference aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/Demux.h"
#include "container/MakeDemux.h"

namespace {

using namespace stavrin;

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
               std::to_string(copy.indication) + " " + copy.place;
    }
    text_ += "\n";
    std::vector<std::optional<std::uint8_t>> values;
    for (const IndicationCopy& copy : group.Copies()) {
      values.emplace_back(copy.holds == CopyHolds::kProfile ? rewriteTo_ & 0xF0 : rewriteTo_);
    }
    const CopyRewrite rewrite = group.Rewrite(values);
    for (const ByteEdit& edit : rewrite.bytes) {
      if (edit.offset >= file_.size() || file_[edit.offset] != edit.old) {
        Fail("a rewrite of a byte that is not what it says");
      }
    }
  }
  std::string Text() {
    Flush();
    return text_;
  }

 private:
  static void Fail(const char* what) {
    std::fprintf(stderr, "MP4 demultiplexer: %s\n", what);
    std::abort();
  }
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

std::string Demultiplex(std::vector<std::uint8_t>& file, std::size_t piece,
                        std::optional<StreamKey> only, bool seekable, std::uint8_t rewriteTo) {
  PositionedRead read;
  if (seekable) {
    read = [&file](std::uint64_t at, void* buffer, std::size_t size) {
      const std::size_t n = at < file.size() ? std::min(size, file.size() - at) : 0;
      if (n != 0) {
        std::memcpy(buffer, file.data() + at, n);
      }
      return static_cast<std::int64_t>(n);
    };
  }
  const std::unique_ptr<Demux> demux = MakeDemux(ContainerFormat::kMp4, only, read);
  Recorder sink(file, rewriteTo);
  bool parsed = true;
  for (std::size_t at = 0; at < file.size() && parsed; at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    parsed = demux->Feed(std::span<std::uint8_t>(file.data() + at, n), at, sink);
  }
  if (parsed) {
    demux->End();
  }
  const ContainerSummary& s = demux->summary();
  std::string text = sink.Text();
  for (const auto& [key, stream] : s.streams) {
    text += "stream " + std::to_string(key) + " " + std::to_string(stream.packets) +
            (stream.selected ? " selected" : "") + (stream.elsewhere ? " elsewhere\n" : "\n");
  }
  if (s.cutShort) {
    text += "cut " + std::to_string(s.cutShort->at) + " " + std::to_string(s.cutShort->videoBytes) +
            " " + std::to_string(s.cutShort->videoBytesInAll) +
            (s.cutShort->inFragment ? " in a fragment\n" : "\n");
  }
  text += "failure " + s.failure.value_or("none") + " " + std::to_string(s.failureOffset);
  return text;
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
  if ((options & 0x08) != 0)
    only = static_cast<StreamKey>((options >> 4) & 7);
  const bool seekable = (options & 0x80) == 0;
  const std::string byteWise = Demultiplex(file, 1, only, seekable, rewriteTo);
  if (Demultiplex(file, piece, only, seekable, rewriteTo) != byteWise) {
    std::fprintf(stderr, "MP4 demultiplexer: pieces of %zu differ from byte by byte\n", piece);
    std::abort();
  }
  return 0;
}
