#pragma once
// One read of a stream for the report: the survey of what its start codes declare, and what the
// reader itself notices (size, transport stream packets, an interruption).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <map>
#include "container/CopyRecord.h"
#include "container/Demux.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin::cli {

struct StreamReport {
  std::string path;
  std::uint64_t size = 0;
  std::uint32_t transportPacketSize = 0;  // 188 or 192 when the file looks like one
  bool interrupted = false;
  StreamSurvey survey;  // a container: its video streams' surveys joined, for the checks
  // The codec of the stream reported: a bare stream's, or one video stream's of a container
  // (VideoStreamReport).
  Codec codec = Codec::kMpeg2Video;
  // A container: what its demultiplexer learnt, each video stream's own survey, and why a patch
  // would refuse it (empty: it would not).
  ContainerFormat format = ContainerFormat::kElementary;
  std::optional<ContainerSummary> container;
  std::map<StreamKey, StreamSurvey> videoSurveys;
  // The container's copies of each video stream's indication; a stream may have copies and no
  // readable bytes.
  std::map<StreamKey, CopyRecord> videoCopies;
  // The report of one video stream of a container (see VideoStreamReport): its copies, and the
  // rates the container's index states.
  CopyRecord copies;
  StreamRates rates;
  std::string refusal;
  // A kind stavrin does not read, recognised from the first bytes (also with --format es).
  ForeignFormat foreign = ForeignFormat::kNone;

  bool IsProgramStream() const { return survey.packStartCodes() > 0; }
  // Refused unread: a kind stavrin does not read, whose start codes are not counted.
  bool NotRead() const { return foreign != ForeignFormat::kNone && !refusal.empty(); }
};

struct ScanOptions {
  // Read only the start of the stream, `probeLimit` bytes (for the warning given before a
  // patch, which needs the first sequence headers).
  bool headersOnly = false;
  std::uint64_t probeLimit = 1u << 20;
  // Set by Ctrl-C: the report ends where it stands, marked interrupted.
  const std::atomic<bool>* stop = nullptr;
  ContainerHandling containers = ContainerHandling::kAuto;
  std::optional<StreamKey> onlyStream;
  // The name failures give the file (empty: its path); "standard input" for /dev/stdin, say.
  std::string shownPath;
};

// Reads the file once. On a failure to open or read returns nullopt and sets `error`.
std::optional<StreamReport> ScanStream(const std::string& path, const ScanOptions& options,
                                       std::string& error);

// The kind stavrin does not read that the regular file at `path` is, judged by its first bytes;
// kNone also when it cannot be read (the job that follows says why).
ForeignFormat RecogniseFile(const std::string& path);

}  // namespace stavrin::cli
