#include "PatchWork.h"

#include <array>

namespace stavrin {

namespace {

// Actions gathered per scan call; the scan goes on where it stopped when they are full.
constexpr std::size_t kActionRoom = 256;

}  // namespace

StretchWork::Taken PatchWork::Take(Piece& piece, std::size_t from, std::size_t to) {
  std::array<ScanAction, kActionRoom> room{};
  std::size_t at = from;
  while (at < to) {
    const ScanStep step = scanner_.Scan(std::span<const std::uint8_t>(piece.data + at, to - at),
                                        piece.offset + at, room);
    at += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      const ScanAction& action = room[i];
      std::uint8_t& byte = piece.data[action.offset - piece.offset];
      switch (action.kind) {
        case ScanAction::kReplaceProfile:
          if (writer_ != nullptr) {
            byte = action.value;
            ++replaced_;
          } else {
            edits_.Profile(action.offset, action.value, byte);
          }
          break;
        case ScanAction::kReplaceLevel:
          if (writer_ != nullptr) {
            byte = action.value;
          } else if (!edits_.Level(action.offset, action.value, byte)) {
            writeFailed_ = true;
            return {from, PassEnd::kWriteFailed};
          }
          break;
        case ScanAction::kRefuse:
          refusedAt_ = action.offset;
          break;
        case ScanAction::kStartCode:
          break;
      }
    }
    if (refusedAt_) {
      break;  // the refusal is the last action, and its byte the last consumed
    }
  }
  // Copy mode: the bytes up to the refusal, the pack start code included, reach the destination.
  if (writer_ != nullptr &&
      !writer_->Write(std::span<const std::uint8_t>(piece.data + from, at - from),
                      piece.offset + from)) {
    return {from, PassEnd::kWriteFailed};
  }
  if (refusedAt_) {
    return {at, PassEnd::kRefused};
  }
  if (writer_ == nullptr && inPlace_.writeAtOnce == nullptr && !KeepGatheredBounded()) {
    return {to, overflowed_ ? PassEnd::kStopped : PassEnd::kWriteFailed};
  }
  return {to, PassEnd::kEndOfInput};
}

bool PatchWork::KeepGatheredBounded() {
  const std::size_t held = edits_.Gathered().size();
  if (inPlace_.flush) {
    // In order, everything gathered lies before the scan: it may be written now.
    if (held >= kMostGatheredEdits && !inPlace_.flush(edits_)) {
      writeFailed_ = true;
      return false;
    }
    return true;
  }
  if (inPlace_.gatheredTotal != nullptr && held > counted_) {
    const std::uint64_t total =
        inPlace_.gatheredTotal->fetch_add(held - counted_) + (held - counted_);
    counted_ = held;
    if (total > kMostGatheredEdits) {
      overflowed_ = true;  // side by side, nothing may be written before the scan has ended
      return false;
    }
  }
  return true;
}

void PatchWork::Finish(StretchEnding ending, const FollowingReader& /*readFollowing*/) {
  // In place, an extension cut short by the end of the stream keeps its first replacement, as
  // a patch byte by byte would have written it. At a seam or an early end nothing is left
  // half done: a stop waits for the second byte, and a failure writes no half.
  if (writer_ == nullptr && ending == StretchEnding::kStreamEnd && !edits_.EndOfStream()) {
    writeFailed_ = true;
  }
}

}  // namespace stavrin
