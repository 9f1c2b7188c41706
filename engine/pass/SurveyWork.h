#pragma once
// The survey of a stream, read in order: each video stream's bytes go through that stream's own
// scanner, as a patch's would, and each stream has its own survey. The bytes a sighting carries
// are the elementary stream's, wherever the packets put them. Nothing is written.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Pass.h"
#include "StreamScan.h"
#include "container/CopyRecord.h"
#include "container/Demux.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin {

// The sink first: the demultiplexer calls it once a packet, the pass once a piece.
class SurveyWork final : private DemuxSink, public PassWork {
 public:
  // `alsoTell`, when given, takes every video stream's sightings as well, in each stream's order;
  // without `ownSurveys` it alone takes them.
  explicit SurveyWork(std::unique_ptr<Demux> demux, SightingSink* alsoTell = nullptr,
                      bool ownSurveys = true)
      : scan_(std::move(demux),
              [](StreamKey /*key*/, const StreamCoding& coding) {
                return StreamScanner::For(coding, {&kAnyCode, &kAnyCode}, true);
              }),
        alsoTell_(alsoTell),
        ownSurveys_(ownSurveys) {}

  Taken Take(Piece& piece) override;
  bool AtSafePoint() const override { return true; }
  PassEnd Finish(bool streamEnded) override;

  const ContainerSummary& summary() const { return scan_.demux().summary(); }
  // The survey of each video stream that had bytes (stream id or PID), with the fields of the
  // SPSs in its configuration record first.
  std::map<StreamKey, StreamSurvey> TakeSurveys();
  // The container's copies of each video stream's indication, whether or not it had bytes.
  std::map<StreamKey, CopyRecord> TakeCopies() { return std::move(copies_); }
  // Why the container does not parse, as a clause.
  const std::optional<std::string>& failure() const { return failure_; }
  // An elementary stream refused: the offset of its pack start code's value byte.
  std::optional<std::uint64_t> packStart() const { return packStart_; }

 private:
  struct Waiting {
    Sighting sighting;
    std::size_t from;  // index in the current run of the next byte it takes
  };
  // H.264: a parameter set's sighting, and its unit as gathered so far.
  struct WaitingSet {
    Waiting waiting;
    std::vector<std::uint8_t> unit;  // from its header byte on
    // Index in the current run of the next unit's header, where its bytes end.
    std::size_t until = SIZE_MAX;
    bool ended = false;  // whole, or cut at kParameterSetBytes
  };
  // What the survey keeps of each stream beside its scanner, which reports every start code.
  struct SurveyState {
    StreamSurvey survey;
    std::deque<Waiting> waiting;
    std::deque<WaitingSet> sets;  // H.264's, apart: MPEG-2's sightings stay plain bytes
  };
  using Stream = StreamScan<SurveyState>::Stream;
  // The codes do not matter: a survey writes nothing.
  static inline const std::atomic<std::int32_t> kAnyCode{0};

  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override;
  void PacketStart(StreamKey /*stream*/, bool /*crcOfPrevious*/) override {}
  void Break(StreamKey stream) override;
  void Copies(const CopyGroup& group) override;
  void ParameterSet(StreamKey stream, std::span<const std::uint8_t> nal) override;
  void OnAction(Stream& stream, const ScanAction& action, std::uint64_t offset);
  static void TakeSightingBytes(Waiting& waiting, std::span<const std::uint8_t> bytes);
  // Adds to a parameter set's unit its bytes in `bytes`, the current run.
  static void TakeUnitBytes(WaitingSet& set, std::span<const std::uint8_t> bytes,
                            const StreamCoding& coding);
  void HandOn(Stream& stream, bool all);
  // The parameter sets waiting for their unit's bytes: a new run begins, and its `bytes` come.
  static void StartSets(Stream& stream);
  static void FeedSets(Stream& stream, std::span<const std::uint8_t> bytes);

  StreamScan<SurveyState> scan_;
  SightingSink* alsoTell_;
  bool ownSurveys_;
  std::map<StreamKey, CopyRecord> copies_;
  // The fields of the SPSs in each stream's configuration record, joined to its survey.
  std::map<StreamKey, StreamSurvey> recordSets_;
  std::optional<std::string> failure_;
  std::optional<std::uint64_t> packStart_;
};

}  // namespace stavrin
