/*
 * Turns the patch scanner's actions over one stretch into sightings for a survey. Each start code
 * and each sequence extension the patch would rewrite waits in waiting_ until its following bytes
 * arrive: from the piece, from its look-ahead, or at a seam from the next stretch via Finish.
 * Sightings reach the sink in the order found. A refusal, or Settle's final scan end, cuts their
 * bytes first.
 */
#include "SurveyWork.h"

#include <algorithm>
#include <array>

namespace stavrin {

namespace {

// Room for the actions of one Scan call; Take calls Scan again from the consumed offset.
constexpr std::size_t kActionRoom = 256;

}  // namespace

StretchWork::Taken SurveyWork::Take(Piece& piece, std::size_t from, std::size_t to) {
  // Sightings carried over from earlier pieces take their bytes before new ones are queued.
  Fill(piece);
  std::array<ScanAction, kActionRoom> room{};
  std::size_t at = from;
  while (at < to && !refusedAt_) {
    const ScanStep step = scanner_.Scan(std::span<const std::uint8_t>(piece.data + at, to - at),
                                        piece.offset + at, room);
    at += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      const ScanAction& action = room[i];
      Sighting sighting;
      switch (action.kind) {
        case ScanAction::kStartCode:
          sighting.kind = Sighting::Kind::kStartCode;
          sighting.value = action.value;
          sighting.offset = action.offset;
          // A start code's bytes are wanted from the byte after its offset; an extension's from
          // its own offset.
          waiting_.push_back({sighting, action.offset + 1});
          break;
        case ScanAction::kReplaceProfile:
          sighting.kind = Sighting::Kind::kSequenceExtension;
          sighting.value = kExtensionStartCode;
          sighting.offset = action.offset;
          waiting_.push_back({sighting, action.offset});
          break;
        case ScanAction::kRefuse:
          refusedAt_ = action.offset;
          break;
        case ScanAction::kReplaceLevel:
          break;
      }
    }
    // Sightings just queued take what remains of the piece and its look-ahead.
    Fill(piece);
  }
  scanned_ = piece.offset + at;
  if (refusedAt_) {
    // As far as the survey goes, the stream ends with the pack start code's value.
    CutAt(*refusedAt_ + 1);
    HandOnComplete(true);
    return {at, PassEnd::kRefused};
  }
  HandOnComplete(false);
  return {at, PassEnd::kEndOfInput};
}

void SurveyWork::Fill(const Piece& piece) {
  // Look-ahead counts: a sighting wanting offset 1000 from a piece at 900 of size 100, ahead 20,
  // gets up to 20 bytes.
  const std::uint64_t end = piece.offset + piece.size + piece.ahead;
  for (Waiting& waiting : waiting_) {
    Sighting& s = waiting.sighting;
    if (waiting.nextOffset < piece.offset || waiting.nextOffset >= end ||
        s.available == kSightingBytes) {
      continue;
    }
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(kSightingBytes - s.available, end - waiting.nextOffset));
    std::copy_n(piece.data + (waiting.nextOffset - piece.offset), count,
                s.bytes.begin() + s.available);
    s.available = static_cast<std::uint8_t>(s.available + count);
    waiting.nextOffset += count;
  }
}

void SurveyWork::CutAt(std::uint64_t end) {
  for (Waiting& waiting : waiting_) {
    Sighting& s = waiting.sighting;
    const std::uint64_t first = waiting.nextOffset - s.available;
    if (waiting.nextOffset > end) {
      // E.g. first 100, nextOffset 108, end 104: four bytes stay, nextOffset becomes 104; an end
      // at or before first keeps none.
      s.available = static_cast<std::uint8_t>(end > first ? end - first : 0);
      std::fill(s.bytes.begin() + s.available, s.bytes.end(), std::uint8_t{0});
      waiting.nextOffset = first + s.available;
    }
  }
}

void SurveyWork::HandOnComplete(bool all) {
  while (!waiting_.empty() && (all || (waiting_.front().sighting.available == kSightingBytes &&
                                       waiting_.front().nextOffset <= scanned_))) {
    sink_.Take(waiting_.front().sighting);
    waiting_.pop_front();
  }
}

void SurveyWork::Finish(StretchEnding ending, const FollowingReader& readFollowing) {
  // Nothing is handed on here: a later stretch may refuse within these bytes, and Settle cuts them
  // first.
  if (ending == StretchEnding::kSeam) {
    // The bytes past the seam are the next stretch's: read them now, hand them on in Settle().
    for (Waiting& waiting : waiting_) {
      Sighting& s = waiting.sighting;
      if (readFollowing && s.available < kSightingBytes) {
        const std::size_t got = readFollowing(
            waiting.nextOffset,
            std::span<std::uint8_t>(s.bytes.data() + s.available, kSightingBytes - s.available));
        s.available = static_cast<std::uint8_t>(s.available + got);
        waiting.nextOffset += got;
      }
    }
    return;
  }
  HandOnComplete(true);  // the stream (or the scan) ends here
}

void SurveyWork::Settle(std::uint64_t scanEnd) {
  CutAt(scanEnd);
  HandOnComplete(true);
}

}  // namespace stavrin
