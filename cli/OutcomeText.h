#pragma once
// How a job that did not complete is worded: why it ended, which video streams a --pid could
// have named, and what became of a source patched in place.

#include <cstdint>
#include <optional>
#include <string>

#include "JobNames.h"
#include "PatchJob.h"
#include "container/Demux.h"

namespace stavrin::cli {

// Why the job ended, when it did not complete; `carrier`: the codec whose units it relabelled
// (H.264 or HEVC alone, else MPEG-2).
std::string EndText(const JobOutcome& outcome, const JobNames& names,
                    std::optional<std::uint16_t> onlyStream, Codec carrier = Codec::kMpeg2Video);

// The video streams of a codec stavrin names but does not relabel, as a clause after "nothing to
// patch": " (track 1 is H.264 video, which stavrin does not relabel)"; empty when there are none.
std::string UnrelabelledText(const ContainerSummary& container, ContainerFormat format);

// --pid names no video stream that the container holds: which ones it does hold. Nothing when
// it names one (which may still hold no sequence extension).
std::optional<std::string> MissingStreamText(const ContainerSummary& container,
                                             ContainerFormat format, StreamKey picked,
                                             const std::string& shownSource);

// "1 container copy", "3 container copies": copies of the indication the container holds (its
// tables, its descriptors).
std::string ContainerCopies(std::uint64_t count);

// The tables a patch left alone because their CRC was already wrong, as a warning; nothing when
// there were none.
std::optional<std::string> TablesLeftAloneText(const JobOutcome& outcome);

// What became of the source after an in-place job that did not complete.
std::string InPlaceAftermath(const JobOutcome& outcome, const std::string& source,
                             Codec carrier = Codec::kMpeg2Video);

// False for the ends that come before the files are open.
bool OpensAtAll(JobEnd end);

}  // namespace stavrin::cli
