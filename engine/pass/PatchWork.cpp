#include "PatchWork.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace stavrin {

PatchWork::PatchWork(std::unique_ptr<Demux> demux, StreamCodes codes, PatchSink& sink,
                     CopyObserver observeCopies)
    : codes_(std::move(codes)),
      scan_(std::move(demux),
            [this](StreamKey key, const StreamCoding& coding) {
              if (!codes_.For(key).Relabel(coding.codec) && !refusal_) {
                // Refused when its first bytes come: the job ends with this piece, and nothing
                // found in it is written.
                refusal_ = "video stream " + StreamKeyText(key) + " is " +
                           std::string(CodecName(coding.codec)) + ", and no " +
                           (coding.codec == Codec::kH264   ? "H.264 level"
                            : coding.codec == Codec::kHevc ? "HEVC level"
                                                           : "MPEG-2 profile and level") +
                           " was given for it";
                refusedAt_ = 0;
              }
              return StreamScanner::For(coding, codes_.For(key), false);
            }),
      sink_(sink),
      observeCopies_(std::move(observeCopies)) {}

bool PatchWork::AtSafePoint() const {
  if (openPairs_ != 0) {
    return false;
  }
  const std::uint64_t open = scan_.demux().OpenFrom();
  return std::none_of(changed_.begin(), changed_.end(),
                      [open](const ByteEdit& byte) { return byte.offset >= open; });
}

PassWork::Taken PatchWork::Take(Piece& piece) {
  pieceFrom_ = piece.offset;
  pieceEnd_ = piece.offset + piece.size;
  sink_.Begin(piece, 0, piece.size);
  const bool parsed = scan_.Feed(piece, *this);
  if (!parsed && !refusal_) {
    refusal_ = DemuxFailureText(scan_.demux().summary());
    refusedAt_ = scan_.demux().summary().failureOffset;
  }
  if (refusal_) {
    return {piece.size, PassEnd::kRefused};
  }
  if (writeFailed_) {
    return {0, PassEnd::kWriteFailed};
  }
  const std::uint64_t open = scan_.demux().OpenFrom();
  if (!changed_.empty()) {
    std::erase_if(changed_, [open](const ByteEdit& byte) { return byte.offset < open; });
  }
  if (open < piece.offset + piece.size && piece.offset + piece.size - open > kMostHeldBytes &&
      sink_.HoldsBack()) {
    refusal_ = "the element from offset " + std::to_string(open) +
               " is more than 64 MiB long, and a check at its start over the bytes after it "
               "would have to be held back until its end (write the copy to a file, or patch in "
               "place)";
    refusedAt_ = open;
    return {piece.size, PassEnd::kRefused};
  }
  // An elementary stream ends on a pack start code's value byte; the bytes up to it go on.
  const std::uint64_t upTo = packStart_ ? *packStart_ + 1 : piece.offset + piece.size;
  if (!sink_.Taken(upTo, OpenFrom())) {
    writeFailed_ = true;
    return {0, PassEnd::kWriteFailed};
  }
  if (packStart_) {
    return {static_cast<std::size_t>(upTo - piece.offset), PassEnd::kRefused};
  }
  return {piece.size, PassEnd::kEndOfInput};
}

std::uint64_t PatchWork::OpenFrom() const {
  std::uint64_t cut = scan_.demux().OpenFrom();  // a table being gathered
  if (openPairs_ != 0) {
    for (const auto& [key, stream] : scan_.streams()) {
      // A group whose last byte would lie too far from its first is left alone: its first
      // byte goes out unchanged.
      if (stream.open && pieceEnd_ - stream.open->offset <= kMostPairSpan) {
        cut = std::min(cut, stream.open->offset);
      }
    }
  }
  return cut;
}

void PatchWork::Payload(StreamKey key, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  Stream& stream = scan_.StreamOf(key);
  if (scan_.RefusesPackStart()) {
    ScanUpToPackStart(key, stream, bytes, offset);
    return;
  }
  ScanEveryAction(stream.scanner, bytes, offset, scan_.index(),
                  [&](const ScanAction& action) { OnAction(key, stream, action); });
}

