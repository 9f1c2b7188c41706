#include "DryRun.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "AtomicDestination.h"
#include "CopyAgreement.h"
#include "OutcomeText.h"
#include "PatchJob.h"
#include "StandardStreams.h"
#include "StreamReport.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "format/h264/ConfigRecord.h"
#include "format/h264/Level.h"
#include "format/hevc/ConfigRecord.h"
#include "format/hevc/Level.h"
#include "format/mpeg2/CopyValue.h"
#include "format/mpeg2/ProfileLevel.h"
#include "io/FileAccess.h"
#include "pass/StreamCodes.h"

namespace stavrin::cli {

namespace {

// A dry run shows no progress.
class NoProgress final : public JobHost {
 public:
  void Progress(std::uint64_t /*bytesConsumed*/, std::int64_t /*sourceSize*/) override {}
};

// The copies of the indication a container holds, by place, as the patch meets them: how many
// of each value each place holds and whether a patch would change them to what it gives their
// stream (asking each group, which alone knows what it can be made to say), and the tables whose
// CRC is wrong.
class CopyTally {
 public:
  // `codes`: as the patch's, which say what each copy is made to say.
  explicit CopyTally(const StreamCodes& codes) : codes_(codes) {}
  void Take(const CopyGroup& group) {
    if (!group.Intact()) {
      leftAlone.Add(group.Offset());
      return;
    }
    const std::span<const IndicationCopy> copies = group.Copies();
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const IndicationCopy& copy = copies[i];
      if (places.find(copy.place) == places.end()) {
        order.push_back(copy.place);
      }
      Place& place = places[copy.place];
      ++place.declared[copy.indication];
      place.profileOnly = copy.holds == CopyHolds::kProfile;
      std::vector<std::optional<Indication>> one(copies.size());
      one[i] = codes_.For(copy.stream).ValueFor(copy.holds, copy.indication);  // as the patch
      place.target = one[i];
      const CopyRewrite rewrite = group.Rewrite(one);
      const bool changes = std::any_of(rewrite.bytes.begin(), rewrite.bytes.end(),
                                       [](const ByteEdit& b) { return b.value != b.old; });
      if (changes) {
        ++place.changing[copy.indication];
      } else if (!one[i] || copy.indication != *one[i]) {
        ++place.kept;
      }
      for (const std::string& note : rewrite.notes) {
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) {
          notes.push_back(note);
        }
      }
    }
  }
  struct Place {
    std::map<Indication, std::uint64_t> declared;
    std::map<Indication, std::uint64_t> changing;  // of those, the copies a patch would change
    std::uint64_t kept = 0;    // copies saying something else that a patch cannot change
    bool profileOnly = false;  // its copies hold the profile alone
    std::optional<Indication> target;  // what a patch makes its last copy say
  };
  std::vector<std::string> order;  // places as first found
  std::map<std::string, Place> places;
  std::vector<std::string> notes;
  Unsearched leftAlone;

 private:
  const StreamCodes& codes_;
};

// What a patch would do to the parameter sets of an H.264 or HEVC stream, relabelled to
// `h264Level` or `hevcLevel`.
void ParameterSetLines(const std::string& who, const StreamSurvey& survey, std::uint8_t h264Level,
                       std::uint8_t hevcLevel, FileResult& result) {
  std::uint64_t all = 0;
  std::uint64_t changing = 0;
  std::vector<std::string> from;
  bool hevc = false;
  for (const auto& [declared, count] : survey.parameterSets()) {
    all += count;
    hevc = declared.codec == Codec::kHevc;
    const Indication relabelled =
        hevc ? HevcRelabelled(declared, hevcLevel) : H264Relabelled(declared, h264Level);
    if (relabelled != declared) {
      changing += count;
      from.push_back(IndicationText(declared) + " x " + GroupDigits(count));
    }
  }
  const HevcLevel* hevcName = HevcLevelOfIdc(hevcLevel);
  const H264Level* h264Name = H264LevelOfIdc(h264Level);
  const std::string target =
      "level " + std::string(hevc ? (hevcName != nullptr ? hevcName->name : "?")
                                  : (h264Name != nullptr ? h264Name->name : "?"));
  const Codec carrier = hevc ? Codec::kHevc : Codec::kH264;
  if (changing == 0) {
    result.lines.push_back(
        {who + ": would change nothing: " +
         (all == 0 ? "no " + std::string(CarrierName(Codec::kH264))
                   : "its " + Extensions(all, carrier) + " already" + Declare(all) + target)});
  } else {
    result.lines.push_back({who + ": would rewrite " + GroupDigits(changing) + " of " +
                            Extensions(all, carrier) + ": " + Joined(from, ", ") + " -> " +
                            target});
  }
}

