#include "JournalOpening.h"

#include <filesystem>
#include <optional>
#include <string>

#include "BatchFiles.h"
#include "Terminal.h"
#include "io/FileAccess.h"

namespace stavrin::cli {
namespace {

// A journal may not be written over a file the run patches: refused, with or without -f, as a
// destination that is the source is. Returns the message, if it is refused.
std::optional<std::string> JournalIsSource(const CommandLine& commandLine) {
  const std::optional<std::size_t> named = SourceNamedBy(commandLine.journal, commandLine.sources);
  if (!named) {
    return std::nullopt;
  }
  const std::string& source = commandLine.sources[*named];
  return Printable(commandLine.journal) +
         (source == commandLine.journal ? " is a SOURCE" : " is the SOURCE " + Printable(source)) +
         " itself: no place for the undo journal; nothing written";
}

// Why the journal named cannot be written, before anything is: a SOURCE, or a file that is
// there already without -f. (A dry run says it too, as the run would.)
std::optional<std::string> JournalRefusal(const CommandLine& commandLine) {
  if (std::optional<std::string> refusal = JournalIsSource(commandLine)) {
    return refusal;
  }
  if (!commandLine.force && StatusOfPath(commandLine.journal)) {
    return Printable(commandLine.journal) +
           " already exists; not overwritten (use -f to overwrite)";
  }
  return std::nullopt;
}

// The journal of a run that failed or stopped before it recorded any change is no use to
// anyone: it goes. One that records a change is always kept.
void RemoveJournalOfNothing(const CommandLine& commandLine, const JournalWriter& journal,
                            bool allDone) {
  if (journal.Blocks() == 0 && !allDone) {
    std::error_code ignored;
    std::filesystem::remove(commandLine.journal, ignored);
  }
}

}  // namespace

bool OpenJournal(const CommandLine& commandLine, JournalWriter& journal,
                 JournalWriter*& recording) {
  recording = nullptr;
  if (commandLine.journal.empty()) {
    return true;
  }
  if (const std::optional<std::string> refusal = JournalRefusal(commandLine)) {
    Complain(commandLine.dryRun ? "a run would fail: " + *refusal : *refusal);
    return false;
  }
  if (commandLine.dryRun) {
    return true;
  }
  if (!journal.Open(commandLine.journal)) {
    Complain(Cannot("create the undo journal", commandLine.journal, journal.LastError()) +
             "; nothing written");
    return false;
  }
  recording = &journal;
  return true;
}

bool CloseJournal(const CommandLine& commandLine, JournalWriter& journal, bool allDone) {
  const bool closed = journal.Close();
  RemoveJournalOfNothing(commandLine, journal, allDone);
  if (!closed && (allDone || journal.Blocks() > 0)) {
    Complain(Cannot("close the undo journal", commandLine.journal, journal.LastError()));
    return false;
  }
  return true;
}

}  // namespace stavrin::cli