void PatchWork::ScanUpToPackStart(StreamKey key, Stream& stream, std::span<std::uint8_t> bytes,
                                  std::uint64_t offset) {
  const ScannedToRefusal scanned =
      ScanUpToRefusal(stream.scanner, bytes, offset, scan_.index(),
                      [&](const ScanAction& action) { OnAction(key, stream, action); });
  if (scanned.refusedAt) {
    packStart_ = *scanned.refusedAt;
    refusedAt_ = *packStart_ >= 3 ? *packStart_ - 3 : 0;
  }
}

void PatchWork::Shared(StreamKey key, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  Stream& stream = scan_.StreamOf(key);
  sharedFrom_ = offset;
  sharedTo_ = offset + bytes.size();
  ScanEveryAction(stream.scanner, bytes, offset, nullptr,
                  [&](const ScanAction& action) { OnAction(key, stream, action); });
  sharedFrom_ = sharedTo_ = 0;
}

void PatchWork::OnAction(StreamKey key, Stream& stream, const ScanAction& action) {
  if (refusal_) {
    return;  // refused (a stream given no codes, say): nothing more is patched
  }
  if (action.offset >= sharedFrom_ && action.offset < sharedTo_ &&
      (action.kind == ScanAction::kFirstEdit || action.kind == ScanAction::kLastEdit ||
       action.kind == ScanAction::kEdit || action.kind == ScanAction::kAlsoEdit)) {
    // Every frame shares these bytes: one frame's group cannot be changed alone.
    if (!refusal_) {
      refusal_ = "a " + std::string(IndicationCarrierName(stream.coding.codec)) + " of track " +
                 std::to_string(key) +
                 " lies partly in the bytes that header-stripping compression takes from the "
                 "front of every frame (at offset " +
                 std::to_string(sharedFrom_) + ")";
      refusedAt_ = sharedFrom_;
    }
    if (stream.open) {
      stream.open.reset();
      --openPairs_;
    }
    return;
  }
  switch (action.kind) {
    case ScanAction::kFirstEdit:
      stream.open = ByteEdit{action.offset, sink_.Read(action.offset), action.value};
      stream.openCrossedPacket = false;
      stream.openUnderCrc = false;
      ++openPairs_;
      break;
    case ScanAction::kLastEdit:
      if (stream.open) {
        Settle(key, stream, ByteEdit{action.offset, sink_.Read(action.offset), action.value});
      }
      break;
    case ScanAction::kEdit:
    case ScanAction::kAlsoEdit: {
      const ByteEdit edit{action.offset, sink_.Read(action.offset), action.value};
      stream.pairInPacket = stream.pairInPacket || edit.value != edit.old;
      Hand({&edit, 1}, action.kind == ScanAction::kEdit);
      break;
    }
    case ScanAction::kDropEdit:
      if (stream.open) {
        stream.open.reset();
        --openPairs_;
      }
      break;
    case ScanAction::kUnrelabelled:
      if (!refusal_) {
        refusal_ = "video stream " + StreamKeyText(key) +
                   " holds a subset sequence parameter set (MVC or SVC) at offset " +
                   std::to_string(action.offset) + ", whose levels stavrin does not relabel";
        refusedAt_ = action.offset;
      }
      break;
    case ScanAction::kRefuse:     // a pack start code inside a container's video means nothing
    case ScanAction::kStartCode:  // not asked for
      break;
  }
}

void PatchWork::Settle(StreamKey key, Stream& stream, const ByteEdit& last) {
  const std::array<ByteEdit, 2> group = {*stream.open, last};
  const ByteEdit& first = group[0];
  stream.open.reset();
  --openPairs_;
  if (last.offset - first.offset > kMostPairSpan) {
    stream.openCrossedPacket = false;
    stream.openUnderCrc = false;
    return;  // not trusted, and gone out unchanged from a copy written in order
  }
  // Only the bytes of this packet count: a first byte in a packet before is judged by the CRC
  // of that packet, if any.
  const bool firstHere = !stream.openCrossedPacket;
  if (stream.openUnderCrc && first.value != first.old) {
    RefuseCrc(key, stream);
  }
  stream.openCrossedPacket = false;
  stream.openUnderCrc = false;
  stream.pairInPacket =
      stream.pairInPacket || last.value != last.old || (firstHere && first.value != first.old);
  Hand(group);
}

