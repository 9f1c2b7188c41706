#include "PatchOneFile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "AtomicDestination.h"
#include "ContainerWarnings.h"
#include "DryRun.h"
#include "H264Guard.h"
#include "HevcGuard.h"
#include "JobHost.h"
#include "JobNames.h"
#include "LevelChoice.h"
#include "LevelWords.h"
#include "OutcomeText.h"
#include "PatchCheck.h"
#include "PatchJob.h"
#include "Platform.h"
#include "PrePatchWarnings.h"
#include "ProgressBar.h"
#include "StandardStreams.h"
#include "StreamReport.h"
#include "Targets.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"
#include "io/OutputPath.h"
#include "pass/OpenedSource.h"

namespace stavrin::cli {
namespace {

// The engine's host: the progress bar takes the bytes consumed (it knows the size already); the
// messages are worded from the job's outcome.
class ProgressBarHost final : public JobHost {
 public:
  explicit ProgressBarHost(ProgressBar& bar) : bar_(bar) {}
  void Progress(std::uint64_t bytesConsumed, std::int64_t /*sourceSize*/) override {
    bar_.Update(bytesConsumed);
  }

 private:
  ProgressBar& bar_;
};

// The destination of a copy when none is named: SOURCE.patched.m2v, as the dialog names it, but
// a container keeps its extension (clip.ts gives clip.ts.patched.ts), so that players still take
// the copy for what it is. The format is judged from the head of a regular file as the job will
// judge it; a source that cannot be read keeps the elementary name, and the job says why.
std::string DerivedCopyPath(const std::string& source, ContainerHandling handling) {
  const std::string elementary = DerivedDestination(source);
  const std::size_t slash = source.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = source.find_last_of('.');
  if (handling == ContainerHandling::kElementaryOnly || dot == std::string::npos ||
      dot <= nameStart || dot + 1 == source.size()) {
    return elementary;
  }
  // A pipe's head is not read here: the job reads it once.
  OpenedSource opened(source, File::Mode::kRead);
  if (opened.problem() != OpenedSource::Problem::kNone || !opened.Positioned() ||
      !opened.Judge(handling)) {
    return elementary;
  }
  const FormatGuess& guess = opened.guess();
  if (guess.format == ContainerFormat::kElementary || !guess.refusal.empty()) {
    return elementary;
  }
  return source + ".patched" + source.substr(dot);
}

}  // namespace

FileResult PatchOneFile(const CommandLine& commandLine, const std::string& source,
                        PatchSettings& settings, JournalWriter* journal,
                        const std::function<void(const std::string&)>& sayNow) {
  FileResult result;
  const bool inPlace = commandLine.inPlace;
  const bool fromStdin = source == kStandardStream;
  const bool toStdout = commandLine.output == kStandardStream;
  const bool derived = !inPlace && commandLine.output.empty();
  JobNames names;
  names.source = source;
  names.readPath = fromStdin ? StandardInputPath() : source;
  names.dest = inPlace   ? std::string()
               : derived ? DerivedDestination(fromStdin ? "stdin" : source)
                         : commandLine.output;
  names.shownSource = fromStdin ? "standard input" : source;
  names.shownDest = toStdout ? "standard output" : names.dest;
  if (fromStdin && names.readPath.empty()) {
    result.end = FileResult::End::kFailed;
    result.lines.push_back({"standard input cannot be read as a stream on this system"});
    return result;
  }
  const std::optional<FileStatus> status = StatusOfPath(names.readPath);
  if (derived && !fromStdin && status && status->kind == FileKind::kOther) {
    // /dev/null.patched.m2v is no place for a copy. (A folder is refused by the job.)
    result.end = FileResult::End::kFailed;
    result.lines.push_back(
        {Printable(source) + " is not a regular file: name the destination with -o"});
    return result;
  }
  const bool regular = status && status->kind == FileKind::kRegular;
  if (derived && regular) {
    names.dest = DerivedCopyPath(source, commandLine.format);
    names.shownDest = names.dest;
  }

  std::int32_t profileCode = commandLine.profileCode.value_or(kProfileMain);
  std::int32_t levelCode = commandLine.levelCode.value_or(kLevelMain);
  std::map<StreamKey, std::int32_t> streamLevelCodes;  // -l auto's, where streams differ
  std::optional<StreamReport> probe;
  std::vector<std::string> targetWarnings;
  const std::optional<std::uint8_t> code =
      commandLine.target ? PlanTarget(commandLine, names, settings, regular, probe, targetWarnings)
                         : commandLine.code;
  if (code) {
    profileCode = ProfileCodeOf(*code);
    levelCode = LevelCodeOf(*code);
  }
  if (!commandLine.target && regular) {
    // A pipe cannot be read twice: no warning and no automatic level there. A source that
    // cannot be read is left to the job to report. (A target reads the file itself.)
    probe = Probe(commandLine, names, settings);
  }
  // A target names the H.264 level too, where it takes H.264 (its words are no -l to misfit).
  CommandLine planned = commandLine;
  if (commandLine.target && commandLine.target->h264Level != 0) {
    planned.h264Level = commandLine.target->h264Level;
  }
  if (probe) {
    std::optional<std::string> misfit;
    if (!commandLine.target) {
      misfit = LevelWordsMisfit(commandLine, *probe);
    } else {
      // A target names no HEVC level, and H.264's only where it takes H.264.
      const std::optional<std::string> noH264 = TakesNoH264(*commandLine.target);
      for (const VideoStream& stream : VideoStreamsOf(*probe)) {
        if (stream.codec == Codec::kHevc) {
          misfit = stream.label + " is HEVC video: " + commandLine.target->title +
                   " takes no HEVC: nothing written";
        } else if (stream.codec == Codec::kH264 && noH264) {
          misfit = stream.label + " is " + *noH264 + ": nothing written";
        }
        if (misfit) {
          break;
        }
      }
    }
    if (misfit) {
      result.end = FileResult::End::kFailed;
      result.lines.push_back({Printable(names.shownSource) + ": " + *misfit});
      return result;
    }
  }
  std::vector<std::string> onceOpen = targetWarnings;  // said once the job's files are open
  if (commandLine.format == ContainerHandling::kElementaryOnly && regular) {
    if (const auto warning = BareStreamWarning(names)) {
      onceOpen.push_back(*warning);
    }
  }
  std::optional<std::uint8_t> h264Level = planned.h264Level;
  std::optional<std::uint8_t> hevcLevel = planned.hevcLevel;
  if (probe) {
    H264Plan plan = PlanH264(planned, *probe, Printable(names.shownSource));
    HevcPlan hevcPlan = PlanHevc(planned, *probe, Printable(names.shownSource));
    for (const std::optional<std::string>& failure : {plan.failure, hevcPlan.failure}) {
      if (failure) {
        result.end = FileResult::End::kFailed;
        result.lines.push_back({*failure});
        return result;
      }
    }
    h264Level = plan.levelIdc;
    hevcLevel = hevcPlan.levelIdc;
    plan.lines.insert(plan.lines.end(), hevcPlan.lines.begin(), hevcPlan.lines.end());
    if (!commandLine.quiet || !plan.lines.empty()) {
      onceOpen.insert(onceOpen.end(), plan.lines.begin(), plan.lines.end());
    }
  }
  const std::vector<VideoStream> videos =
      probe ? VideoStreamsOf(*probe) : std::vector<VideoStream>{};
  const bool holdsMpeg2 = std::any_of(videos.begin(), videos.end(), [](const VideoStream& s) {
    return s.codec == Codec::kMpeg1Video || s.codec == Codec::kMpeg2Video;
  });
  if (probe && commandLine.levelAuto && holdsMpeg2) {
    const LevelChoice choice = ChooseLevel(*probe, names, profileCode);
    if (!choice.levelCode) {
      result.end = FileResult::End::kFailed;
      result.lines.push_back({choice.lines.front()});
      return result;
    }
    levelCode = *choice.levelCode;
    streamLevelCodes = choice.streamLevelCodes;
    if (!commandLine.quiet) {
      onceOpen.insert(onceOpen.end(), choice.lines.begin(), choice.lines.end());
    }
  }
  // Nothing is said of the needs of a stream --pid does not find: a container whose head showed
  // no video of it, or an elementary stream, which the patch refuses.
  const bool pickedUnseen =
      probe && ((probe->container && probe->videoSurveys.empty()) ||
                (commandLine.pid && probe->format == ContainerFormat::kElementary));
  if (probe && !pickedUnseen && !commandLine.target) {  // a target's warnings say it
    if (const auto warning =
            BelowNeedsWarning(*probe, names, profileCode, levelCode, commandLine.dryRun)) {
      onceOpen.push_back(*warning);
    }
  }
  if (settings.stopRequested) {
    result.end = FileResult::End::kStopped;
    result.lines.push_back({Printable(names.shownSource) + ": interrupted"});
    return result;
  }
  const std::uint8_t indication = ProfileAndLevelIndication(profileCode, levelCode);
  settings.sourcePath = names.readPath;
  settings.destPath = names.dest;
  settings.profileCode = profileCode;
  settings.levelCode = levelCode;
  settings.relabelMpeg2 =
      !commandLine.h264Level || commandLine.levelCode || commandLine.profileCode || code;
  settings.h264Level = h264Level.value_or(0);
  settings.hevcLevel = hevcLevel.value_or(0);
  if (h264Level && !videos.empty() && !holdsMpeg2) {
    settings.relabelMpeg2 = false;  // H.264 alone: what the job rewrites are SPSs
  }
  // Words of H.264 alone: whatever the job rewrites are SPSs.
  // The units a patch of H.264 or HEVC alone rewrites are named as that codec's.
  const bool hevcOnly =
      !videos.empty() && std::all_of(videos.begin(), videos.end(),
                                     [](const VideoStream& s) { return s.codec == Codec::kHevc; });
  const Codec carrier = settings.relabelMpeg2 ? Codec::kMpeg2Video
                        : hevcOnly            ? Codec::kHevc
                                              : Codec::kH264;
  settings.streamLevelCodes = streamLevelCodes;
  settings.inPlace = inPlace;
  const bool sideBySide = commandLine.jobs > 1 && commandLine.sources.size() > 1;
  // The run's, and the dry run's: what ends one ends the other.
  JobEnvironment environment;
  environment.workers = sideBySide ? 1 : 0;  // -j already keeps the processors busy
  environment.inPlaceAllOrNothing = true;
  environment.requireExtension = true;
  environment.containers = commandLine.format;
  environment.onlyStream = commandLine.pid;

  if (commandLine.dryRun) {
    if (const std::optional<std::string> failure = DryRunOpenFailure(commandLine, names)) {
      result.end = FileResult::End::kFailed;
      result.lines.push_back({*failure});
      return result;
    }
    for (const std::string& line : onceOpen) {
      result.lines.push_back({line});
    }
    result.end = DescribeDryRun(commandLine, names, settings, environment, regular, result);
    return result;
  }

  const bool onTerminal = !commandLine.quiet && !sideBySide && StderrIsTerminal();
  ProgressBar progress(names.shownSource, regular ? static_cast<std::uint64_t>(status->size) : 0,
                       onTerminal);
  std::optional<VerifyOutcome> copyVerified;
  AtomicDestinations destinations(
      commandLine.force,
      commandLine.verify && !inPlace
          ? VerifyBeforeNaming(commandLine, names, settings, indication, copyVerified)
          : AtomicDestinations::Check());
  // Standard output is no file to name at the end: it is written as the job goes.
  environment.destinations =
      toStdout ? &StandardOutputDestinations() : static_cast<DestinationPolicy*>(&destinations);
  environment.onOpened = [&] {
    for (const std::string& line : onceOpen) {
      sayNow(line);
    }
  };
  std::vector<JournalChange> changes;
  std::string journalFailure;
  if (inPlace && (journal != nullptr || commandLine.verify)) {
    // The journal must be on the disk before the first byte changes; a verify checks each change.
    environment.beforeWriting = [&](const EditGroups& edits, const std::vector<ByteEdit>& tables) {
      if (journal != nullptr && !journal->Record(source, edits, tables)) {
        journalFailure =
            Printable(source) + ": " +
            Cannot("write the undo journal", commandLine.journal, journal->LastError()) +
            "; nothing written";
        return false;
      }
      if (commandLine.verify) {
        const std::vector<JournalChange> more = ChangesOf(edits, tables);
        changes.insert(changes.end(), more.begin(), more.end());
      }
      return true;
    };
  }
  ProgressBarHost host(progress);
  const JobOutcome outcome = RunPatchJob(settings, host, environment);
  ClearProgressLine();

  if (outcome.end == JobEnd::kCompleted) {
    if (outcome.container) {
      for (const std::string& line : UnsearchedVideoWarnings(*outcome.container)) {
        result.lines.push_back({"warning: " + Printable(source) + ": " + line});
      }
    }
    if (const auto left = TablesLeftAloneText(outcome)) {
      result.lines.push_back({"warning: " + Printable(source) + ": " + *left});
    }
    for (const std::string& note : outcome.copyNotes) {
      result.lines.push_back({"warning: " + Printable(source) + ": " + note});
    }
    if (outcome.writtenInBatches) {
      result.lines.push_back({Printable(source) + ": " +
                              Extensions(outcome.extensionsPatched, carrier) +
                              ", too many to hold at once: written in batches as it was read"});
    }
    const std::string where =
        inPlace ? Printable(source) + ": "
                : Printable(names.shownSource) + " -> " + Printable(names.shownDest) + ": ";
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, ", %.2f s", progress.ElapsedSeconds());
    const std::string tables = outcome.containerCopiesPatched == 0
                                   ? std::string()
                                   : " and " + ContainerCopies(outcome.containerCopiesPatched);
    result.lines.push_back({where + Extensions(outcome.extensionsPatched, carrier) + tables +
                                " rewritten" + (inPlace ? " in place" : "") + ", " +
                                HumanSize(outcome.bytesConsumed) + elapsed,
                            true});
    if (commandLine.verify) {
      result.end = Verify(commandLine, names, settings, indication, outcome.extensionsPatched,
                          changes, copyVerified, carrier, result);
    }
    return result;
  }
  if (copyVerified && copyVerified->end != VerifyOutcome::End::kVerified) {
    result.end = Verify(commandLine, names, settings, indication, outcome.extensionsPatched,
                        changes, copyVerified, carrier, result);
    result.lines.push_back({Printable(names.shownDest) +
                            (StatusOfPath(names.dest) ? " is left as it was" : " is not written")});
    return result;
  }
  result.end =
      outcome.end == JobEnd::kStopped ? FileResult::End::kStopped : FileResult::End::kFailed;
  result.lines.push_back({outcome.end == JobEnd::kJournalFailed && !journalFailure.empty()
                              ? journalFailure
                              : EndText(outcome, names, commandLine.pid, carrier)});
  if (inPlace && OpensAtAll(outcome.end) && outcome.end != JobEnd::kNothingToPatch) {
    result.lines.push_back({InPlaceAftermath(outcome, source, carrier)});
  }
  return result;
}

}  // namespace stavrin::cli
