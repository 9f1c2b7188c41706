#pragma once
// What a container hid from the search: one line per cause, with its count and the offset of
// the first, for a patch's warnings and the report.

#include <string>
#include <vector>

#include "container/Demux.h"

namespace stavrin::cli {

// Packets the demultiplexer read but could not look into: scrambled, after a continuity break,
// with the transport error bit set.
std::vector<std::string> UnreadVideoLines(const ContainerSummary& summary);
// Bytes it could not even tell were video: a file that begins inside a packet, lost packet or
// pack sync, video before its program table, program tables that failed their CRC, a track whose
// samples are in another file, the video beyond the end of a file cut short.
std::vector<std::string> UnseenVideoLines(const ContainerSummary& summary);
// Both, for a patch: every stretch of video it did not search.
std::vector<std::string> UnsearchedVideoWarnings(const ContainerSummary& summary);

}  // namespace stavrin::cli