void PatchWork::Hand(std::span<const ByteEdit> group, bool counted) {
  if (writeFailed_) {
    return;  // nothing is written after a failed write
  }
  switch (sink_.Edit(group)) {
    case PatchSink::Made::kMade:
      extensions_ += counted ? 1 : 0;
      for (const ByteEdit& byte : group) {
        if (byte.value != byte.old) {
          changed_.push_back(byte);
        }
      }
      break;
    case PatchSink::Made::kPassed:
      break;
    case PatchSink::Made::kFailed:
      writeFailed_ = true;
      break;
  }
}

void PatchWork::Copies(const CopyGroup& group) {
  if (observeCopies_) {
    observeCopies_(group);
  }
  if (writeFailed_ || refusal_) {
    return;
  }
  if (!group.Intact()) {
    // No receiver believes it: rewriting it would make it look sound.
    tablesLeftAlone_.Add(group.Offset());
    return;
  }
  // What the extensions get from here on (the codes may change while the job runs).
  // Each copy says what its own stream's extensions get.
  std::vector<std::optional<Indication>> values;
  values.reserve(group.Copies().size());
  for (const IndicationCopy& copy : group.Copies()) {
    values.push_back(codes_.For(copy.stream).ValueFor(copy.holds, copy.indication));
  }
  const CopyRewrite rewrite = group.Rewrite(values);
  // Repetitions of a table say the same: each sentence once, and only a few of them.
  constexpr std::size_t kMostNotes = 16;
  for (const std::string& note : rewrite.notes) {
    if (copyNotes_.size() < kMostNotes &&
        std::find(copyNotes_.begin(), copyNotes_.end(), note) == copyNotes_.end()) {
      copyNotes_.push_back(note);
    }
  }
  switch (sink_.Bytes(rewrite.bytes, ByteGroup{group.Name()})) {
    case PatchSink::Made::kMade:
      // Those that say the new value now: already, or by a byte written where they lie (not
      // those the group could not rewrite).
      for (std::size_t i = 0; i < group.Copies().size(); ++i) {
        const IndicationCopy& copy = group.Copies()[i];
        if (SaysValue(group, rewrite, i, values)) {
          ++containerCopies_;
          recordParameterSets_ += InParameterSet(copy.kind, copy.indication.codec) ? 1 : 0;
        }
      }
      changed_.insert(changed_.end(), rewrite.bytes.begin(), rewrite.bytes.end());
      break;
    case PatchSink::Made::kPassed:  // gone out already: cannot happen while they are held back
      break;
    case PatchSink::Made::kFailed:
      writeFailed_ = true;
      break;
  }
}

bool PatchWork::SaysValue(const CopyGroup& group, const CopyRewrite& rewrite, std::size_t i,
                          std::span<const std::optional<Indication>> values) {
  const IndicationCopy& copy = group.Copies()[i];
  if (!values[i]) {
    return false;
  }
  if (copy.indication == *values[i]) {
    return true;
  }
  const auto changes = [](const CopyRewrite& made, std::uint64_t at) {
    return std::any_of(made.bytes.begin(), made.bytes.end(), [at](const ByteEdit& b) {
      return (at == UINT64_MAX || b.offset == at) && b.value != b.old;
    });
  };
  if (changes(rewrite, copy.offset)) {
    return true;  // the byte that holds it
  }
  // A copy of several bytes (H.264's) need not change its first: rewritten alone, does it
  // change any?
  std::vector<std::optional<Indication>> alone(values.size());
  alone[i] = values[i];
  return changes(group.Rewrite(alone), UINT64_MAX);
}

