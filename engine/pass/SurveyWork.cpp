#include "SurveyWork.h"

#include <algorithm>
#include <array>

#include "format/h264/SpsIndication.h"

namespace stavrin {

PassWork::Taken SurveyWork::Take(Piece& piece) {
  if (!scan_.Feed(piece, *this)) {
    failure_ = DemuxFailureText(scan_.demux().summary());
    return {piece.size, PassEnd::kRefused};
  }
  if (packStart_) {
    return {static_cast<std::size_t>(*packStart_ + 1 - piece.offset), PassEnd::kRefused};
  }
  return {piece.size, PassEnd::kEndOfInput};
}

void SurveyWork::Payload(StreamKey key, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  Stream& stream = scan_.StreamOf(key);
  if (!scan_.RefusesPackStart() && stream.waiting.empty() && scan_.index() != nullptr &&
      stream.scanner.PassOver(bytes, *scan_.index())) {
    return;  // no start code, and no sighting waits for bytes
  }
  for (Waiting& waiting : stream.waiting) {
    waiting.from = 0;
  }
  if (scan_.RefusesPackStart()) {
    // An elementary stream: as far as the survey goes, it ends with a pack start code's value.
    const ScannedToRefusal scanned =
        ScanUpToRefusal(stream.scanner, bytes, offset, scan_.index(),
                        [&](const ScanAction& action) { OnAction(stream, action, offset); });
    if (scanned.refusedAt) {
      packStart_ = scanned.refusedAt;
    }
    bytes = bytes.first(scanned.consumed);
  } else {
    ScanEveryAction(stream.scanner, bytes, offset, scan_.index(),
                    [&](const ScanAction& action) { OnAction(stream, action, offset); });
  }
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
  HandOn(stream, packStart_.has_value());
}

void SurveyWork::OnAction(Stream& stream, const ScanAction& action, std::uint64_t offset) {
  const auto index = static_cast<std::size_t>(action.offset - offset);
  Sighting sighting;
  sighting.offset = action.offset;
  if (stream.coding.codec == Codec::kH264) {
    // The survey reads an H.264 stream's parameter sets; its other units say nothing it keeps.
    if (action.kind == ScanAction::kStartCode &&
        (H264NalType(action.value) == kH264SpsType ||
         H264NalType(action.value) == kH264SubsetSpsType)) {
      sighting.kind = Sighting::Kind::kParameterSet;
      sighting.value = H264NalType(action.value);
      stream.waiting.push_back({sighting, index + 1});
    }
    return;
  }
  if (action.kind == ScanAction::kStartCode) {
    sighting.kind = Sighting::Kind::kStartCode;
    sighting.value = action.value;
    stream.waiting.push_back({sighting, index + 1});
  } else if (action.kind == ScanAction::kFirstEdit) {  // a sequence extension's first byte
    sighting.kind = Sighting::Kind::kSequenceExtension;
    sighting.value = kExtensionStartCode;
    stream.waiting.push_back({sighting, index});
  }
}

void SurveyWork::HandOn(Stream& stream, bool all) {
  while (!stream.waiting.empty() &&
         (all || stream.waiting.front().sighting.available == kSightingBytes)) {
    if (ownSurveys_) {
      stream.survey.Take(stream.waiting.front().sighting);
    }
    if (alsoTell_ != nullptr) {
      alsoTell_->Take(stream.waiting.front().sighting);
    }
    stream.waiting.pop_front();
  }
}

void SurveyWork::Break(StreamKey key) {
  Stream& stream = scan_.StreamOf(key);
  HandOn(stream, true);  // what follows a gap is not theirs
  scan_.Restart(key, stream);
}

void SurveyWork::Copies(const CopyGroup& group) {
  // A table comes every tenth of a second or so: the records group its repetitions.
  const bool intact = group.Intact();
  for (const IndicationCopy& copy : group.Copies()) {
    copies_[copy.stream].Take(copy, intact);
  }
}

PassEnd SurveyWork::Finish(bool streamEnded) {
  for (auto& [key, stream] : scan_.streams()) {
    HandOn(stream, true);
  }
  // A container that said more would follow is cut short.
  if (streamEnded && !failure_ && !scan_.demux().End()) {
    failure_ = DemuxFailureText(scan_.demux().summary());
  }
  return failure_ ? PassEnd::kRefused : PassEnd::kEndOfInput;
}

std::map<StreamKey, StreamSurvey> SurveyWork::TakeSurveys() {
  std::map<StreamKey, StreamSurvey> surveys;
  if (!ownSurveys_) {
    return surveys;
  }
  for (auto& [key, stream] : scan_.streams()) {
    surveys.emplace(key, std::move(stream.survey));
  }
  return surveys;
}

}  // namespace stavrin
