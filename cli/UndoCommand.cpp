#include "UndoCommand.h"

#include <cstdio>
#include <string>

#include "FileAccess.h"
#include "JournalUndo.h"
#include "ReportOutput.h"

namespace stavrin::cli {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += (text.empty() ? "0x" : "") + std::string(digits);
  }
  return text;
}

std::string WithReason(int error) {
  return error != 0 ? " (" + SystemErrorText(error) + ")" : std::string();
}

std::string RefusalText(const UndoOutcome& undo, const std::string& journal) {
  switch (undo.end) {
    case UndoOutcome::End::kRestored:
      break;
    case UndoOutcome::End::kJournalUnusable:
      if (undo.journalErrorLine > 0) {
        return journal + " line " + std::to_string(undo.journalErrorLine) + ": " +
               undo.journalError;
      }
      return journal + ": " + undo.journalError +
             (undo.path.empty() ? "" : " (" + undo.path + ")") + WithReason(undo.systemError);
    case UndoOutcome::End::kFileOpenFailed:
      return "could not open " + undo.path + WithReason(undo.systemError);
    case UndoOutcome::End::kNotTheSameFile:
      return undo.path + " is not the file the journal recorded (it was replaced since)";
    case UndoOutcome::End::kSizeChanged:
      return undo.path + " changed since: " + GroupDigits(undo.actualSize) + " bytes, not " +
             GroupDigits(undo.expectedSize);
    case UndoOutcome::End::kBytesChanged:
      return undo.path + " changed since: byte " + std::to_string(undo.offset) + " holds " +
             Hex(undo.found) + ", not " + Hex(undo.wrote) + " as the patch wrote";
    case UndoOutcome::End::kReadFailed:
      return "could not read " + undo.path + " at byte " + std::to_string(undo.offset) +
             WithReason(undo.systemError);
    case UndoOutcome::End::kWriteFailed:
      break;
  }
  return {};
}

}  // namespace

int RunUndoCommand(const CommandLine& commandLine) {
  const UndoOutcome undo = UndoJournalFile(commandLine.undo);
  if (undo.end == UndoOutcome::End::kWriteFailed) {
    std::fprintf(stderr,
                 "stavrin: could not write %s%s after %s of its changes; run --undo again once "
                 "it can be written\n",
                 undo.path.c_str(), WithReason(undo.systemError).c_str(),
                 GroupDigits(undo.changesRestored).c_str());
    return kExitFailure;
  }
  if (undo.end != UndoOutcome::End::kRestored) {
    std::fprintf(stderr, "stavrin: %s; nothing undone\n",
                 RefusalText(undo, commandLine.undo).c_str());
    return kExitFailure;
  }
  if (!commandLine.quiet) {
    std::fprintf(stderr, "stavrin: %s: %s %s put back in %s %s%s\n", commandLine.undo.c_str(),
                 GroupDigits(undo.changesRestored).c_str(),
                 undo.changesRestored == 1 ? "change" : "changes", GroupDigits(undo.files).c_str(),
                 undo.files == 1 ? "file" : "files",
                 undo.changesNeverWritten > 0
                     ? (", " + GroupDigits(undo.changesNeverWritten) + " never written").c_str()
                     : "");
  }
  return kExitSuccess;
}

}  // namespace stavrin::cli
