#include "JournalUndo.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace stavrin {
namespace {

// One file of the journal, its blocks joined, opened and checked.
struct FileToRestore {
  const JournalFile* first = nullptr;  // path, size and identity as the journal gives them
  std::vector<const JournalChange*> changes;
  File file;
  std::vector<const JournalChange*> toWrite;  // the changes that hold the new bytes
};

// Sorts the changes by offset and drops those recorded twice (one file patched twice at once,
// under two names, by an older version); true when two different changes overlap.
bool Overlap(std::vector<const JournalChange*>& changes) {
  std::sort(changes.begin(), changes.end(), [](const JournalChange* a, const JournalChange* b) {
    return std::tie(a->offset, a->before, a->after) < std::tie(b->offset, b->before, b->after);
  });
  changes.erase(
      std::unique(changes.begin(), changes.end(),
                  [](const JournalChange* a, const JournalChange* b) { return *a == *b; }),
      changes.end());
  for (std::size_t i = 1; i < changes.size(); ++i) {
    if (changes[i - 1]->offset + changes[i - 1]->before.size() > changes[i]->offset) {
      return true;
    }
  }
  return false;
}

// Opens and checks one file; false with `outcome` saying why it cannot be restored.
bool Check(FileToRestore& target, UndoOutcome& outcome) {
  const JournalFile& named = *target.first;
  outcome.path = named.path;
  target.file = File::Open(named.path, File::Mode::kReadWrite);
  if (!target.file.IsOpen()) {
    outcome.end = UndoOutcome::End::kFileOpenFailed;
    outcome.systemError = target.file.LastError();
    return false;
  }
  const std::optional<FileStatus> status = target.file.Status();
  if (!status || status->kind != FileKind::kRegular || !status->identity ||
      !(*status->identity == named.identity)) {
    outcome.end = UndoOutcome::End::kNotTheSameFile;
    return false;
  }
  if (status->size < 0 || static_cast<std::uint64_t>(status->size) != named.size) {
    outcome.end = UndoOutcome::End::kSizeChanged;
    outcome.expectedSize = named.size;
    outcome.actualSize = static_cast<std::uint64_t>(std::max<std::int64_t>(status->size, 0));
    return false;
  }
  for (const JournalChange* change : target.changes) {
    std::vector<std::uint8_t> found(change->after.size());
    const std::int64_t count = target.file.ReadAt(change->offset, found.data(), found.size());
    if (count != static_cast<std::int64_t>(found.size())) {
      outcome.end = UndoOutcome::End::kReadFailed;
      outcome.systemError = count < 0 ? target.file.LastError() : 0;
      outcome.offset = change->offset;
      return false;
    }
    if (found == change->after) {
      target.toWrite.push_back(change);
    } else if (found == change->before) {
      ++outcome.changesNeverWritten;
    } else {
      outcome.end = UndoOutcome::End::kBytesChanged;
      outcome.offset = change->offset;
      outcome.found = found;
      outcome.wrote = change->after;
      return false;
    }
  }
  return true;
}

// Whether a change the cut last block kept holds the bytes the patch wrote.
bool CutBlockWasWritten(const JournalParse& journal, const std::vector<FileToRestore>& targets) {
  const JournalFile& cut = journal.files.back();
  for (const FileToRestore& target : targets) {
    if (!(target.first->identity == cut.identity)) {
      continue;
    }
    // toWrite keeps the order of the changes: by offset.
    for (const JournalChange& change : cut.changes) {
      const auto at = std::lower_bound(target.toWrite.begin(), target.toWrite.end(), change.offset,
                                       [](const JournalChange* written, std::uint64_t offset) {
                                         return written->offset < offset;
                                       });
      if (at != target.toWrite.end() && **at == change) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

UndoOutcome UndoJournal(const JournalParse& journal) {
  UndoOutcome outcome;
  if (!journal.error.empty()) {
    outcome.end = UndoOutcome::End::kJournalUnusable;
    outcome.journalError = journal.error;
    outcome.journalErrorLine = journal.errorLine;
    return outcome;
  }
  outcome.journalEnding = journal.ending;
  // Blocks of one file, wherever they stand in the journal and whichever name (or link) they
  // give it, are undone together.
  std::vector<FileToRestore> targets;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> index;
  for (const JournalFile& block : journal.files) {
    const auto key = std::make_pair(block.identity.volume, block.identity.index);
    auto [at, added] = index.emplace(key, targets.size());
    if (added) {
      targets.emplace_back();
      targets.back().first = &block;
    } else if (targets[at->second].first->size != block.size) {
      outcome.end = UndoOutcome::End::kJournalUnusable;
      outcome.journalError = "one file with two sizes";
      outcome.path = block.path;
      return outcome;
    }
    for (const JournalChange& change : block.changes) {
      targets[at->second].changes.push_back(&change);
    }
  }
  for (FileToRestore& target : targets) {
    if (Overlap(target.changes)) {
      outcome.end = UndoOutcome::End::kJournalUnusable;
      outcome.journalError = "two changes of one file overlap";
      outcome.path = target.first->path;
      return outcome;
    }
  }

  for (FileToRestore& target : targets) {
    if (!Check(target, outcome)) {
      return outcome;
    }
  }
  outcome.path.clear();
  if (journal.ending == JournalParse::Ending::kJournalCut &&
      !CutBlockWasWritten(journal, targets)) {
    // Killed while it wrote the block, before any of its bytes: nothing it lost was written.
    outcome.journalEnding = JournalParse::Ending::kRunCutShort;
  }
  for (FileToRestore& target : targets) {
    for (const JournalChange* change : target.toWrite) {
      if (!target.file.WriteAt(change->offset, change->before.data(), change->before.size())) {
        outcome.end = UndoOutcome::End::kWriteFailed;
        outcome.path = target.first->path;
        outcome.systemError = target.file.LastError();
        return outcome;
      }
      ++outcome.changesRestored;
    }
    if (!target.toWrite.empty()) {
      ++outcome.files;
    }
    if (!target.file.Close()) {
      outcome.end = UndoOutcome::End::kWriteFailed;
      outcome.path = target.first->path;
      outcome.systemError = target.file.LastError();
      return outcome;
    }
  }
  return outcome;
}

UndoOutcome UndoJournalFile(const std::string& path) {
  int systemError = 0;
  const JournalParse journal = ReadJournal(path, systemError);
  UndoOutcome outcome = UndoJournal(journal);
  outcome.systemError = outcome.end == UndoOutcome::End::kJournalUnusable && systemError != 0
                            ? systemError
                            : outcome.systemError;
  return outcome;
}

}  // namespace stavrin
