// stavrin: the command-line front end of the patch engine.

#include "CommandLine.h"
#include "InfoCommand.h"
#include "PatchCommand.h"
#include "Platform.h"
#include "UndoCommand.h"

int main(int argc, char** argv) {
  stavrin::cli::InstallStopHandlers();
  stavrin::cli::IgnoreBrokenPipes();
  stavrin::cli::CommandLine commandLine;
  if (const std::optional<int> status = stavrin::cli::ParseCommandLine(argc, argv, commandLine)) {
    return *status;
  }
  if (!commandLine.undo.empty()) {
    return stavrin::cli::RunUndoCommand(commandLine);
  }
  // --check reads each file as --info does.
  return commandLine.info || commandLine.check ? stavrin::cli::RunInfoCommand(commandLine)
                                               : stavrin::cli::RunPatchCommand(commandLine);
}
