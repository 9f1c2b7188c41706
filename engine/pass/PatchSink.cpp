#include "PatchSink.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace stavrin {

bool WriteBytes(File& file, std::span<const ByteEdit> bytes) {
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i].value == bytes[i].old) {
      ++i;
      continue;
    }
    const std::uint64_t from = bytes[i].offset;
    run.clear();
    for (;
         i < bytes.size() && bytes[i].offset == from + run.size() && bytes[i].value != bytes[i].old;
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

PatchSink::Made CopySink::Edit(std::span<const ByteEdit> group) {
  const Made made = Place(group);
  made_ += made == Made::kMade ? 1 : 0;
  return made;
}

PatchSink::Made CopySink::Bytes(std::span<const ByteEdit> bytes, const ByteGroup& /*group*/) {
  return Place(bytes);
}

PatchSink::Made CopySink::Place(std::span<const ByteEdit> bytes) {
  // Each byte lies in the piece, is held back, or (the pass writing the pieces) is written over
  // the copy later; one that has gone out already leaves the whole group as it was. Once a
  // piece is taken its bytes are no longer "in the piece": an edit handed on at the end of the
  // stream finds them held back or written over the copy.
  const auto late = [&](std::uint64_t offset) { return passWrites_ && offset < pieceFrom_; };
  for (const ByteEdit& byte : bytes) {
    const bool here = byte.offset >= pieceFrom_ && byte.offset < pieceTo_;
    const bool held =
        !passWrites_ && byte.offset >= heldFrom_ && byte.offset - heldFrom_ < held_.size();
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
  pieceTo_ = upTo;
  if (passWrites_) {
    pieceFrom_ = upTo;  // the pass writes the piece now
    return true;
  }
  const bool written = WriteOut(openFrom);
  pieceFrom_ = pieceTo_;  // gone out, or held back
  return written;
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

PatchSink::Made InPlaceAtOnce::Edit(std::span<const ByteEdit> group) {
  if (!WriteBytes(file_, group)) {
    return Made::kFailed;
  }
  ++made_;
  return Made::kMade;
}

PatchSink::Made InPlaceAtOnce::Bytes(std::span<const ByteEdit> bytes, const ByteGroup& /*group*/) {
  return WriteBytes(file_, bytes) ? Made::kMade : Made::kFailed;
}

PatchSink::Made GatheredInPlace::Bytes(std::span<const ByteEdit> bytes, const ByteGroup& group) {
  groups_.push_back({group, bytes_.size(), bytes.size()});
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return Made::kMade;
}

PatchSink::Made GatheredInPlace::Edit(std::span<const ByteEdit> group) {
  gathered_.Add(group);
  ++gatheredTotal_;
  return Made::kMade;
}

bool GatheredInPlace::Taken(std::uint64_t /*upTo*/, std::uint64_t openFrom) {
  // Both bytes of every gathered edit have been read: a batch may be written now, unless a
  // check still to come may cover some of them (it is written with them), up to a limit.
  if (file_ == nullptr || gathered_.size() + bytes_.size() < kMostGatheredEdits) {
    return true;
  }
  writtenInBatches_ = true;
  // Bytes from `openFrom` on may yet be covered by a check still to come: they wait for it.
  return Commit(openFrom);
}

bool GatheredInPlace::Commit(std::uint64_t before) {
  if ((gathered_.empty() && bytes_.empty()) || file_ == nullptr) {
    return true;
  }
  // What lies from `before` on stays gathered for the next batch.
  EditGroups laterEdits;
  std::vector<ByteEdit> laterBytes;
  std::vector<Group> laterGroups;
  if (before != std::numeric_limits<std::uint64_t>::max()) {
    laterEdits = gathered_.TakeFrom(before);
    std::vector<ByteEdit> nowBytes;
    std::vector<Group> nowGroups;
    for (const Group& group : groups_) {
      const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(group.first);
      const auto to = from + static_cast<std::ptrdiff_t>(group.count);
      const bool waits = group.what.coversTo > before ||
                         std::any_of(from, to, [before](const ByteEdit& b) { return b.offset >= before; });
      std::vector<ByteEdit>& into = waits ? laterBytes : nowBytes;
      (waits ? laterGroups : nowGroups).push_back({group.what, into.size(), group.count});
      into.insert(into.end(), from, to);
    }
    bytes_ = std::move(nowBytes);
    groups_ = std::move(nowGroups);
  }
  const auto fail = [&](Failure failure, int error) {
    failure_ = failure;
    systemError_ = error;
    return false;
  };
  // A file cut short since it was scanned must not grow back with a few bytes patched far out.
  std::uint64_t needed = 0;
  for (const ByteEdit& byte : gathered_.bytes()) {
    needed = std::max(needed, byte.offset + 1);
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
  const bool written = WriteGathered();
  gathered_ = std::move(laterEdits);
  bytes_ = std::move(laterBytes);
  groups_ = std::move(laterGroups);
  return written || fail(Failure::kWrite, systemError_);
}

namespace {

// One byte that changes, and whose it is: a scanner's edit's (its index) or a group's (the
// number of edits, then its index).
struct Change {
  std::uint64_t offset;
  std::uint8_t value;
  std::uint8_t old;
  std::size_t owner;
};

// Owners bound to be written together, as sets that join.
class Together {
 public:
  explicit Together(std::size_t owners) : parent_(owners) {
    for (std::size_t i = 0; i < owners; ++i) {
      parent_[i] = i;
    }
  }
  std::size_t Of(std::size_t owner) {
    while (parent_[owner] != owner) {
      owner = parent_[owner] = parent_[parent_[owner]];
    }
    return owner;
  }
  void Join(std::size_t a, std::size_t b) { parent_[Of(a)] = Of(b); }

 private:
  std::vector<std::size_t> parent_;
};

// Writes `changes` (in file order) each run of neighbours in one call; on a failure puts back
// what it had written, so the file holds all of them or, as far as the disk allows, none.
bool WriteAllOrNone(File& file, std::span<const Change> changes, int& error) {
  std::vector<std::uint8_t> run;
  std::size_t done = 0;
  for (std::size_t i = 0; i < changes.size();) {
    const std::uint64_t from = changes[i].offset;
    run.clear();
    std::size_t end = i;
    for (; end < changes.size() && changes[end].offset == from + run.size(); ++end) {
      run.push_back(changes[end].value);
    }
    if (!file.WriteAt(from, run.data(), run.size())) {
      error = file.LastError();  // the failure to report is the first
      for (std::size_t j = 0; j < done; ++j) {
        file.WriteAt(changes[j].offset, &changes[j].old, 1);
      }
      return false;
    }
    done = end;
    i = end;
  }
  return true;
}

}  // namespace

bool GatheredInPlace::WriteGathered() {
  const std::size_t edits = gathered_.size();
  std::vector<Change> changes;
  changes.reserve(gathered_.bytes().size() + bytes_.size());
  for (std::size_t i = 0; i < edits; ++i) {
    for (const ByteEdit& byte : gathered_[i]) {
      if (byte.value != byte.old) {
        changes.push_back({byte.offset, byte.value, byte.old, i});
      }
    }
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (std::size_t b = groups_[g].first; b < groups_[g].first + groups_[g].count; ++b) {
      if (bytes_[b].value != bytes_[b].old) {
        changes.push_back({bytes_[b].offset, bytes_[b].value, bytes_[b].old, edits + g});
      }
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.offset < b.offset; });
  // A group's bytes go together, and a check goes with every byte of the range it covers.
  Together together(edits + groups_.size());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const ByteGroup& what = groups_[g].what;
    auto at =
        std::lower_bound(changes.begin(), changes.end(), what.coversFrom,
                         [](const Change& c, std::uint64_t offset) { return c.offset < offset; });
    for (; at != changes.end() && at->offset < what.coversTo; ++at) {
      together.Join(at->owner, edits + g);
    }
  }
  // Each set in one go, in the file order of its first byte.
  std::map<std::size_t, std::vector<Change>> sets;
  std::vector<std::size_t> order;
  for (const Change& change : changes) {
    std::vector<Change>& set = sets[together.Of(change.owner)];
    if (set.empty()) {
      order.push_back(together.Of(change.owner));
    }
    set.push_back(change);
  }
  std::vector<bool> unwritten(edits + groups_.size(), false);
  bool failed = false;
  for (const std::size_t root : order) {
    if (!failed && WriteAllOrNone(*file_, sets[root], systemError_)) {
      continue;
    }
    failed = true;
    for (const Change& change : sets[root]) {
      unwritten[change.owner] = true;
    }
  }
  for (std::size_t i = 0; i < edits; ++i) {
    made_ += unwritten[i] ? 0 : 1;
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (unwritten[edits + g]) {
      ++groupsNotWritten_[groups_[g].what.name];
    }
  }
  return !failed;
}

}  // namespace stavrin
