#pragma once
// The undo journal of a run: refused before anything is written where it cannot be written,
// opened for a run that writes, and closed (or removed, if it recorded nothing) after it.

#include "CommandLine.h"
#include "journal/Journal.h"

namespace stavrin::cli {

// Opens the journal --journal names, for a run that writes. False (and says why) where the run
// must not start: the journal is a SOURCE, is there already without -f, or cannot be created. A
// dry run opens nothing but refuses as the run would. `recording`: the open journal, or null.
bool OpenJournal(const CommandLine& commandLine, JournalWriter& journal, JournalWriter*& recording);

// After the run (`allDone`: every job done, no stop). False (and says why) when a journal worth
// keeping could not be closed.
bool CloseJournal(const CommandLine& commandLine, JournalWriter& journal, bool allDone);

}  // namespace stavrin::cli
