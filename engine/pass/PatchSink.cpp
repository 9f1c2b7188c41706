#include "PatchSink.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace stavrin {

bool WriteEdit(File& file, const ExtensionEdit& edit) {
  if (!edit.Changes()) {
    return true;  // nothing to write: the file keeps its modification time too
  }
  if (edit.hasLevel && edit.levelOffset == edit.profileOffset + 1) {
    const std::uint8_t pair[2] = {edit.profile, edit.level};
    return file.WriteAt(edit.profileOffset, pair, 2);
  }
  // Apart (the two bytes lie in two packets of a container), or the first alone.
  if (edit.profile != edit.oldProfile && !file.WriteAt(edit.profileOffset, &edit.profile, 1)) {
    return false;
  }
  return !edit.hasLevel || edit.level == edit.oldLevel ||
         file.WriteAt(edit.levelOffset, &edit.level, 1);
}

bool WriteBytes(File& file, std::span<const ByteEdit> bytes) {
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i].value == bytes[i].old) {
      ++i;
      continue;
    }
    const std::uint64_t from = bytes[i].offset;
    run.clear();
    for (; i < bytes.size() && bytes[i].offset == from + run.size() &&
           bytes[i].value != bytes[i].old;
         ++i) {
      run.push_back(bytes[i].value);
    }
    if (!file.WriteAt(from, run.data(), run.size())) {
      return false;
    }
  }
  return true;
}

void CopySink::Begin(Piece& piece, std::size_t from, std::size_t to) {
  piece_ = &piece;
  pieceFrom_ = piece.offset + from;
  pieceTo_ = piece.offset + to;
}

std::uint8_t* CopySink::Where(std::uint64_t offset) const {
  if (offset < pieceFrom_) {
    return const_cast<std::uint8_t*>(held_.data()) + (offset - heldFrom_);
  }
  return piece_->data + (offset - piece_->offset);
}

PatchSink::Made CopySink::Edit(const ExtensionEdit& edit) {
  if (!edit.hasLevel) {
    // The stream ended after the first byte. Writing the pieces, it is written over the copy;
    // else only where it is still held back (were it not, it would have gone out already).
    if (passWrites_) {
      late_.push_back({edit.profileOffset, edit.profile});
    } else if (edit.profileOffset < heldFrom_ || edit.profileOffset - heldFrom_ >= held_.size()) {
      return Made::kPassed;
    } else {
      held_[static_cast<std::size_t>(edit.profileOffset - heldFrom_)] = edit.profile;
    }
  } else if (passWrites_ && edit.profileOffset < pieceFrom_) {
    late_.push_back({edit.profileOffset, edit.profile});
    *Where(edit.levelOffset) = edit.level;
  } else {
    *Where(edit.profileOffset) = edit.profile;
    *Where(edit.levelOffset) = edit.level;
  }
  ++made_;
  return Made::kMade;
}

PatchSink::Made CopySink::Bytes(std::span<const ByteEdit> bytes) {
  // Each byte lies in the piece, is held back, or (the pass writing the pieces) is written over
  // the copy later; one that has gone out already leaves the whole group as it was.
  const auto late = [&](std::uint64_t offset) { return passWrites_ && offset < pieceFrom_; };
  for (const ByteEdit& byte : bytes) {
    const bool here = byte.offset >= pieceFrom_ && byte.offset < pieceTo_;
    const bool held = !passWrites_ && byte.offset >= heldFrom_ &&
                      byte.offset - heldFrom_ < held_.size();
    if (!here && !held && !late(byte.offset)) {
      return Made::kPassed;
    }
  }
  for (const ByteEdit& byte : bytes) {
    if (late(byte.offset)) {
      late_.push_back({byte.offset, byte.value});
    } else {
      *Where(byte.offset) = byte.value;
    }
  }
  return Made::kMade;
}

bool CopySink::Taken(std::uint64_t upTo, std::uint64_t openFrom) {
  if (passWrites_) {
    return true;
  }
  pieceTo_ = upTo;
  return WriteOut(openFrom);
}

