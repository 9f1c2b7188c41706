/*
 * Judges a surveyed stream against profiles and levels, and gathers the plain warnings about it.
 * CheckStream first splits the survey's picture formats by the profile_and_level_indication each
 * was declared with, and judges each group against its own declared profile and level. It then
 * judges all formats together against any profile or level chosen on the command line.
 * BelowStreamNeeds runs CheckStream with both codes and flattens their problems into lines for the
 * warning given before a patch. StreamWarnings folds ContainerWarnings' lines into its own.
 */
#include "StreamCheck.h"

#include <algorithm>

#include "ReportOutput.h"
#include "ContainerWarnings.h"

namespace stavrin::cli {
namespace {

// The picture formats of the survey; only those declared with `indication` when given.
std::vector<PictureFormat> PictureFormats(const StreamSurvey& survey,
                                          std::optional<std::uint8_t> indication = std::nullopt) {
  // Keeps the survey's order. With no indication every format is kept. With indications A, B, A
  // and indication A asked for, the first and third pictures are returned.
  std::vector<PictureFormat> pictures;
  for (const StreamSurvey::Format& format : survey.formats()) {
    if (!indication || format.profileAndLevel == *indication) {
      pictures.push_back(format.picture);
    }
  }
  return pictures;
}

// Distinct indications in the order first seen, so the report lists them as the stream declares
// them.
std::vector<std::uint8_t> DeclaredIndications(const StreamSurvey& survey) {
  std::vector<std::uint8_t> indications;
  for (const StreamSurvey::Format& format : survey.formats()) {
    if (std::find(indications.begin(), indications.end(), format.profileAndLevel) ==
        indications.end()) {
      indications.push_back(format.profileAndLevel);
    }
  }
  return indications;
}

}  // namespace

std::optional<bool> FitCheck::Fits() const {
  // Only kFits gives true and only kUnknown gives nullopt. Every other verdict, kNotDefined among
  // them, counts as not fitting.
  switch (judgement.verdict) {
    case Judgement::Verdict::kFits:
      return true;
    case Judgement::Verdict::kUnknown:
      return std::nullopt;
    default:
      return false;
  }
}

StreamChecks CheckStream(const StreamReport& report, std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode) {
  StreamChecks checks;
  // Each declared indication is judged only by the pictures declared with it, so a stream that
  // switches indication is not faulted by the other part's pictures.
  for (const std::uint8_t indication : DeclaredIndications(report.survey)) {
    const ProfileAndLevel declared = DecodeProfileAndLevel(indication);
    const std::vector<PictureFormat> pictures = PictureFormats(report.survey, indication);
    checks.declared.push_back({indication,
                               {declared.ProfileName(), JudgeProfile(declared.profile, pictures)},
                               {declared.LevelName(), JudgeLevel(indication, pictures)}});
  }
  // A chosen profile or level must cover every picture format, whatever each one declared.
  const std::vector<PictureFormat> pictures = PictureFormats(report.survey);
  if (profileCode) {
    checks.chosenProfile = FitCheck{ProfileCodeName(*profileCode),
                                    JudgeProfile(FindPatchProfile(*profileCode), pictures)};
  }
  if (levelCode) {
    // A level is judged as a full indication. With no profile chosen it is paired with
    // kProfileMain, since a patch then writes Main.
    const std::uint8_t chosen =
        ProfileAndLevelIndication(profileCode.value_or(kProfileMain), *levelCode);
    checks.chosenLevel = FitCheck{LevelCodeName(*levelCode), JudgeLevel(chosen, pictures)};
  }
  return checks;
}

// Order of lines: the refusal, then scrambled packets, continuity breaks and transport errors,
// then the lines from UnseenVideoLines, then the absence of video. An interrupted scan skips that
// last line, because it may have stopped before any video stream was seen.
std::vector<std::string> ContainerWarnings(const StreamReport& report) {
  std::vector<std::string> warnings;
  if (!report.refusal.empty()) {
    warnings.push_back("a patch refuses this file: " + report.refusal);
  }
  if (report.container) {
    const ContainerSummary& container = *report.container;
    if (container.scrambledPackets > 0) {
      warnings.push_back(Plural(container.scrambledPackets, "scrambled packet") +
                         (container.scrambledPackets == 1 ? " cannot be read and is left alone"
                                                          : " cannot be read and are left alone"));
    }
    if (container.continuityBreaks > 0) {
      warnings.push_back(Plural(container.continuityBreaks, "continuity break") +
                         ": the search starts afresh after each");
    }
    if (container.transportErrors > 0) {
      warnings.push_back(Plural(container.transportErrors, "packet") +
                         " with the transport error bit set " +
                         (container.transportErrors == 1 ? "is" : "are") + " left alone");
    }
  }
  if (report.container) {
    const std::vector<std::string> unseen = UnseenVideoLines(*report.container);
    warnings.insert(warnings.end(), unseen.begin(), unseen.end());
  }
  if (report.container && report.videoSurveys.empty() && !report.interrupted) {
    warnings.push_back("no MPEG video stream to patch in the container");
  }
  return warnings;
}

std::vector<std::string> StreamWarnings(const StreamReport& report) {
  const StreamSurvey& survey = report.survey;
  std::vector<std::string> warnings;
  // A foreign file that a patch refuses was not read, so its start-code counts mean nothing and
  // only the container lines apply.
  if (report.NotRead()) {
    return ContainerWarnings(report);  // nothing of it was read
  }
  if (report.foreign != ForeignFormat::kNone) {
    warnings.push_back(std::string("looks like ") + ForeignFileName(report.foreign) +
                       ", not an elementary stream: a patch may change bytes of its other tracks");
  }
  if (report.IsProgramStream()) {
    warnings.push_back("a program stream (pack start code at offset " +
                       std::to_string(*survey.firstPackOffset()) +
                       "), not an elementary stream: a patch stops there");
  }
  if (report.transportPacketSize != 0) {
    warnings.push_back("looks like a transport stream (" +
                       std::to_string(report.transportPacketSize) +
                       "-byte packets), not an elementary stream");
  }
  const std::vector<std::string> container = ContainerWarnings(report);
  warnings.insert(warnings.end(), container.begin(), container.end());
  // The empty branch stops a container with no video from also being called "no sequence header":
  // its joined survey is empty because no video survey was merged. Interrupted scans skip the
  // absence warnings, since the headers may lie past where reading stopped.
  if (report.container && report.videoSurveys.empty()) {
    // said by ContainerWarnings()
  } else if (survey.sequenceHeaders() == 0 && !report.interrupted) {
    warnings.push_back("no sequence header: not an MPEG video elementary stream");
  } else if (survey.sequenceExtensions() == 0 && !report.interrupted) {
    warnings.push_back("no sequence extension: an MPEG-1 stream, or not MPEG-2 video");
  }
  if (survey.truncatedExtension()) {
    warnings.push_back("the stream ends inside a sequence extension");
  }
  for (const StreamSurvey::Format& format : survey.formats()) {
    // FrameRateCodeFault returns text naming the fault, or null when the code is usable.
    if (const char* fault = FrameRateCodeFault(format.picture.frameRateCode)) {
      warnings.push_back("the sequence header at offset " + std::to_string(format.firstOffset) +
                         " has a " + fault + " frame rate code (" +
                         std::to_string(format.picture.frameRateCode) +
                         "): its frame rate and sample rate are not judged");
    }
  }
  // Headers whose picture format falls beyond the first kMaxFormats are only counted, so their
  // pictures were never judged.
  if (survey.headersOfFormatsNotKept() > 0) {
    warnings.push_back(Plural(survey.headersOfFormatsNotKept(), "sequence header") +
                       " of picture formats beyond the first " +
                       std::to_string(StreamSurvey::kMaxFormats) +
                       (survey.headersOfFormatsNotKept() == 1 ? " is" : " are") + " not judged");
  }
  return warnings;
}

std::vector<std::string> BelowStreamNeeds(const StreamReport& report, std::int32_t profileCode,
                                          std::int32_t levelCode) {
  const StreamChecks checks = CheckStream(report, profileCode, levelCode);
  // Both optionals are dereferenced, which holds because CheckStream sets chosenProfile and
  // chosenLevel whenever both codes are given. Profile problems come first, then level problems.
  std::vector<std::string> below = checks.chosenProfile->judgement.problems;
  const FitCheck& level = *checks.chosenLevel;
  for (const std::string& problem : level.judgement.problems) {
    // "Simple@High is not defined by the standard" names its level already.
    below.push_back(level.judgement.verdict == Judgement::Verdict::kNotDefined
                        ? problem
                        : level.name + " level: " + problem);
  }
  return below;
}

}  // namespace stavrin::cli
