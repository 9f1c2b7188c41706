/*
 * Turns the result of undoing a journal into a message and an exit code for --undo. RunUndoCommand
 * calls UndoJournalFile once and then sorts the outcome. A write failure part-way reports how many
 * changes were already put back. Any other end except kRestored is a refusal, worded by
 * RefusalText. A restore is reported by RestoredText unless quiet is set, and a cut journal is
 * always reported and fails the exit.
 */
#include "UndoCommand.h"

#include <cstdio>
#include <string>

#include "Terminal.h"
#include "TextFormat.h"
#include "io/FileAccess.h"
#include "journal/JournalUndo.h"

namespace stavrin::cli {
namespace {

// Adds the system's text in parentheses only for a nonzero code, so an error of 0 adds nothing to
// the message.
std::string WithReason(int error) {
  return error != 0 ? " (" + SystemErrorText(error) + ")" : std::string();
}

// Returns an empty string for kRestored and kWriteFailed, because the caller words those two
// outcomes itself; each other end names the path and what was found there.
std::string RefusalText(const UndoOutcome& undo, const std::string& journal) {
  switch (undo.end) {
    case UndoOutcome::End::kRestored:
      break;
    case UndoOutcome::End::kJournalUnusable:
      // A positive line number points at the journal's own text; otherwise the message may add the
      // file involved and the system error.
      if (undo.journalErrorLine > 0) {
        return Printable(journal) + " line " + std::to_string(undo.journalErrorLine) + ": " +
               undo.journalError;
      }
      return Printable(journal) + ": " + undo.journalError +
             (undo.path.empty() ? "" : " (" + Printable(undo.path) + ")") +
             WithReason(undo.systemError);
    case UndoOutcome::End::kFileOpenFailed:
      return Cannot("open", undo.path, undo.systemError);
    case UndoOutcome::End::kNotTheSameFile:
      return Printable(undo.path) + " is not the file the journal recorded (it was replaced since)";
    case UndoOutcome::End::kSizeChanged:
      return Printable(undo.path) + " changed since: " + GroupDigits(undo.actualSize) +
             " bytes, not " + GroupDigits(undo.expectedSize);
    case UndoOutcome::End::kBytesChanged:
      return Printable(undo.path) + " changed since: byte " + std::to_string(undo.offset) +
             " holds " + HexCode(undo.found) + ", not " + HexCode(undo.wrote) +
             " as the patch wrote";
    case UndoOutcome::End::kReadFailed:
      return Cannot("read", undo.path, undo.systemError) + " at byte " +
             std::to_string(undo.offset);
    case UndoOutcome::End::kWriteFailed:
      break;
  }
  return {};
}

// "4 changes put back in 1 file", and what else the journal and the files said.
std::string RestoredText(const UndoOutcome& undo, const std::string& journal) {
  const auto changes = [](std::uint64_t count) { return Plural(count, "change"); };
  // Bytes that hold the old values were undone before, unless the run failed or stopped before
  // writing them: the journal cannot tell which.
  std::string text = Printable(journal) + ": ";
  // Only when nothing was restored but some changes already held the old bytes, e.g. 0 restored
  // and 3 never written, is the journal called already undone.
  if (undo.changesRestored == 0 && undo.changesNeverWritten > 0) {
    text += "already undone: its " + changes(undo.changesNeverWritten) + " hold the old bytes";
  } else {
    text += changes(undo.changesRestored) + " put back in " + Plural(undo.files, "file");
    if (undo.changesNeverWritten > 0) {
      text += ", " + GroupDigits(undo.changesNeverWritten) + " held the old bytes already";
    }
  }
  // The note depends on how the journal ended; a whole journal adds nothing.
  switch (undo.journalEnding) {
    case JournalParse::Ending::kWhole:
      break;
    case JournalParse::Ending::kRunCutShort:
      text += "; the journal ends before its run did (stopped): it names every change written";
      break;
    case JournalParse::Ending::kJournalCut:
      text += "; the journal was cut short: changes it lost are not put back";
      break;
  }
  return text;
}

}  // namespace

int RunUndoCommand(const CommandLine& commandLine) {
  const UndoOutcome undo = UndoJournalFile(commandLine.undo);
  // Checked first because the failure came after some changes were already put back: the message
  // gives that count and asks for another run.
  if (undo.end == UndoOutcome::End::kWriteFailed) {
    Complain(Cannot("write", undo.path, undo.systemError) + " after " +
             GroupDigits(undo.changesRestored) +
             " of its changes; run --undo again once it can be written");
    return kExitFailure;
  }
  if (undo.end != UndoOutcome::End::kRestored) {
    Complain(RefusalText(undo, commandLine.undo) + "; nothing undone");
    return kExitFailure;
  }
  // A cut journal is reported even under quiet and makes the exit a failure, since the changes it
  // lost stay unrestored.
  const bool cut = undo.journalEnding == JournalParse::Ending::kJournalCut;
  if (!commandLine.quiet || cut) {
    Complain(RestoredText(undo, commandLine.undo));
  }
  if (cut) {
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace stavrin::cli
