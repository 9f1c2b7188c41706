/*
 * Takes video bytes from the demultiplexer per stream and turns what each stream's scanner finds
 * into sightings for that stream's survey. Payload runs the scanner over each run of payload
 * bytes. Each start code or sequence extension it reports is queued with the index where its bytes
 * begin. The queue collects up to kSightingBytes of the stream's own bytes, which may span several
 * runs and packets. Complete sightings are handed on from the front of the queue, in order. Break
 * and Finish hand on the rest as they stand.
 */
#include "ContainerSurveyWork.h"

#include <algorithm>

namespace stavrin {

StretchWork::Taken ContainerSurveyWork::Take(Piece& piece, std::size_t from, std::size_t to) {
  index_ = IndexOf(piece, from, to, ownIndex_);
  if (!demux_->Feed(std::span<std::uint8_t>(piece.data + from, to - from), piece.offset + from,
                    *this)) {
    const ContainerSummary& summary = demux_->summary();
    failure_ = "it does not parse as a " + std::string(ContainerFormatName(summary.format)) +
               " at offset " + std::to_string(summary.failureOffset) + ": " + *summary.failure;
    return {to, PassEnd::kRefused};
  }
  return {to, PassEnd::kEndOfInput};
}

void ContainerSurveyWork::Payload(StreamKey key, std::span<std::uint8_t> bytes,
                                  std::uint64_t offset) {
  Stream& stream = streams_[key];
  // Sightings still filling from an earlier run take their next bytes from the start of this run.
  for (Waiting& waiting : stream.waiting) {
    waiting.from = 0;
  }
  ScanEveryAction(stream.scanner, bytes, offset, index_, [&](const ScanAction& action) {
    const auto index = static_cast<std::size_t>(action.offset - offset);
    Sighting sighting;
    sighting.offset = action.offset;
    if (action.kind == ScanAction::kStartCode) {
      sighting.kind = Sighting::Kind::kStartCode;
      sighting.value = action.value;
      // A start code's bytes begin one past the reported offset. With a 10-byte run and a start
      // code reported at index 9, `from` is 10, so nothing is copied now. The next run then
      // supplies the bytes from index 0.
      stream.waiting.push_back({sighting, index + 1});
    } else if (action.kind == ScanAction::kReplaceProfile) {
      sighting.kind = Sighting::Kind::kSequenceExtension;
      sighting.value = kExtensionStartCode;
      // An extension's bytes begin at the reported byte itself.
      stream.waiting.push_back({sighting, index});
    }
  });
  for (Waiting& waiting : stream.waiting) {
    Sighting& s = waiting.sighting;
    if (s.available < kSightingBytes && waiting.from < bytes.size()) {
      const std::size_t count =
          std::min<std::size_t>(kSightingBytes - s.available, bytes.size() - waiting.from);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(waiting.from), count,
                  s.bytes.begin() + s.available);
      s.available = static_cast<std::uint8_t>(s.available + count);
    }
  }
  HandOn(stream, false);
}

// Stops at the first incomplete sighting even if later ones are full, so each stream's order
// holds. `all` hands on incomplete ones too.
void ContainerSurveyWork::HandOn(Stream& stream, bool all) {
  while (!stream.waiting.empty() &&
         (all || stream.waiting.front().sighting.available == kSightingBytes)) {
    stream.survey.Take(stream.waiting.front().sighting);
    if (alsoTell_ != nullptr) {
      alsoTell_->Take(stream.waiting.front().sighting);
    }
    stream.waiting.pop_front();
  }
}

void ContainerSurveyWork::Break(StreamKey key) {
  Stream& stream = streams_[key];
  HandOn(stream, true);  // what follows a gap is not theirs
  // A fresh scanner keeps a match from spanning the gap.
  stream.scanner = ExtensionScanner({&kAnyCode, &kAnyCode}, true);
}

void ContainerSurveyWork::Finish(StretchEnding /*ending*/, const FollowingReader& /*reader*/) {
  for (auto& [key, stream] : streams_) {
    HandOn(stream, true);
  }
}

// Moves the surveys out, so a second call gives empty ones.
std::map<StreamKey, StreamSurvey> ContainerSurveyWork::TakeSurveys() {
  std::map<StreamKey, StreamSurvey> surveys;
  for (auto& [key, stream] : streams_) {
    surveys.emplace(key, std::move(stream.survey));
  }
  return surveys;
}

}  // namespace stavrin
