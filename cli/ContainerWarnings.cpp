/*
 * Turns a ContainerSummary into warning sentences, one per cause of video the search could not
 * reach, each giving how often it happened and the offset of the first. UnreadVideoLines covers
 * packets that were read but not looked into. UnseenVideoLines covers bytes never identified as
 * video, including the video past the end of a file cut short. UnsearchedVideoWarnings joins the
 * two lists, unread first. A line is built only when its count, offset or flag is set, so a
 * summary with nothing missed gives an empty list.
 */
#include "ContainerWarnings.h"

#include "TextFormat.h"

namespace stavrin::cli {

namespace {

// Gives " at offset N" for a lone occurrence and ", the first at offset N" for more than one.
// Every caller tests count > 0 before calling, so a count of zero never reaches here.
std::string First(const Unsearched& u) {
  return u.count == 1 ? " at offset " + GroupDigits(u.first)
                      : ", the first at offset " + GroupDigits(u.first);
}

// "12%" of the whole; "less than 1%" for a part too small to show.
std::string Share(std::uint64_t part, std::uint64_t whole) {
  // The product is taken in long double so that 100 * part cannot overflow, then truncated: 5 of
  // 1,000 bytes is 0.5, cut to 0, and shows as "less than 1%". `whole` must not be zero; the only
  // caller tests it first.
  const auto percent = static_cast<std::uint64_t>(100.0L * part / whole);
  return percent == 0 ? std::string("less than 1%") : std::to_string(percent) + "%";
}

// Wording for MP4 and QuickTime, whose sample tables tell how much video lay past the cut. Inside
// a movie fragment no byte count is given at all.
std::string CutShortLine(const ContainerSummary::CutShort& cut) {
  std::string line = "the file is cut short at offset " + GroupDigits(cut.at);
  if (cut.inFragment) {
    return line + ", inside a movie fragment: the video it lists was not searched";
  }
  // No video bytes beyond the cut means it fell after every sample the tables list.
  if (cut.videoBytes == 0) {
    return line + ", after the last video sample it lists";
  }
  // The share is left out when the total video size is zero, which also keeps Share from dividing
  // by zero; 2,500 of 10,000 bytes reads " (25% of it)".
  const std::string share =
      cut.videoBytesInAll == 0 ? "" : " (" + Share(cut.videoBytes, cut.videoBytesInAll) + " of it)";
  return line + ": " + Plural(cut.videoBytes, "byte") + " of video beyond it" + share + " " +
         OneOrMany(cut.videoBytes, "was", "were") + " not searched";
}

}  // namespace

std::vector<std::string> UnreadVideoLines(const ContainerSummary& s) {
  std::vector<std::string> lines;
  if (s.videoScrambled.count > 0) {
    lines.push_back(
        Plural(s.videoScrambled.count, "scrambled video packet", "scrambled video packets") +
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
                    OneOrMany(s.videoErrors.count,
                              " was not searched, nor the rest of its PES packet",
                              " were not searched, nor the rest of their PES packets"));
  }
  return lines;
}

std::vector<std::string> UnseenVideoLines(const ContainerSummary& s) {
  std::vector<std::string> lines;
  // The offset of the first whole packet equals the number of bytes skipped before it, so one
  // value is shown both as the offset and as the byte count.
  if (s.leadingBytes > 0) {
    lines.push_back("the first whole packet starts at offset " + GroupDigits(s.leadingBytes) +
                    " (the file begins inside a packet): " +
                    Plural(s.leadingBytes, "byte", "bytes") + " passed over unsearched");
  }
  if (s.syncLosses > 0) {
    // The unit that lost sync is named by WordsOf(s.format), so each container's lines use its own
    // word for it.
    lines.push_back(std::string(WordsOf(s.format).syncUnit) + " sync lost " +
                    Plural(s.syncLosses, "time", "times") +
                    OneOrMany(s.syncLosses, " at offset ", ", the first at offset ") +
                    GroupDigits(s.firstSyncLoss) + ": " + Plural(s.unsyncedBytes, "byte", "bytes") +
                    " passed over unsearched");
  }
  if (s.cutItem) {
    const std::string at = " at offset " + GroupDigits(*s.cutItem);
    // A missing count of zero means the cut fell inside the key or length, before any value length
    // was known. Otherwise, for an item declaring 1,000 bytes with 400 missing, the line reads
    // "lacks 400 of its 1,000 bytes".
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
                    " before the program table that names " +
                    OneOrMany(s.videoBeforeTable.count, "it", "them") + First(s.videoBeforeTable) +
                    OneOrMany(s.videoBeforeTable.count, " was", " were") + " not searched");
  }
  if (s.badTableSections.count > 0) {
    lines.push_back(
        Plural(s.badTableSections.count, "program table section", "program table sections") +
        " with a wrong CRC" + First(s.badTableSections) +
        OneOrMany(s.badTableSections.count, " was", " were") + " dropped");
  }
  for (const auto& [key, stream] : s.streams) {
    // Only streams that would be scanned get this line; a track whose samples are elsewhere but
    // that is not scannable stays silent.
    if (stream.Scannable() && stream.elsewhere) {
      lines.push_back(StreamKeyLabel(key, s.format) +
                      " was not read: its samples are in another file");
    }
  }
  if (s.cutShort) {
    const ContainerSummary::CutShort& cut = *s.cutShort;
    // MP4's tables say how much video lay beyond the cut; elsewhere the units it runs through.
    lines.push_back(IsIsoMedia(s.format)
                        ? CutShortLine(cut)
                        : "the file is cut short at offset " + GroupDigits(cut.at) +
                              (cut.missingBytes > 0
                                   ? ", " + Plural(cut.missingBytes, "byte", "bytes") +
                                         " before the end its elements declare"
                                   : std::string()) +
                              ": read as far as it goes");
    // Both lines below name the unit as "video " plus the container's word for it.
    const std::string unit = std::string("video ") + WordsOf(s.format).unit;
    if (cut.videoCut.count > 0) {
      lines.push_back(Plural(cut.videoCut.count, unit.c_str()) + " cut by the end of the file" +
                      First(cut.videoCut) + OneOrMany(cut.videoCut.count, " was", " were") +
                      " not searched");
    }
    if (cut.videoUnderLostCheck.count > 0) {
      // These units are left unsearched because a patch inside them would need the CRC-32 computed
      // again over bytes the cut removed.
      lines.push_back(Plural(cut.videoUnderLostCheck.count, unit.c_str()) +
                      " under a CRC-32 element whose bytes the cut took" +
                      First(cut.videoUnderLostCheck) +
                      OneOrMany(cut.videoUnderLostCheck.count, " was", " were") +
                      " not searched: the check could not be computed anew");
    }
  }
  if (s.programsWithoutTable > 0) {
    lines.push_back(Plural(s.programsWithoutTable, "program's table", "programs' tables") +
                    " never came whole: the video of " +
                    OneOrMany(s.programsWithoutTable, "that program", "those programs") +
                    " was not searched");
  }
  return lines;
}

// The unread lines come first and the unseen ones after, each list keeping its own order.
std::vector<std::string> UnsearchedVideoWarnings(const ContainerSummary& summary) {
  std::vector<std::string> lines = UnreadVideoLines(summary);
  const std::vector<std::string> unseen = UnseenVideoLines(summary);
  lines.insert(lines.end(), unseen.begin(), unseen.end());
  return lines;
}

}  // namespace stavrin::cli