bool CopySink::StreamEnded() {
  pieceFrom_ = pieceTo_;  // the last piece has been handed on: held bytes are all there is
  return passWrites_ || held_.empty() || WriteOut(std::numeric_limits<std::uint64_t>::max());
}

bool CopySink::WriteOut(std::uint64_t cut) {
  // At the end of the stream the piece is gone: only held bytes remain.
  std::span<const std::uint8_t> taken;
  if (pieceTo_ > pieceFrom_) {
    taken = {piece_->data + (pieceFrom_ - piece_->offset),
             static_cast<std::size_t>(pieceTo_ - pieceFrom_)};
  }
  if (held_.empty() && cut >= pieceTo_) {
    return taken.empty() || writer_.Write(taken, pieceFrom_);
  }
  if (held_.empty()) {
    heldFrom_ = pieceFrom_;
  }
  held_.insert(held_.end(), taken.begin(), taken.end());
  pieceFrom_ = pieceTo_;  // the piece's bytes now live in held_
  // A cut before the bytes held has gone out already: nothing more is held for it.
  const auto count = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(cut, heldFrom_, heldFrom_ + held_.size()) - heldFrom_);
  if (count == 0) {
    return true;
  }
  if (!writer_.Write(std::span<const std::uint8_t>(held_.data(), count), heldFrom_)) {
    return false;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  heldFrom_ += count;
  return true;
}

bool CopySink::WriteLate() {
  for (const LateByte& byte : late_) {
    if (!writer_.Write({&byte.value, 1}, byte.offset)) {
      return false;
    }
  }
  return true;
}

PatchSink::Made InPlaceAtOnce::Edit(const ExtensionEdit& edit) {
  if (!WriteEdit(file_, edit)) {
    return Made::kFailed;
  }
  ++made_;
  return Made::kMade;
}

PatchSink::Made InPlaceAtOnce::Bytes(std::span<const ByteEdit> bytes) {
  return WriteBytes(file_, bytes) ? Made::kMade : Made::kFailed;
}

PatchSink::Made GatheredInPlace::Bytes(std::span<const ByteEdit> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return Made::kMade;
}

PatchSink::Made GatheredInPlace::Edit(const ExtensionEdit& edit) {
  gathered_.push_back(edit);
  ++gatheredTotal_;
  return Made::kMade;
}

bool GatheredInPlace::Taken(std::uint64_t /*upTo*/, std::uint64_t /*openFrom*/) {
  // Both bytes of every gathered edit have been read: a batch may be written now.
  if (file_ == nullptr || gathered_.size() + bytes_.size() < kMostGatheredEdits) {
    return true;
  }
  writtenInBatches_ = true;
  return Commit();
}

bool GatheredInPlace::Commit() {
  if ((gathered_.empty() && bytes_.empty()) || file_ == nullptr) {
    return true;
  }
  const auto fail = [&](Failure failure, int error) {
    failure_ = failure;
    systemError_ = error;
    return false;
  };
  // A file cut short since it was scanned must not grow back with a few bytes patched far out.
  std::uint64_t needed = 0;
  if (!gathered_.empty()) {
    const ExtensionEdit& last = gathered_.back();
    needed = (last.hasLevel ? last.levelOffset : last.profileOffset) + 1;
  }
  for (const ByteEdit& byte : bytes_) {
    needed = std::max(needed, byte.offset + 1);
  }
  const std::optional<FileStatus> now = file_->Status();
  if (!now || now->size < 0 || static_cast<std::uint64_t>(now->size) < needed) {
    return fail(Failure::kCutShort, 0);
  }
  if (beforeWriting_ && !beforeWriting_(gathered_, bytes_)) {
    return fail(Failure::kJournal, 0);
  }
  for (const ExtensionEdit& edit : gathered_) {
    if (!WriteEdit(*file_, edit)) {
      return fail(Failure::kWrite, file_->LastError());
    }
    ++made_;
  }
  gathered_.clear();
  if (!WriteBytes(*file_, bytes_)) {
    return fail(Failure::kWrite, file_->LastError());
  }
  bytes_.clear();
  return true;
}

}  // namespace stavrin
