/*
 * Reads each source named on the command line with ScanStream and writes, for each one, either its
 * report (as text or JSON) or, under --check, its findings. All output goes through one
 * ReportStream, so a failed write to standard output makes the run fail. JSON output is built in
 * one JsonWriter across all sources and written once, at the end, as a single document holding a
 * "files" array. A stop signal ends the loop at once with the signal's exit status. A source that
 * cannot be read is complained of and counted as failed, while the others go on.
 */
#include "InfoCommand.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "CheckFindings.h"
#include "JsonWriter.h"
#include "PatchSettings.h"
#include "Platform.h"
#include "ReportOutput.h"
#include "StandardStreams.h"
#include "StreamReport.h"
#include "Terminal.h"
#include "TextFormat.h"

namespace stavrin::cli {
namespace {

// Standard output, with the first failure to write it kept: a report that did not reach its
// reader is a failed run.
class ReportStream {
 public:
  // Once error_ is set, every later write is skipped, so the first error is the one reported and
  // no output follows it. errno is cleared first so that a short write that sets no errno can be
  // told apart; it then falls back to EIO.
  void Write(const std::string& text) {
    errno = 0;
    if (error_ == 0 && (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                        std::fflush(stdout) != 0)) {
      error_ = errno != 0 ? errno : EIO;
    }
  }
  int Error() const { return error_; }

 private:
  int error_ = 0;
};

// Writes one source's check as an object: its path (with its hex bytes beside it when the path is
// not UTF-8), "ok" when no finding fails, then two arrays. Two passes over the same findings fill
// them: findings with note false go under "findings", those with note true under "notes".
void CheckJson(JsonWriter& json, const std::string& path, const std::vector<Finding>& findings) {
  json.BeginObject();
  json.Key("path");
  json.String(path);
  if (!Utf8Valid(path)) {
    json.Key("pathBytes");
    json.String(HexBytes(path));
  }
  json.Key("ok");
  json.Bool(!AnyFailing(findings));
  for (const bool notes : {false, true}) {
    json.Key(notes ? "notes" : "findings");
    json.BeginArray();
    for (const Finding& finding : findings) {
      if (finding.note != notes) {
        continue;
      }
      json.BeginObject();
      json.Key("stream");
      // A finding with an empty stream name gets a JSON null rather than an empty string.
      if (finding.stream.empty()) {
        json.Null();
      } else {
        json.String(finding.stream);
      }
      json.Key(notes ? "note" : "finding");
      json.String(finding.text);
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
}

}  // namespace

int RunInfoCommand(const CommandLine& commandLine) {
  // Static, so the flag outlives every scan that holds its address through ScanOptions.
  static std::atomic<bool> stop{false};
  const StopForwarding forwarding(stop);
  const ReportChoice choice{commandLine.profileCode, commandLine.levelCode};
  ReportStream out;
  JsonWriter json;
  // The document is begun even without --json; its text is written only when commandLine.json is
  // set.
  json.BeginObject();
  json.Key("files");
  json.BeginArray();
  bool anyFailed = false;
  bool anyFound = false;  // --check: a finding
  bool first = true;
  for (const std::string& source : commandLine.sources) {
    std::string error;
    // "-" is standard input, as for a patch; the report names it as the user did.
    const bool fromStdin = source == kStandardStream;
    const std::string readPath = fromStdin ? StandardInputPath() : source;
    std::optional<StreamReport> report;
    if (readPath.empty()) {
      error = "standard input cannot be read as a stream on this system";
    } else {
      report = ScanStream(readPath,
                          ScanOptions{false, 0, &stop, commandLine.format, commandLine.pid,
                                      fromStdin ? "standard input" : source},
                          error);
      if (report) {
        // The report names the source as given, so standard input shows as "-" rather than the
        // path it was read from.
        report->path = source;
      }
    }
    // Checked after every scan, whether or not it succeeded, so a stop returns before anything
    // further is printed, the JSON document included.
    if (StopSignal() != 0) {
      return ExitStatusOfSignal(StopSignal());
    }
    if (!report) {
      anyFailed = true;
      Complain(error);
      if (commandLine.json) {
        WriteReportErrorJson(json, source, error);
      }
      continue;
    }
    // In text mode, a source gets an "ok" line only when nothing fails, and then one line per
    // finding; --quiet drops notes and that ok line but never a failing finding. With --json,
    // nothing is printed per source.
    if (commandLine.check) {
      const std::vector<Finding> findings = CheckFindings(*report, commandLine.target);
      anyFound = anyFound || AnyFailing(findings);
      const std::string shown = fromStdin ? std::string("standard input") : Printable(source);
      if (commandLine.json) {
        CheckJson(json, source, findings);
      } else if (!AnyFailing(findings) && !commandLine.quiet) {
        out.Write(shown + ": ok\n");
      }
      for (const Finding& finding : findings) {
        if (!commandLine.json && !(finding.note && commandLine.quiet)) {
          out.Write(FindingLine(shown, finding) + "\n");
        }
      }
    } else if (commandLine.json) {
      WriteReportJson(json, *report, choice);
    } else {
      // A blank line separates consecutive text reports.
      if (!first) {
        out.Write("\n");
      }
      out.Write(FormatReportText(*report, choice));
      first = false;
    }
  }
  json.EndArray();
  json.EndObject();
  // Written even when every source failed; the files array then holds their error entries.
  if (commandLine.json) {
    out.Write(json.Text() + "\n");
  }
  // A failed write outweighs every other outcome: the run fails even if every check passed.
  if (out.Error() != 0) {
    Complain(Cannot("write the report to", "standard output", out.Error()));
    return kExitFailure;
  }
  return anyFailed || anyFound ? kExitFailure : kExitSuccess;
}

}  // namespace stavrin::cli
