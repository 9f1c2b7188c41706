#include "SurveyWork.h"

#include <algorithm>
#include <array>
#include <vector>

#include "format/h264/SpsIndication.h"
#include "format/hevc/ParameterSetLayout.h"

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
    // No start code, and no sighting waits for bytes; a parameter set may (rare: checked here,
    // not before every packet).
    if (!stream.sets.empty()) [[unlikely]] {
      StartSets(stream);
      FeedSets(stream, bytes);
      HandOn(stream, false);
    }
    return;
  }
  for (Waiting& waiting : stream.waiting) {
    waiting.from = 0;
  }
  const bool sets = !stream.sets.empty();  // H.264 parameter sets waiting: rare
  if (sets) [[unlikely]] {
    StartSets(stream);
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
    TakeSightingBytes(waiting, bytes);
  }
  if (sets || !stream.sets.empty()) [[unlikely]] {
    FeedSets(stream, bytes);
  }
  HandOn(stream, packStart_.has_value());
}

void SurveyWork::TakeSightingBytes(Waiting& waiting, std::span<const std::uint8_t> bytes) {
  Sighting& s = waiting.sighting;
  if (s.available < kSightingBytes && waiting.from < bytes.size()) {
    const std::size_t count =
        std::min<std::size_t>(kSightingBytes - s.available, bytes.size() - waiting.from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(waiting.from), count,
                s.bytes.begin() + s.available);
    s.available = static_cast<std::uint8_t>(s.available + count);
  }
}

void SurveyWork::TakeUnitBytes(WaitingSet& set, std::span<const std::uint8_t> bytes,
                               const StreamCoding& coding) {
  std::vector<std::uint8_t>& unit = set.unit;
  const std::size_t from = set.waiting.from;
  const std::size_t end = std::min(set.until, bytes.size());
  if (from < end) {
    const std::size_t count = std::min(end - from, 1 + kParameterSetBytes - unit.size());
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
    unit.insert(unit.end(), first, first + static_cast<std::ptrdiff_t>(count));
  }
  if (unit.size() == 1 + kParameterSetBytes) {
    set.ended = true;  // cut: what lies beyond does not parse anyway
  } else if (set.until != SIZE_MAX) {
    // The bytes up to the next unit's header hold its start code or length: not this unit's.
    const std::size_t framing = coding.framing == Framing::kStartCodes ? 3 : coding.lengthBytes;
    unit.resize(std::max<std::size_t>(1, unit.size() - std::min(unit.size(), framing)));
    // A unit ends with its stop bit: zeros after it are the next start code's.
    while (coding.framing == Framing::kStartCodes && unit.size() > 1 && unit.back() == 0) {
      unit.pop_back();
    }
    set.ended = true;
  }
}

void SurveyWork::OnAction(Stream& stream, const ScanAction& action, std::uint64_t offset) {
  const auto index = static_cast<std::size_t>(action.offset - offset);
  Sighting sighting;
  sighting.offset = action.offset;
  const Codec codec = stream.coding.codec;
  if (codec == Codec::kH264 || codec == Codec::kHevc) {
    // The survey reads the parameter sets of an H.264 or HEVC stream; its other units say
    // nothing it keeps.
    if (action.kind != ScanAction::kStartCode) {
      return;
    }
    for (WaitingSet& set : stream.sets) {
      if (!set.ended && set.until == SIZE_MAX) {
        set.until = index;  // the unit ends before this one's header
      }
    }
    const std::uint8_t type =
        codec == Codec::kH264 ? H264NalType(action.value) : HevcNalType(action.value);
    if (codec == Codec::kH264 ? type == kH264SpsType || type == kH264SubsetSpsType
                              : type == kHevcVpsType || type == kHevcSpsType) {
      sighting.kind = Sighting::Kind::kParameterSet;
      sighting.value = type;
      stream.sets.push_back({{sighting, index + 1}, {action.value}});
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

void SurveyWork::StartSets(Stream& stream) {
  for (WaitingSet& set : stream.sets) {
    set.waiting.from = 0;
    set.until = SIZE_MAX;
  }
}

void SurveyWork::FeedSets(Stream& stream, std::span<const std::uint8_t> bytes) {
  for (WaitingSet& set : stream.sets) {
    TakeSightingBytes(set.waiting, bytes);
    if (!set.ended) {
      TakeUnitBytes(set, bytes, stream.coding);
    }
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
  while (!stream.sets.empty() && (all || stream.sets.front().ended))
    [[unlikely]] {
      const WaitingSet& set = stream.sets.front();
      if (ownSurveys_) {
        stream.survey.TakeParameterSetUnit(set.waiting.sighting, set.unit);
      }
      if (alsoTell_ != nullptr) {
        alsoTell_->TakeParameterSetUnit(set.waiting.sighting, set.unit);
      }
      stream.sets.pop_front();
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

void SurveyWork::ParameterSet(StreamKey stream, std::span<const std::uint8_t> nal) {
  if (ownSurveys_) {
    recordSets_[stream].AddParameterSetFields(nal, scan_.demux().CodingOf(stream).codec);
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
    const auto record = recordSets_.find(key);
    if (record == recordSets_.end()) {
      surveys.emplace(key, std::move(stream.survey));
    } else {
      record->second.Append(stream.survey);
      surveys.emplace(key, std::move(record->second));
    }
  }
  return surveys;
}

}  // namespace stavrin
