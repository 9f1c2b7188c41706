#include "ContainerPatchWork.h"

#include <algorithm>
#include <limits>

#include "../PatchWork.h"

namespace stavrin {

ContainerPatchWork::ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes,
                                       CopyWriter& writer)
    : demux_(std::move(demux)), codes_(codes), writer_(&writer) {}

ContainerPatchWork::ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes,
                                       std::vector<LateByte>& late)
    : demux_(std::move(demux)), codes_(codes), late_(&late) {}

ContainerPatchWork::ContainerPatchWork(std::unique_ptr<Demux> demux, PatchCodes codes,
                                       InPlaceEdits& edits,
                                       std::function<bool(InPlaceEdits&)> flush)
    : demux_(std::move(demux)), codes_(codes), edits_(&edits), flush_(std::move(flush)) {}

StretchWork::Taken ContainerPatchWork::Take(Piece& piece, std::size_t from, std::size_t to) {
  piece_ = &piece;
  pieceFrom_ = piece.offset + from;
  pieceTo_ = piece.offset + to;
  index_ = IndexOf(piece, from, to, ownIndex_);
  const bool parsed = demux_->Feed(std::span<std::uint8_t>(piece.data + from, to - from),
                                   piece.offset + from, *this);
  if (!parsed && !refusal_) {
    refusal_ = "it does not parse as a " +
               std::string(ContainerFormatName(demux_->summary().format)) + " at offset " +
               std::to_string(demux_->summary().failureOffset) + ": " + *demux_->summary().failure;
    refusedAt_ = demux_->summary().failureOffset;
  }
  if (refusal_) {
    return {to, PassEnd::kRefused};
  }
  if (writeFailed_) {
    return {from, PassEnd::kWriteFailed};
  }
  if (writer_ != nullptr && !WriteOut(false)) {
    writeFailed_ = true;
    return {from, PassEnd::kWriteFailed};
  }
  // Both bytes of every gathered edit have been read: a batch may be written now.
  if (flush_ && edits_->Gathered().size() >= kMostGatheredEdits && !flush_(*edits_)) {
    writeFailed_ = true;
    return {to, PassEnd::kWriteFailed};
  }
  return {to, PassEnd::kEndOfInput};
}

ContainerPatchWork::Stream& ContainerPatchWork::StreamOf(StreamKey key) {
  // Packets of one stream mostly follow each other; a map's elements stay where they are.
  if (lastStream_ == nullptr || lastKey_ != key) {
    lastStream_ = &streams_.try_emplace(key, codes_).first->second;
    lastKey_ = key;
  }
  return *lastStream_;
}

std::uint8_t& ContainerPatchWork::ByteAt(std::uint64_t offset) {
  if (offset < pieceFrom_) {
    return held_[static_cast<std::size_t>(offset - heldFrom_)];
  }
  return piece_->data[offset - piece_->offset];
}

void ContainerPatchWork::Payload(StreamKey key, std::span<std::uint8_t> bytes,
                                 std::uint64_t offset) {
  Stream& stream = StreamOf(key);
  ScanEveryAction(stream.scanner, bytes, offset, index_, [&](const ScanAction& action) {
    switch (action.kind) {
      case ScanAction::kReplaceProfile:
        stream.open =
            ExtensionEdit{action.offset, 0, action.value, 0, ByteAt(action.offset), 0, false};
        stream.openCrossedPacket = false;
        stream.openUnderCrc = false;
        ++openPairs_;
        break;
      case ScanAction::kReplaceLevel:
        if (stream.open) {
          Settle(key, stream, action.offset, action.value);
        }
        break;
      case ScanAction::kRefuse:     // a pack start code inside video means nothing here
      case ScanAction::kStartCode:  // not asked for
        break;
    }
  });
}

void ContainerPatchWork::Settle(StreamKey key, Stream& stream, std::uint64_t levelOffset,
                                std::uint8_t level) {
  ExtensionEdit edit = *stream.open;
  stream.open.reset();
  --openPairs_;
  edit.levelOffset = levelOffset;
  edit.level = level;
  edit.oldLevel = ByteAt(levelOffset);
  edit.hasLevel = true;
  // Only the bytes of this packet count: a first byte in a packet before is judged by the CRC
  // of that packet, if any.
  const bool profileHere = !stream.openCrossedPacket;
  if (stream.openUnderCrc && edit.profile != edit.oldProfile) {
    RefuseCrc(key);
  }
  stream.openCrossedPacket = false;
  stream.openUnderCrc = false;
  stream.pairInPacket = stream.pairInPacket || edit.level != edit.oldLevel ||
                        (profileHere && edit.profile != edit.oldProfile);
  ++extensions_;
  if (late_ != nullptr && edit.profileOffset < pieceFrom_) {
    late_->push_back({edit.profileOffset, edit.profile});
    ByteAt(edit.levelOffset) = edit.level;
  } else if (writer_ != nullptr || late_ != nullptr) {
    ByteAt(edit.profileOffset) = edit.profile;
    ByteAt(edit.levelOffset) = edit.level;
  } else if (!edits_->Add(edit)) {
    writeFailed_ = true;
  }
}

