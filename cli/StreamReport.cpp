/*
 * Reads a file once through SurveyFile and turns the outcome into a StreamReport. ScanStream maps
 * the scan options onto survey settings. On a failure to open or read it returns nullopt with a
 * message. Otherwise it copies what the demultiplexer learnt and merges each video stream's survey
 * into the joined survey, while also keeping each one under its key. RecogniseFile judges a file's
 * kind from its first bytes alone.
 */
#include "StreamReport.h"

#include "SurveyJob.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"

namespace stavrin::cli {

std::optional<StreamReport> ScanStream(const std::string& path, const ScanOptions& options,
                                       std::string& error) {
  StreamReport report;
  report.path = path;
  SurveySettings settings;
  settings.stop = options.stop;
  // A read limit is set only for headersOnly scans, which need just the first sequence headers.
  settings.readLimit = options.headersOnly ? options.probeLimit : 0;
  settings.containers = options.containers;
  settings.onlyStream = options.onlyStream;
  settings.headBytes = kFormatHeadBytes;  // judged for a kind stavrin does not read
  const SurveyOutcome outcome = SurveyFile(path, report.survey, settings);
  // The shown name is used only in failure messages, so standard input can be called by a friendly
  // name instead of its device path.
  const std::string& shown = options.shownPath.empty() ? path : options.shownPath;
  switch (outcome.end) {
    case SurveyOutcome::End::kOpenFailed:
      error = Cannot("open", shown, outcome.systemError);
      return std::nullopt;
    case SurveyOutcome::End::kReadFailed:
      error = Cannot("read", shown, outcome.systemError);
      // A nonzero cutShortFrom means the file was smaller when reading ended than when it began,
      // and the message gives both sizes.
      if (outcome.cutShortFrom != 0) {
        error += ": it was cut short while it was read (" + GroupDigits(outcome.size) + " of " +
                 GroupDigits(outcome.cutShortFrom) + " bytes)";
      }
      return std::nullopt;
    case SurveyOutcome::End::kStopped:
      // A stopped scan still yields a report, marked interrupted, so warnings about things not
      // found are held back.
      report.interrupted = true;
      break;
    case SurveyOutcome::End::kCompleted:
    case SurveyOutcome::End::kRefused:
      break;
  }
  report.size = outcome.size;
  report.format = outcome.format;
  report.codec = outcome.bareCodec;
  report.container = outcome.container;
  report.refusal = outcome.refusal;
  report.foreign = outcome.foreign;
  // With containers not demultiplexed, the outcome's foreign kind is replaced by one recognised
  // from the head bytes, so the report still names the foreign kind.
  if (options.containers == ContainerHandling::kElementaryOnly) {
    report.foreign = RecogniseForeign(outcome.head);
  }
  for (const auto& [key, survey] : outcome.videoSurveys) {
    report.survey.Append(survey);
    report.videoSurveys.emplace(key, survey);
  }
  report.videoCopies = outcome.videoCopies;
  // Transport packets are looked for only when the file was read as a bare stream and no patch
  // refuses it.
  if (report.format == ContainerFormat::kElementary && report.refusal.empty()) {
    report.transportPacketSize = TransportPacketSize(outcome.head);  // read as a bare stream
  }
  return report;
}

ForeignFormat RecogniseFile(const std::string& path) {
  File file = File::Open(path, File::Mode::kRead);
  std::vector<std::uint8_t> head(kFormatHeadBytes);
  // An unopenable or unreadable file gives kNone, leaving the explanation to the job that follows.
  if (!file.IsOpen() || !ReadHead(file, true, head)) {
    return ForeignFormat::kNone;
  }
  return RecogniseForeign(head);
}

}  // namespace stavrin::cli
