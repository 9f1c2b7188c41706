#pragma once
// Puts back what the in-place patches of an undo journal changed. Every file is checked before
// any byte is written: each must still be the file the journal names (same identity and size),
// and each change must hold either the bytes the patch wrote or, where a run was cut short before
// it wrote them, the bytes as they were. Anything else means the file changed since, and nothing
// is written at all.

#include <cstdint>
#include <string>
#include <vector>

#include "Journal.h"

namespace stavrin {

struct UndoOutcome {
  enum class End {
    kRestored,         // every change written back (or never written)
    kJournalUnusable,  // unreadable or damaged; `journalError` says how
    kFileOpenFailed,   // a file of the journal could not be opened for writing
    kNotTheSameFile,   // another file stands at the path now
    kSizeChanged,      // the file's size is not the journal's
    kBytesChanged,     // a change holds neither the old nor the new bytes
    kReadFailed,       // the bytes of a change could not be read
    kWriteFailed,      // a write failed; the changes already put back are counted
  };
  End end = End::kRestored;
  std::string path;  // the file concerned, when one is
  std::string journalError;
  std::size_t journalErrorLine = 0;
  int systemError = 0;
  std::uint64_t offset = 0;         // kBytesChanged: where
  std::vector<std::uint8_t> found;  // kBytesChanged: what the file holds there
  std::vector<std::uint8_t> wrote;  // kBytesChanged: what the patch wrote there
  std::uint64_t expectedSize = 0;   // kSizeChanged
  std::uint64_t actualSize = 0;     // kSizeChanged
  std::uint64_t files = 0;          // files with at least one change put back
  std::uint64_t changesRestored = 0;
  // Already held the old bytes: undone before, or (in a run that was stopped or failed) never
  // written.
  std::uint64_t changesNeverWritten = 0;
  // How the journal ends: a cut one is undone for what it holds.
  JournalParse::Ending journalEnding = JournalParse::Ending::kWhole;
};

// Undoes the journal's blocks.
UndoOutcome UndoJournal(const JournalParse& journal);

// Reads the journal at `path` and undoes it.
UndoOutcome UndoJournalFile(const std::string& path);

}  // namespace stavrin
