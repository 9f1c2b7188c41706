#include "InfoCommand.h"

#include <cstdio>
#include <string>

#include "JsonWriter.h"
#include "PatchSettings.h"
#include "Platform.h"
#include "ReportOutput.h"
#include "StreamReport.h"

namespace stavrin::cli {

int RunInfoCommand(const CommandLine& commandLine) {
  static std::atomic<bool> stop{false};
  InstallInterruptHandler(stop);
  const ReportChoice choice{commandLine.profileCode, commandLine.levelCode};
  JsonWriter json;
  json.BeginObject();
  json.Key("files");
  json.BeginArray();
  bool anyFailed = false;
  bool first = true;
  for (const std::string& source : commandLine.sources) {
    std::string error;
    const std::optional<StreamReport> report = ScanStream(
        source, ScanOptions{false, 0, &stop, commandLine.format, commandLine.pid}, error);
    if (InterruptRequested()) {
      return kExitInterrupted;
    }
    if (!report) {
      anyFailed = true;
      std::fprintf(stderr, "stavrin: %s\n", error.c_str());
      if (commandLine.json) {
        WriteReportErrorJson(json, source, error);
      }
      continue;
    }
    if (commandLine.json) {
      WriteReportJson(json, *report, choice);
    } else {
      std::printf("%s%s", first ? "" : "\n", FormatReportText(*report, choice).c_str());
      std::fflush(stdout);
      first = false;
    }
  }
  json.EndArray();
  json.EndObject();
  if (commandLine.json) {
    std::printf("%s\n", json.Text().c_str());
  }
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