void PatchWork::Check(const CoveringCheck& check) {
  if (writeFailed_) {
    return;
  }
  const auto [from, to] = check.Range();
  std::vector<ByteEdit> changes;
  for (const ByteEdit& byte : changed_) {
    if (byte.offset >= from && byte.offset < to) {
      changes.push_back(byte);
    }
  }
  // A group whose first byte lies in the range and whose last is still to come: its first
  // byte is written with it (or, the stream ending first, alone).
  for (const auto& [key, stream] : scan_.streams()) {
    if (stream.open && stream.open->offset >= from && stream.open->offset < to &&
        stream.open->value != stream.open->old) {
      changes.push_back(*stream.open);
    }
  }
  if (changes.empty()) {
    return;
  }
  const std::vector<ByteEdit> bytes = check.Recompute(changes);
  switch (sink_.Bytes(bytes, ByteGroup{check.Name(), from, to})) {
    case PatchSink::Made::kMade:
      changed_.insert(changed_.end(), bytes.begin(), bytes.end());
      break;
    case PatchSink::Made::kPassed:
      // Held back from its offset on, so it cannot have gone: never made wrong unseen.
      if (!refusal_) {
        refusal_ = "the " + check.Name() + " at offset " + std::to_string(check.Offset()) +
                   " has been written before the bytes it covers were patched";
        refusedAt_ = check.Offset();
      }
      break;
    case PatchSink::Made::kFailed:
      writeFailed_ = true;
      break;
  }
}

void PatchWork::PacketStart(StreamKey key, bool crcOfPrevious) {
  Stream& stream = scan_.StreamOf(key);
  // Recomputing the CRC would mean going back over the packet before: refuse instead, but only
  // for a byte that changes. A first byte at the packet's end is judged once its pair is whole.
  if (crcOfPrevious && stream.pairInPacket) {
    RefuseCrc(key, stream);
  }
  stream.pairInPacket = false;
  if (stream.open && !stream.openCrossedPacket) {
    stream.openCrossedPacket = true;
    stream.openUnderCrc = crcOfPrevious;
  }
}

void PatchWork::RefuseCrc(StreamKey key, const Stream& stream) {
  if (!refusal_) {
    refusal_ = "a PES packet of video stream " + StreamKeyText(key) +
               " carries a CRC of the packet before, whose " +
               std::string(IndicationCarrierName(stream.coding.codec)) + " a patch would change";
    refusedAt_ = pieceFrom_;
  }
}

void PatchWork::Break(StreamKey key) {
  Stream& stream = scan_.StreamOf(key);
  if (stream.open) {
    stream.open.reset();
    --openPairs_;
  }
  scan_.Restart(key, stream);
}

PassEnd PatchWork::Finish(bool streamEnded) {
  // A container that said more would follow is cut short: refused as one that does not parse.
  if (streamEnded && !refusal_ && !scan_.demux().End()) {
    refusal_ = DemuxFailureText(scan_.demux().summary());
    refusedAt_ = scan_.demux().summary().failureOffset;
  }
  // A video stream that ends after a group's first byte keeps that byte's replacement, as a
  // patch byte by byte would have written it; any other group still open is left alone.
  for (auto& [key, stream] : scan_.streams()) {
    if (stream.open && streamEnded && !refusal_ && !writeFailed_ &&
        pieceEnd_ - stream.open->offset <= kMostPairSpan) {
      if (stream.openUnderCrc && stream.open->value != stream.open->old) {
        RefuseCrc(key, stream);
      } else {
        Hand({&*stream.open, 1});
      }
    }
    stream.open.reset();
  }
  openPairs_ = 0;
  if (streamEnded && !refusal_ && !writeFailed_ && !sink_.StreamEnded()) {
    writeFailed_ = true;
  }
  return writeFailed_ ? PassEnd::kWriteFailed : refusal_ ? PassEnd::kRefused : PassEnd::kEndOfInput;
}

}  // namespace stavrin
