/*
 * Turns the end of a patch job into the text that reports it. EndText maps each JobEnd to a
 * message naming the source or destination as JobNames shows them, and gives an empty string for a
 * completed job. The other functions build parts of such messages: streams left unrelabelled, a
 * picked stream that is missing, counts of container copies and of tables with a wrong CRC, and
 * what an in-place job changed before it stopped. OpensAtAll is false for the five ends that
 * concern opening or refusing the source or destination.
 */
#include "OutcomeText.h"

#include <cerrno>
#include <string>
#include <vector>

#include "Terminal.h"
#include "TextFormat.h"

namespace stavrin::cli {

std::string EndText(const JobOutcome& outcome, const JobNames& names,
                    std::optional<std::uint16_t> onlyStream, Codec carrier) {
  const std::string shownSource = Printable(names.shownSource);
  const std::string shownDest = Printable(names.shownDest);
  switch (outcome.end) {
    case JobEnd::kCompleted:
      // Nothing to report for a job that completed.
      return {};
    case JobEnd::kProgramStreamRefused:
      return shownSource + ": a pack start code at offset " + std::to_string(outcome.refusedAt) +
             ": a program stream, not an elementary stream";
    case JobEnd::kContainerRefused:
      return shownSource + " is not patched: " + outcome.refusal;
    case JobEnd::kSourceOpenFailed:
      return Cannot("open", names.shownSource, outcome.systemError);
    case JobEnd::kSourceNotAFile:
      return "cannot patch " + shownSource + " in place: not a regular file";
    case JobEnd::kDestinationOpenFailed:
      return Cannot("create", names.shownDest, outcome.systemError);
    case JobEnd::kDestinationExists:
      return shownDest + " already exists; not overwritten (use -f to overwrite)";
    case JobEnd::kDestinationIsSource:
      return shownDest + " is the source itself; not overwritten";
    case JobEnd::kReadFailed:
      return Cannot("read", names.shownSource, outcome.systemError);
    case JobEnd::kWriteFailed:
      // Only in copy mode: EEXIST from the write means the destination name was taken.
      if (!outcome.inPlace && outcome.systemError == EEXIST) {
        // The name was taken while the job ran: the link that would give it refused.
        return shownDest + " appeared meanwhile; not overwritten (use -f to overwrite)";
      }
      // An empty failedPath means the source; any other path goes through Shown, so the read path
      // and destination get their shown names and any other path appears as it stands.
      return Cannot(
          "write", outcome.failedPath.empty() ? names.shownSource : names.Shown(outcome.failedPath),
          outcome.systemError);
    case JobEnd::kStopped:
      return shownSource + ": interrupted";
    case JobEnd::kNothingToPatch: {
      const std::string carried = CarrierName(carrier);
      // With a picked stream in a container, a stream that is absent or is not video gets its own
      // message; otherwise the general message follows.
      if (onlyStream && outcome.container) {
        if (auto missing = MissingStreamText(*outcome.container, outcome.format, *onlyStream,
                                             names.shownSource)) {
          return *missing;
        }
      }
      if (onlyStream) {
        return shownSource + ": no " + carried + " in stream " + StreamKeyText(*onlyStream) +
               ": nothing to patch";
      }
      // Without a picked stream, a container's message adds its streams of codecs that are not
      // relabelled.
      return shownSource + ": no " + carried + ": nothing to patch" +
             (outcome.container ? UnrelabelledText(*outcome.container, outcome.format) : "");
    }
    case JobEnd::kJournalFailed:
      return shownSource + ": the edits could not be recorded; nothing written";
  }
  return {};
}

std::string UnrelabelledText(const ContainerSummary& container, ContainerFormat format) {
  std::vector<std::string> named;
  for (const auto& [key, stream] : container.streams) {
    // Only streams of a known codec that cannot be scanned are named; kOther streams are left out.
    if (stream.coding.codec != Codec::kOther && !stream.Scannable()) {
      named.push_back(StreamKeyLabel(key, format) + " is " +
                      std::string(CodecName(stream.coding.codec)));
    }
  }
  return named.empty() ? std::string()
                       : " (" + Joined(named, ", ") + ", which stavrin does not relabel)";
}

std::optional<std::string> MissingStreamText(const ContainerSummary& container,
                                             ContainerFormat format, StreamKey picked,
                                             const std::string& shownSource) {
  const auto stream = container.streams.find(picked);
  // A picked stream that exists and can be scanned is not missing.
  if (stream != container.streams.end() && stream->second.Scannable()) {
    return std::nullopt;
  }
  // The list shows each video stream's number in the form --pid accepts, so the user can pick one.
  std::vector<std::string> videos;
  for (const auto& [key, each] : container.streams) {
    if (each.Scannable()) {
      // As --pid takes them: MP4, QuickTime and Matroska tracks by their numbers.
      videos.push_back(StreamKeyNumber(key, format));
    }
  }
  return "no video stream with " + StreamKeyLabel(picked, format) + " in " +
         Printable(shownSource) +
         (videos.empty() ? "; it has no video stream"
                         : "; its video streams: " + Joined(videos, ", "));
}

std::string ContainerCopies(std::uint64_t count) {
  return GroupDigits(count) + OneOrMany(count, " container copy", " container copies");
}

std::optional<std::string> TablesLeftAloneText(const JobOutcome& outcome) {
  const Unsearched& left = outcome.tablesLeftAlone;
  // With no table left alone, there is no line to add.
  if (left.count == 0) {
    return std::nullopt;
  }
  return GroupDigits(left.count) + OneOrMany(left.count, " table", " tables") +
         " with a wrong CRC left alone (the first at offset " + GroupDigits(left.first) +
         "): " + OneOrMany(left.count, "its", "their") +
         " copies of the profile and level still say the old value";
}

std::string InPlaceAftermath(const JobOutcome& outcome, const std::string& source, Codec carrier) {
  // With nothing rewritten, the in-place source is reported as unchanged.
  if (outcome.extensionsPatched == 0) {
    return Printable(source) + " is unchanged";
  }
  std::string text = Printable(source) + ": " + Extensions(outcome.extensionsPatched, carrier) +
                     OneOrMany(outcome.extensionsPatched, " was", " were") +
                     " rewritten in place before it stopped";
  // Each check was written with the bytes it covers or not at all: none is left wrong, but
  // the copies and checks not written still say what they said.
  std::vector<std::string> left;
  // Each group not written is shown as its name, "x", and its count.
  for (const auto& [name, count] : outcome.groupsNotWritten) {
    left.push_back(name + " x " + GroupDigits(count));
  }
  if (!left.empty()) {
    text += "; not rewritten: " + Joined(left, ", ");
  }
  return text;
}

bool OpensAtAll(JobEnd end) {
  // False for the ends reached when the source or destination could not be opened or was refused.
  return end != JobEnd::kSourceOpenFailed && end != JobEnd::kSourceNotAFile &&
         end != JobEnd::kDestinationOpenFailed && end != JobEnd::kDestinationExists &&
         end != JobEnd::kDestinationIsSource;
}

}  // namespace stavrin::cli
