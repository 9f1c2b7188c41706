#pragma once
// Reads a stream once, as a patch would, and tells a survey what the patch's scan sees. The
// report of a stream is made this way, so it counts exactly what a patch rewrites. Regular files
// are read by several workers in turns, like a patch.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <map>
#include "container/ContainerFormat.h"
#include "container/CopyRecord.h"
#include "container/Demux.h"
#include "format/mpeg2/Sighting.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin {

struct SurveySettings {
  unsigned workers = 0;  // as JobEnvironment::workers; 0: one per processor
  std::size_t pieceBytes = 0;
  const std::atomic<bool>* stop = nullptr;
  // The first this-many bytes of the stream are kept in SurveyOutcome::head.
  std::size_t headBytes = 4096;
  // Read the stream in order up to about this many bytes only (0: all of it); a survey of
  // the first headers, say. Reaching it is no stop: the survey completes there.
  std::uint64_t readLimit = 0;
  // As JobEnvironment::containers and onlyStream.
  ContainerHandling containers = ContainerHandling::kElementaryOnly;
  std::optional<StreamKey> onlyStream;
  // A container's video sightings go to each stream's own survey; given, this takes them all too.
  SightingSink* videoSightings = nullptr;
};

struct SurveyOutcome {
  enum class End { kCompleted, kRefused, kStopped, kOpenFailed, kReadFailed };
  End end = End::kCompleted;
  int systemError = 0;
  std::uint64_t size = 0;  // bytes read, in order, to the end; a refused regular file: its size
  std::optional<std::uint64_t> refusedAt;  // the offset of a pack start code's first byte
  std::vector<std::uint8_t> head;          // the first bytes of the stream
  // A container: what its demultiplexer learnt, and the survey of each video stream (the
  // survey passed in then stays empty).
  ContainerFormat format = ContainerFormat::kElementary;
  Codec bareCodec = Codec::kMpeg2Video;  // a bare stream's (FormatGuess::bareCodec)
  std::optional<ContainerSummary> container;
  std::map<StreamKey, StreamSurvey> videoSurveys;
  std::map<StreamKey, CopyRecord> videoCopies;  // the container's copies of each one's indication
  std::string refusal;  // why a patch would refuse the container (kRefused), as a clause
  ForeignFormat foreign = ForeignFormat::kNone;  // judged from the head, where one was read
  // kReadFailed of a regular file that ended before the size it had when opened: that size
  // (`size` is what could be read). 0 otherwise.
  std::uint64_t cutShortFrom = 0;
};

// Surveys the file at `path` into `survey` (which must be empty).
SurveyOutcome SurveyFile(const std::string& path, SightingSink& survey,
                         const SurveySettings& settings);

}  // namespace stavrin
