#pragma once
// One conversion of one source stream, from opening the files to its outcome.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JobHost.h"
#include "PatchSettings.h"
#include "container/ContainerFormat.h"
#include "container/Demux.h"
#include "io/Destination.h"
#include "pass/PatchSink.h"

namespace stavrin {

enum class JobEnd {
  kCompleted,              // the end of input was reached
  kProgramStreamRefused,   // a pack start code was met
  kSourceOpenFailed,       // empty path, missing, unreadable (or, in place, not writable)
  kSourceNotAFile,         // in place: a pipe, a device, anything but a regular file
  kDestinationOpenFailed,  // copy mode
  kDestinationExists,      // copy mode: the destination policy does not overwrite it
  kDestinationIsSource,    // copy mode: the destination names the source file itself
  kReadFailed,             // the source failed in mid-stream
  kWriteFailed,            // a write to the destination (or, in place, to the source) failed
  kStopped,                // PatchSettings::stopRequested was seen at a safe point
  kNothingToPatch,         // JobEnvironment::requireExtension, and the stream has no extension
  kJournalFailed,          // in place: JobEnvironment::beforeWriting refused; nothing written
  kContainerRefused,       // a container that cannot be patched safely (JobOutcome::refusal)
};

struct JobOutcome {
  JobEnd end = JobEnd::kCompleted;
  bool inPlace = false;
  // The paths the job took from its settings (the destination is empty in place).
  std::string sourcePath;
  std::string destPath;
  std::uint64_t bytesConsumed = 0;  // bytes of the source scanned, in order
  // Sequence extensions that carry the chosen codes once the job is over: in the destination,
  // or in place written (or already so). After a failure, only those that really are.
  std::uint64_t extensionsPatched = 0;
  // A container's copies of the indication in its tables (PMT, program stream map) rewritten
  // with them, and the tables left alone because their CRC was already wrong (how many times,
  // the offset of the first).
  std::uint64_t containerCopiesPatched = 0;
  // Of those, H.264's in configuration records (avcC), which may be the only parameter sets:
  // a patch of them alone is no "nothing to patch".
  std::uint64_t recordParameterSetsPatched = 0;
  Unsearched tablesLeftAlone;
  std::vector<std::string> copyNotes;  // what the container's copies could not be made to say
  std::int64_t sourceSize = -1;        // as measured at the start (-1 if it could not be)
  bool destinationOpened = false;      // copy mode: the destination was created or emptied
  // What failed, for a front end that words its own messages: the path concerned and the
  // system's error number (0 when the system reported none).
  std::string failedPath;
  int systemError = 0;
  std::uint64_t refusedAt = 0;  // kProgramStreamRefused: the offset of the pack start code
  // In place, all or nothing was asked for, but the stream held more sequence extensions than
  // the job can gather: they were written in batches as the scan went.
  bool writtenInBatches = false;
  // In place, after a failed write: the sequence extensions found, and the tables and checks
  // (by name: "PMT section", "CRC-32 element") left as they were. Each check was written with
  // the bytes it covers, or neither was.
  std::uint64_t extensionsFound = 0;
  std::map<std::string, std::uint64_t> groupsNotWritten;
  // What the source was taken for; for a container, what its demultiplexer learnt.
  ContainerFormat format = ContainerFormat::kElementary;
  std::optional<ContainerSummary> container;
  std::string refusal;  // kContainerRefused: why, as a clause ("it is ...")
  ForeignFormat foreign = ForeignFormat::kNone;  // kContainerRefused: a kind stavrin does not read
  // kContainerRefused with ContainerHandling::kElementaryChecked: the first bytes are those of a
  // transport stream, or of the `foreign` kind, not those of an elementary stream.
  bool notElementary = false;
};

struct JobEnvironment {
  // The size of the pieces in which the source is read (0 for the default).
  std::size_t pieceBytes = 0;
  // Workers that share the reading of a regular file (0: one per processor). Their work is
  // done in order all the same; one worker alone reads in order too: progress as the bytes go
  // by, replacements written as they are found.
  unsigned workers = 1;
  // In place: gather the replacements and write them only once the whole stream is scanned,
  // so that a refusal, a failed read or a stop leaves the file as it was.
  bool inPlaceAllOrNothing = false;
  // A stream without a sequence extension ends as kNothingToPatch, and nothing is kept.
  bool requireExtension = false;
  // Copy mode: how the destination is made (null: DirectDestinations()).
  DestinationPolicy* destinations = nullptr;
  // Called once the job's files are open, just before the scan: what a front end says before a
  // patch belongs here, not before a job that then fails to open.
  std::function<void()> onOpened;
  // In place, with inPlaceAllOrNothing: called with the edits (old and new bytes, offsets) and
  // the tables' bytes just before they are written, all at once, or batch by batch when there
  // are too many to hold. An undo journal is written here; false (it could not be) writes
  // nothing and ends the job as kJournalFailed.
  GatheredInPlace::BeforeWriting beforeWriting;
  // Nothing is written: the source is opened for reading, the patch runs over it and its edits
  // are counted (extensionsPatched), not made; no destination is opened. The outcome is what a
  // run in place would come to.
  bool writeNothing = false;
  // Every group of copies of the indication the reader hands on, as the patch meets it.
  std::function<void(const CopyGroup&)> onCopies;
  // Containers: elementary streams only (kElementaryChecked: a pack start code refuses the file,
  // and so do the first bytes of a container or of a kind stavrin does not read), or every
  // container stavrin reads, each read through its demultiplexer (kAuto).
  ContainerHandling containers = ContainerHandling::kElementaryOnly;
  // In a container, the one video stream to patch (stream id or PID); unset: all of them. Set,
  // an elementary stream is refused (kContainerRefused, with kNoStreamToPick).
  std::optional<StreamKey> onlyStream;
};

// Why an elementary stream is refused when one stream of a container was asked for, as a clause.
inline constexpr char kNoStreamToPick[] =
    "it is an elementary stream, which has no PID or stream id to pick";

// Runs one job on the calling thread and returns its outcome when it has ended; every file the
// job opened is closed by then. Only the calling thread calls the host.
JobOutcome RunPatchJob(PatchSettings& settings, JobHost& host,
                       const JobEnvironment& environment = {});

}  // namespace stavrin
