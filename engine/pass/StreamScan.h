#pragma once
// The walk a pass makes over a file, the same for the patch and the survey: the container's
// reader turns each piece into runs of each video stream's bytes (handed to the work, the
// reader's sink), and each stream has a scanner of its own, of the stream's codec as the reader
// names it, made by the work and made anew after a break. The piece's index of start codes serves
// the scanners' searches. A work keeps only what it does with what its scanners find.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "container/Demux.h"
#include "io/BlockSource.h"
#include "scan/StartCodeIndex.h"
#include "scan/StreamScanner.h"

namespace stavrin {

template <typename State>
class StreamScan {
 public:
  // A stream's coding and scanner, and the work's own state of the stream.
  struct Stream : State {
    Stream(StreamCoding named, StreamScanner made) : coding(named), scanner(std::move(made)) {}
    StreamCoding coding;
    StreamScanner scanner;
  };
  // The work's scanner for a stream (StreamScanner::For, with the work's codes).
  using NewScanner = std::function<StreamScanner(StreamKey, const StreamCoding&)>;

  StreamScan(std::unique_ptr<Demux> demux, NewScanner newScanner)
      : demux_(std::move(demux)),
        newScanner_(std::move(newScanner)),
        refusesPackStart_(demux_->RefusesPackStart()) {}

  // Feeds the next piece to the reader, which hands its runs to `sink`. False once the
  // container does not parse (the reader's summary says why).
  bool Feed(Piece& piece, DemuxSink& sink) {
    index_ = demux_->LongRuns() ? piece.index : IndexOf(piece, 0, piece.size, ownIndex_);
    return demux_->Feed(piece.bytes(), piece.offset, sink);
  }

  Stream& StreamOf(StreamKey key) {
    // Packets of one stream mostly follow each other; a map's elements stay where they are.
    return lastStream_ != nullptr && lastKey_ == key ? *lastStream_ : NewStreamOf(key);
  }
  // After a break in the stream: nothing found before it is carried across.
  void Restart(StreamKey key, Stream& stream) { stream.scanner = newScanner_(key, stream.coding); }

  std::map<StreamKey, Stream>& streams() { return streams_; }
  const std::map<StreamKey, Stream>& streams() const { return streams_; }
  // The index of the piece being fed (a patch changes no byte it serves), or none.
  StartCodeIndex* index() const { return index_; }
  // A pack start code ends the stream: a bare elementary stream (the reader's, asked once).
  bool RefusesPackStart() const { return refusesPackStart_; }
  Demux& demux() { return *demux_; }
  const Demux& demux() const { return *demux_; }

 private:
  // Out of line: the look-up of another stream would cost every packet its registers.
  [[gnu::noinline]] Stream& NewStreamOf(StreamKey key) {
    auto found = streams_.find(key);
    if (found == streams_.end()) {
      const StreamCoding coding = demux_->CodingOf(key);
      found = streams_.try_emplace(key, coding, newScanner_(key, coding)).first;
    }
    lastStream_ = &found->second;
    lastKey_ = key;
    return *lastStream_;
  }

  std::unique_ptr<Demux> demux_;
  NewScanner newScanner_;
  bool refusesPackStart_;
  std::map<StreamKey, Stream> streams_;
  Stream* lastStream_ = nullptr;  // the stream of `lastKey_`
  StreamKey lastKey_ = 0;
  StartCodeIndex* index_ = nullptr;
  StartCodeIndex ownIndex_;  // for pieces that come without one
};

}  // namespace stavrin
