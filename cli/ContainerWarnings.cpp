#include "ContainerWarnings.h"

#include "TextFormat.h"

namespace stavrin::cli {

namespace {

std::string First(const Unsearched& u) {
  return u.count == 1 ? " at offset " + GroupDigits(u.first)
                      : ", the first at offset " + GroupDigits(u.first);
}

}  // namespace

std::vector<std::string> UnreadVideoLines(const ContainerSummary& s) {
  std::vector<std::string> lines;
  if (s.videoScrambled.count > 0) {
    lines.push_back(Plural(s.videoScrambled.count, "scrambled video packet", "scrambled video packets") +
                    First(s.videoScrambled) + " could not be searched");
  }
  if (s.videoBreaks.count > 0) {
    lines.push_back(Plural(s.videoBreaks.count, "continuity break", "continuity breaks") +
                    " in video" + First(s.videoBreaks) +
                    ": its PES packet was not searched after it");
  }
  if (s.videoErrors.count > 0) {
    lines.push_back(Plural(s.videoErrors.count, "video packet", "video packets") +
                    " with the transport error bit" + First(s.videoErrors) +
                    " were not searched, nor the rest of their PES packets");
  }
  return lines;
}

std::vector<std::string> UnseenVideoLines(const ContainerSummary& s) {
  std::vector<std::string> lines;
  if (s.leadingBytes > 0) {
    lines.push_back("the first whole packet starts at offset " + GroupDigits(s.leadingBytes) +
                    " (the file begins inside a packet): " +
                    Plural(s.leadingBytes, "byte", "bytes") + " passed over unsearched");
  }
  if (s.syncLosses > 0) {
    // A program stream is found again at its next pack, a transport stream at a run of packets.
    const char* unit = s.format == ContainerFormat::kProgramStream ? "pack" : "packet";
    lines.push_back(std::string(unit) + " sync lost " + Plural(s.syncLosses, "time", "times") +
                    OneOrMany(s.syncLosses, " at offset ", ", the first at offset ") +
                    GroupDigits(s.firstSyncLoss) + ": " +
                    Plural(s.unsyncedBytes, "byte", "bytes") + " passed over unsearched");
  }
  if (s.cutItem) {
    const std::string at = " at offset " + GroupDigits(*s.cutItem);
    if (s.cutItemMissing == 0) {
      lines.push_back("the file is cut short inside the key or length of the KLV item" + at);
    } else {
      lines.push_back(std::string("the file is cut short: the ") +
                      (s.cutVideo ? "video element" : "KLV item") + at + " lacks " +
                      GroupDigits(s.cutItemMissing) + " of its " +
                      Plural(s.cutItemLength, "byte", "bytes") +
                      (s.cutVideo ? ", not there to be searched" : ""));
    }
  }
  if (s.videoBeforeTable.count > 0) {
    lines.push_back(Plural(s.videoBeforeTable.count, "video packet", "video packets") +
                    " before the program table that names them" + First(s.videoBeforeTable) +
                    " were not searched");
  }
  if (s.badTableSections.count > 0) {
    lines.push_back(Plural(s.badTableSections.count, "program table section", "program table sections") +
                    " with a wrong CRC" + First(s.badTableSections) + " were dropped");
  }
  if (s.programsWithoutTable > 0) {
    lines.push_back(Plural(s.programsWithoutTable, "program's table", "programs' tables") +
                    " never came whole: the video of " +
                    OneOrMany(s.programsWithoutTable, "that program", "those programs") +
                    " was not searched");
  }
  return lines;
}

std::vector<std::string> UnsearchedVideoWarnings(const ContainerSummary& summary) {
  std::vector<std::string> lines = UnreadVideoLines(summary);
  const std::vector<std::string> unseen = UnseenVideoLines(summary);
  lines.insert(lines.end(), unseen.begin(), unseen.end());
  return lines;
}

}  // namespace stavrin::cli