// What a patch would do to the tables of a container, as `tally` took them: a line per table
// that holds copies, and one for the tables it would leave alone.
std::vector<std::string> TableLines(const CopyTally& tally, const std::string& shown) {
  std::vector<std::string> lines;
  for (const std::string& name : tally.order) {
    const CopyTally::Place& place = tally.places.at(name);
    // A copy that holds the profile alone (MP4's esds) is worded as one.
    const auto text = [&place](const Indication& value) {
      return place.profileOnly ? ProfileCopyText(value)
             : value.codec == Codec::kH264 || value.codec == Codec::kHevc
                 ? IndicationText(value)
                 : CodeText(ProfileAndLevelByte(value));
    };
    std::uint64_t copies = 0;
    for (const auto& [declared, count] : place.declared) {
      copies += count;
    }
    std::vector<std::string> from;
    std::uint64_t changing = 0;
    for (const auto& [declared, count] : place.changing) {
      changing += count;
      from.push_back(text(declared) + " x " + GroupDigits(count));
    }
    if (!from.empty()) {
      lines.push_back(shown + ": " + name + ": would rewrite " + ContainerCopies(changing) + ": " +
                      Joined(from, ", ") + " -> " + text(*place.target));
    }
    if (place.kept > 0) {
      lines.push_back(shown + ": " + name + ": would leave " + ContainerCopies(place.kept) +
                      " as " + OneOrMany(place.kept, "it is", "they are"));
    }
    if (from.empty() && place.kept == 0 && place.target) {
      lines.push_back(shown + ": " + name + ": its " + ContainerCopies(copies) + " would stay " +
                      text(*place.target));
    }
  }
  for (const std::string& note : tally.notes) {
    lines.push_back(shown + ": " + note);
  }
  if (tally.leftAlone.count > 0) {
    lines.push_back(shown + ": would leave alone " + GroupDigits(tally.leftAlone.count) +
                    OneOrMany(tally.leftAlone.count, " table", " tables") +
                    " with a wrong CRC (the first at offset " + GroupDigits(tally.leftAlone.first) +
                    ")");
  }
  return lines;
}

}  // namespace

FileResult::End DescribeDryRun(const CommandLine& commandLine, const JobNames& names,
                               PatchSettings& settings, JobEnvironment environment, bool regular,
                               FileResult& result) {
  const std::string shown = Printable(names.shownSource);
  std::string error;
  const std::optional<StreamReport> report = ScanStream(
      names.readPath,
      ScanOptions{false, 0, nullptr, commandLine.format, commandLine.pid, names.shownSource},
      error);
  if (!report) {
    result.lines.push_back({error});
    return FileResult::End::kFailed;
  }
  if (!report->refusal.empty() ||
      (commandLine.pid && report->format == ContainerFormat::kElementary)) {
    result.lines.push_back({shown + ": a patch would refuse it: " +
                            (report->refusal.empty() ? kNoStreamToPick : report->refusal)});
    return FileResult::End::kFailed;
  }
  if (commandLine.pid && report->container) {
    if (auto missing = MissingStreamText(*report->container, report->format, *commandLine.pid,
                                         names.shownSource)) {
      result.lines.push_back({"a run would fail: " + *missing});
      return FileResult::End::kFailed;
    }
  }
  const std::uint8_t indication =
      ProfileAndLevelIndication(settings.profileCode.load(), settings.levelCode.load());
  const std::map<StreamKey, std::int32_t>& streamLevelCodes = settings.streamLevelCodes;
  const IndicationOf indicationOf = [&](StreamKey stream) {
    const auto own = streamLevelCodes.find(stream);
    return own == streamLevelCodes.end()
               ? indication
               : ProfileAndLevelIndication(ProfileCodeOf(indication), own->second);
  };
  // The patch itself runs over the file, writing nothing: whatever would end a run ends this
  // one. A pipe or a device, read already by the report, cannot be read again: it is told from
  // the report alone.
  const std::atomic<std::int32_t> profileCode{settings.profileCode.load()};
  const std::atomic<std::int32_t> levelCode{settings.levelCode.load()};
  const std::atomic<std::int32_t> h264Level{settings.h264Level.load()};
  const std::atomic<std::int32_t> hevcLevel{settings.hevcLevel.load()};
  const StreamCodes codes(
      PatchCodes{settings.relabelMpeg2 ? &profileCode : nullptr,
                 settings.relabelMpeg2 ? &levelCode : nullptr, &h264Level, &hevcLevel},
      streamLevelCodes);
  CopyTally tally(codes);
  if (regular) {
    environment.writeNothing = true;
    environment.onCopies = [&tally](const CopyGroup& group) { tally.Take(group); };
    NoProgress host;
    const JobOutcome outcome = RunPatchJob(settings, host, environment);
    if (outcome.end == JobEnd::kStopped) {
      result.lines.push_back({shown + ": interrupted"});
      return FileResult::End::kStopped;
    }
    if (outcome.end != JobEnd::kCompleted) {
      result.lines.push_back({"a run would fail: " +
                              EndText(outcome, names, commandLine.pid,
                                      settings.relabelMpeg2 ? Codec::kMpeg2Video : Codec::kH264)});
      return FileResult::End::kFailed;
    }
  }
  if (commandLine.quiet) {
    return FileResult::End::kDone;
  }
  // Streams given levels of their own are told of one by one.
  struct Told {
    std::string who;
    const StreamSurvey* survey;
    std::uint8_t code;
  };
  std::vector<Told> told;
  if (streamLevelCodes.empty()) {
    told.push_back({shown, &report->survey, indication});
  } else {
    for (const auto& [stream, survey] : report->videoSurveys) {
      told.push_back(
          {shown + ": " + StreamKeyLabel(stream, report->format), &survey, indicationOf(stream)});
    }
  }
  for (const Told& one : told) {
    const std::string& who = one.who;
    const StreamSurvey& survey = *one.survey;
    if (!settings.relabelMpeg2) {
      ParameterSetLines(who, survey, static_cast<std::uint8_t>(settings.h264Level.load()),
                        static_cast<std::uint8_t>(settings.hevcLevel.load()), result);
      continue;
    }
    const std::uint8_t code = one.code;
    std::uint64_t changing = 0;
    std::vector<std::string> from;
    for (const auto& [declared, count] : survey.profileAndLevelCounts()) {
      if (declared != code) {
        changing += count;
        from.push_back(CodeText(declared) + " x " + GroupDigits(count));
      }
    }
    if (changing == 0) {
      result.lines.push_back({who + ": would change nothing: " +
                              (survey.sequenceExtensions() == 0
                                   ? std::string("no sequence extension")
                                   : "its " + Extensions(survey.sequenceExtensions()) + " already" +
                                         Declare(survey.sequenceExtensions()) + CodeText(code))});
    } else {
      result.lines.push_back({who + ": would rewrite " + GroupDigits(changing) + " of " +
                              Extensions(survey.sequenceExtensions()) + ": " + Joined(from, ", ") +
                              " -> " + CodeText(code)});
    }
  }
  // A patch writes no table where it finds none.
  if (report->survey.sequenceExtensions() > 0 || !report->survey.parameterSets().empty()) {
    for (const std::string& line : TableLines(tally, shown)) {
      result.lines.push_back({line});
    }
  }
  return FileResult::End::kDone;
}

