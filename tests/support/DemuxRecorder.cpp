/*
 * Runs a container file held in memory through the engine's demultiplexer and records what it
 * hands on. Demultiplex builds the demultiplexer, with a positioned reader over the same bytes
 * when seekable, and feeds the file in equal pieces, each with its offset. It calls End only if
 * every Feed succeeded. DemuxRecorder takes the callbacks: payload and shared runs are appended to
 * their stream's bytes, and each copy group is rewritten to the requested value. Groups and checks
 * are logged in the order they arrive, and two flags record whether runs matched the file's memory
 * and its content.
 */
#include "DemuxRecorder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "container/MakeDemux.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin::testing {

PositionedRead PositionedReadOf(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t at, void* buffer, std::size_t size) {
    // A read at or past the end returns zero bytes rather than failing, as a read at the end of a
    // file does.
    if (at >= bytes.size()) {
      return std::int64_t{0};
    }
    // Clamped to the bytes left: with 100 bytes, a read of 50 at offset 80 copies 20.
    const std::size_t n = std::min(size, static_cast<std::size_t>(bytes.size() - at));
    std::memcpy(buffer, bytes.data() + at, n);
    return static_cast<std::int64_t>(n);
  };
}

void DemuxRecorder::Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  // Compared by address, not content, so the run must be a view into the very buffer fed; a copy
  // of the same bytes clears the flag, and once false it stays false.
  out_.pointsIntoFile = out_.pointsIntoFile && offset <= file_.size() &&
                        bytes.data() == file_.data() + static_cast<std::size_t>(offset);
  std::vector<std::uint8_t>& video = out_.video[stream];
  video.insert(video.end(), bytes.begin(), bytes.end());
}

void DemuxRecorder::Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
                           std::uint64_t offset) {
  // Shared runs need not point into the file, so only their content is compared; the size test
  // before std::equal keeps the comparison inside the file.
  out_.sharedIsFile =
      out_.sharedIsFile && offset <= file_.size() && bytes.size() <= file_.size() - offset &&
      std::equal(bytes.begin(), bytes.end(), file_.data() + static_cast<std::size_t>(offset));
  std::vector<std::uint8_t>& video = out_.video[stream];
  video.insert(video.end(), bytes.begin(), bytes.end());
}

void DemuxRecorder::Copies(const CopyGroup& group) {
  out_.groups.push_back(group.Name() + " at " + std::to_string(group.Offset()));
  out_.groupsNotIntact += group.Intact() ? 0 : 1;
  std::vector<std::optional<Indication>> values;
  for (const IndicationCopy& c : group.Copies()) {
    out_.copies.push_back(c);
    if (rewriteTo_) {
      values.push_back(
          Mpeg2Indication(c.holds == CopyHolds::kProfile ? *rewriteTo_ & 0xF0 : *rewriteTo_));
    } else {
      // Without a value, each copy gets an empty entry, and the group is rewritten leaving every
      // copy as it is.
      values.emplace_back();
    }
  }
  out_.rewrites.push_back(group.Rewrite(values));
}

void DemuxRecorder::Check(const CoveringCheck& check) {
  // Kept with the groups, in the order the reader hands them on.
  out_.groups.push_back(check.Name() + " at " + std::to_string(check.Offset()));
  // An empty rewrite keeps `rewrites` one for one with `groups`.
  out_.rewrites.emplace_back();
}

Demuxed Demultiplex(ContainerFormat format, std::vector<std::uint8_t> file, std::size_t piece,
                    const DemuxOptions& options) {
  Demuxed out;
  DemuxRecorder sink(file, out, options.rewriteTo);
  const std::unique_ptr<Demux> demux =
      MakeDemux(format, options.only, options.seekable ? PositionedReadOf(file) : PositionedRead{});
  bool parsed = true;
  // Stops after the first piece the demultiplexer refuses; the last piece may be shorter than
  // `piece`.
  for (std::size_t at = 0; at < file.size() && parsed; at += piece) {
    parsed = demux->Feed(
        std::span<std::uint8_t>(file.data() + at, std::min(piece, file.size() - at)), at, sink);
  }
  if (parsed) {
    demux->End();
  }
  out.failure = demux->summary().failure.value_or("");
  out.summary = demux->summary();
  return out;
}

}  // namespace stavrin::testing