void ContainerPatchWork::PacketStart(StreamKey key, bool crcOfPrevious) {
  Stream& stream = StreamOf(key);
  // Recomputing the CRC would mean going back over the packet before: refuse instead, but only
  // for a byte that changes. A first byte at the packet's end is judged once its pair is whole.
  if (crcOfPrevious && stream.pairInPacket) {
    RefuseCrc(key);
  }
  stream.pairInPacket = false;
  if (stream.open && !stream.openCrossedPacket) {
    stream.openCrossedPacket = true;
    stream.openUnderCrc = crcOfPrevious;
  }
}

void ContainerPatchWork::RefuseCrc(StreamKey key) {
  if (!refusal_) {
    refusal_ = "a PES packet of video stream " + StreamKeyText(key) +
               " carries a CRC of the packet before, whose sequence extension a patch would "
               "change";
    refusedAt_ = pieceFrom_;
  }
}

void ContainerPatchWork::Break(StreamKey key) {
  Stream& stream = StreamOf(key);
  if (stream.open) {
    stream.open.reset();
    --openPairs_;
  }
  stream.scanner = ExtensionScanner(codes_);
}

void ContainerPatchWork::FinishAlone(const ExtensionEdit& edit) {
  ++extensions_;
  if (late_ != nullptr) {
    late_->push_back({edit.profileOffset, edit.profile});
  } else if (writer_ != nullptr) {
    // Held back since it was found; were it not, it would be written already, and not counted.
    if (edit.profileOffset < heldFrom_ || edit.profileOffset - heldFrom_ >= held_.size()) {
      --extensions_;
      return;
    }
    ByteAt(edit.profileOffset) = edit.profile;
  } else if (!edits_->Add(edit)) {
    writeFailed_ = true;
  }
}

bool ContainerPatchWork::WriteOut(bool all) {
  std::uint64_t cut = std::numeric_limits<std::uint64_t>::max();
  if (!all) {
    for (const auto& [key, stream] : streams_) {
      if (stream.open) {
        cut = std::min(cut, stream.open->profileOffset);
      }
    }
  }
  // At the end of the stream the piece is gone: only held bytes remain.
  std::span<const std::uint8_t> taken;
  if (pieceTo_ > pieceFrom_) {
    taken = {piece_->data + (pieceFrom_ - piece_->offset),
             static_cast<std::size_t>(pieceTo_ - pieceFrom_)};
  }
  if (held_.empty() && cut >= pieceTo_) {
    return taken.empty() || writer_->Write(taken, pieceFrom_);
  }
  if (held_.empty()) {
    heldFrom_ = pieceFrom_;
  }
  held_.insert(held_.end(), taken.begin(), taken.end());
  pieceFrom_ = pieceTo_;  // the piece's bytes now live in held_
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(cut, heldFrom_ + held_.size()) - heldFrom_);
  if (count == 0) {
    return true;
  }
  if (!writer_->Write(std::span<const std::uint8_t>(held_.data(), count), heldFrom_)) {
    return false;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  heldFrom_ += count;
  return true;
}

void ContainerPatchWork::Finish(StretchEnding ending, const FollowingReader& /*readFollowing*/) {
  // A video stream that ends after an extension's first byte keeps that byte's replacement, as
  // in an elementary stream; any other pair still open is left alone.
  pieceFrom_ = pieceTo_;  // the last piece has been handed on: held bytes are all there is
  for (auto& [key, stream] : streams_) {
    if (stream.open && ending == StretchEnding::kStreamEnd && !refusal_ && !writeFailed_) {
      if (stream.openUnderCrc && stream.open->profile != stream.open->oldProfile) {
        RefuseCrc(key);
      } else {
        FinishAlone(*stream.open);
      }
    }
    stream.open.reset();
  }
  openPairs_ = 0;
  if (writer_ != nullptr && ending == StretchEnding::kStreamEnd && !held_.empty()) {
    if (!WriteOut(true)) {
      writeFailed_ = true;
    }
  }
}

}  // namespace stavrin
