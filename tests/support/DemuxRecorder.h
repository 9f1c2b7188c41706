#pragma once
// A container's file in memory through its demultiplexer, fed in pieces of one size, and what
// it hands on recorded: each stream's bytes, the copies of the indication and their groups, the
// rewrites of each group, the summary. The record also notes whether every run pointed into the
// piece fed at its own offset and whether the shared bytes were the file's, for the tests to
// check.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"
#include "container/Demux.h"
#include "container/IndicationCopy.h"

namespace stavrin::testing {

// Reads `bytes` at any offset, as a regular file is read; `bytes` must outlive the read.
PositionedRead PositionedReadOf(std::span<const std::uint8_t> bytes);

struct Demuxed {
  // Each stream's bytes in the order handed on, payload and shared alike; '|' for a break.
  std::map<StreamKey, std::vector<std::uint8_t>> video;
  std::vector<IndicationCopy> copies;
  std::vector<std::string> groups;    // name and offset of each group of copies, and of checks
  std::vector<CopyRewrite> rewrites;  // of each group, to the options' `rewriteTo`
  std::size_t groupsNotIntact = 0;    // groups whose check was already wrong
  std::string failure;                // empty when the container parsed
  ContainerSummary summary;
  bool pointsIntoFile = true;  // every run lies in the piece fed, at its own offset
  bool sharedIsFile = true;    // every shared run is the file's bytes at its offset
};

struct DemuxOptions {
  std::optional<StreamKey> only;  // the one stream to hand on; none: every video stream
  bool seekable = false;          // read at any offset, as a regular file; else as a pipe
  // The value each group's copies are rewritten to (a copy of the profile alone, to its
  // profile's bits); none: each group is rewritten leaving every copy as it is.
  std::optional<std::uint8_t> rewriteTo;
};

class DemuxRecorder final : public DemuxSink {
 public:
  DemuxRecorder(std::span<const std::uint8_t> file, Demuxed& out,
                std::optional<std::uint8_t> rewriteTo)
      : file_(file), out_(out), rewriteTo_(rewriteTo) {}
  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override;
  void Shared(StreamKey stream, std::span<const std::uint8_t> bytes, std::uint64_t offset) override;
  void PacketStart(StreamKey /*stream*/, bool /*crcOfPrevious*/) override {}
  void Break(StreamKey stream) override { out_.video[stream].push_back('|'); }
  void Copies(const CopyGroup& group) override;
  void Check(const CoveringCheck& check) override;

 private:
  std::span<const std::uint8_t> file_;
  Demuxed& out_;
  std::optional<std::uint8_t> rewriteTo_;
};

// `file` fed to `format`'s demultiplexer in pieces of `piece` bytes, then ended unless it
// refused the file.
Demuxed Demultiplex(ContainerFormat format, std::vector<std::uint8_t> file, std::size_t piece,
                    const DemuxOptions& options = {});

}  // namespace stavrin::testing
