#pragma once
// The survey of a container, read in order: each video stream's bytes go through that stream's
// own scanner, as a patch's would, and each stream has its own survey. The bytes a sighting
// carries are the elementary stream's, wherever the packets put them.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../ExtensionScanner.h"
#include "../StreamPass.h"
#include "../format/StreamSurvey.h"
#include "Demux.h"

namespace stavrin {

class ContainerSurveyWork final : public StretchWork, private DemuxSink {
 public:
  // `alsoTell`, when given, takes every video stream's sightings as well, in each stream's order.
  explicit ContainerSurveyWork(std::unique_ptr<Demux> demux, StretchSurvey* alsoTell = nullptr)
      : demux_(std::move(demux)), alsoTell_(alsoTell) {}

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override;
  bool AtSafePoint() const override { return true; }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override;

  const ContainerSummary& summary() const { return demux_->summary(); }
  // The survey of each video stream that had bytes (stream id or PID).
  std::map<StreamKey, StreamSurvey> TakeSurveys();
  // Why the container does not parse, as a clause.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Waiting {
    Sighting sighting;
    std::size_t from;  // index in the current run of the next byte it takes
  };
  struct Stream {
    ExtensionScanner scanner{{&kAnyCode, &kAnyCode}, true};
    StreamSurvey survey;
    std::deque<Waiting> waiting;
  };
  static inline const std::atomic<std::int32_t> kAnyCode{0};

  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override;
  void PacketStart(StreamKey /*stream*/, bool /*crcOfPrevious*/) override {}
  void Break(StreamKey stream) override;
  void HandOn(Stream& stream, bool all);

  std::unique_ptr<Demux> demux_;
  StretchSurvey* alsoTell_;
  std::map<StreamKey, Stream> streams_;
  StartCodeIndex* index_ = nullptr;  // of the piece being taken
  StartCodeIndex ownIndex_;          // for pieces that come without one
  std::optional<std::string> failure_;
};

}  // namespace stavrin