std::optional<std::string> DryRunOpenFailure(const CommandLine& commandLine,
                                             const JobNames& names) {
  JobOutcome outcome;
  outcome.inPlace = commandLine.inPlace;
  // A pipe or a device is not opened here: a named pipe would be waited on, or opened twice and
  // its bytes lost to the report.
  const std::optional<FileStatus> named = StatusOfPath(names.readPath);
  const bool opens = !named || named->kind != FileKind::kOther;
  File source = opens ? File::Open(names.readPath,
                                   commandLine.inPlace ? File::Mode::kReadWrite : File::Mode::kRead)
                      : File();
  const std::optional<FileStatus> status = !opens            ? named
                                           : source.IsOpen() ? source.Status()
                                                             : std::optional<FileStatus>();
  if ((opens && !source.IsOpen()) || !status || status->kind == FileKind::kDirectory) {
    outcome.end = JobEnd::kSourceOpenFailed;
    outcome.systemError = !source.IsOpen() ? source.LastError() : EISDIR;
  } else if (commandLine.inPlace && status->kind != FileKind::kRegular) {
    outcome.end = JobEnd::kSourceNotAFile;
  } else if (!commandLine.inPlace && names.dest != kStandardStream) {
    const std::optional<FileStatus> dest = StatusOfPath(names.dest);
    if (status->identity && dest && dest->identity && *status->identity == *dest->identity) {
      outcome.end = JobEnd::kDestinationIsSource;
    } else if (!(dest && dest->kind == FileKind::kOther && commandLine.force)) {
      // A device or a pipe the run would write is not opened here: a pipe would wait for a
      // reader. Anything else is opened as the run would, and let go unwritten.
      AtomicDestinations destinations(commandLine.force);
      DestinationRefusal refusal = DestinationRefusal::kOpenFailed;
      int error = 0;
      if (!destinations.Open(names.dest, *status, refusal, error)) {
        outcome.end = refusal == DestinationRefusal::kExists ? JobEnd::kDestinationExists
                                                             : JobEnd::kDestinationOpenFailed;
        outcome.systemError = error;
      }
    }
  }
  if (outcome.end == JobEnd::kCompleted) {
    return std::nullopt;
  }
  return "a run would fail: " + EndText(outcome, names, commandLine.pid);
}

}  // namespace stavrin::cli
