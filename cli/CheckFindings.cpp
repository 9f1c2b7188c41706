/*
 * Turns a StreamReport into the findings --check prints. A file stavrin does not read yields one
 * finding and stops, a bare stream is judged as one stream, and in a container each scannable,
 * selected video stream is judged under its label. StreamFindings chooses its checks by codec:
 * HEVC and H.264 get parameter-set presence, copy disagreement and declared-level bounds, and
 * anything else is judged as MPEG-2 (headers, extensions, declared profile and level, frame rate
 * codes). With a target, HEVC fails outright and the others are checked against what the target
 * takes. Findings marked as notes never fail AnyFailing.
 */
#include "CheckFindings.h"

#include <algorithm>

#include "CopyAgreement.h"
#include "H264Guard.h"
#include "HevcGuard.h"
#include "ReportOutput.h"
#include "TextFormat.h"
#include "format/mpeg2/StreamJudgement.h"

namespace stavrin::cli {
namespace {

std::string Declares(std::uint8_t indication) {
  return "declares " + HexByte(indication) + " " + DecodeProfileAndLevel(indication).Text();
}

// What `target` takes of an H.264 stream: the codec, a declared level no higher than the one a
// patch writes, what that level allows, and the requirements a relabel cannot change.
template <typename Add>
void H264TargetFindings(const StreamSurvey& survey, const StreamRates& rates, const Target& target,
                        const Add& add, std::vector<Finding>& findings, const std::string& stream) {
  std::vector<std::string> notes;
  std::vector<std::string> unmet = UnmetRequirements(target, survey, std::nullopt, &notes);
  // When H264LevelOfIdc knows no level for the target's idc, the level comparisons are skipped,
  // but unmet requirements and notes are still added.
  const H264Level* written = H264LevelOfIdc(target.h264Level);
  if (written != nullptr) {
    for (const auto& [indication, sps] : survey.parameterSetFields()) {  // a record's too
      const H264Level* declared = H264LevelOfIdc(indication.level);
      // The pointers are compared, so a declared level counts as higher when its entry lies
      // further along the table H264LevelOfIdc returns from.
      if (declared != nullptr && declared > written) {
        add("declares level " + std::string(declared->name) + ": " + target.title +
            " takes level " + std::string(written->name) + " at most");
      }
    }
    for (const std::string& exceeded : GuardH264(survey, rates, *written).exceeded) {
      add("level " + std::string(written->name) + ": " + exceeded);
    }
  }
  for (std::string& line : unmet) {
    add(std::move(line));
  }
  for (std::string& note : notes) {
    findings.push_back({stream, std::move(note), true});
  }
}

void StreamFindings(const StreamReport& single, const Target* target, const std::string& stream,
                    std::vector<Finding>& findings) {
  const StreamSurvey& survey = single.survey;
  // add always records a failing finding for this stream; notes are pushed directly with the note
  // flag set.
  const auto add = [&](std::string text) { findings.push_back({stream, std::move(text)}); };
  if (single.codec == Codec::kHevc) {
    // A level may be declared only in the container's record copies, so its absence is reported
    // only when both the stream and its copies lack parameter sets.
    if (survey.parameterSets().empty() && !HasRecordParameterSets(single.copies)) {
      add("no VPS or SPS: it declares no level");
    }
    for (const std::string& disagreement : Disagreements(survey, single.copies)) {
      add("copies disagree: " + disagreement);
    }
    for (const std::string& exceeded : HevcDeclaredExceeded(survey, single.rates)) {
      add(exceeded);
    }
    // Any target at all yields this failing finding, and the return below skips every other target
    // check for HEVC.
    if (target != nullptr) {
      add(std::string("HEVC video: ") + target->title + " takes no HEVC");
    }
    return;
  }
  if (single.codec == Codec::kH264) {
    if (survey.parameterSets().empty() && !HasRecordParameterSets(single.copies)) {
      add("no SPS: it declares no level");
    }
    // Subset SPSs are only counted, never relabelled, so their presence alone is a finding.
    if (survey.subsetParameterSets() > 0) {
      add(Plural(survey.subsetParameterSets(), "subset SPS", "subset SPSs") +
          " (MVC or SVC), whose levels stavrin does not relabel");
    }
    for (const std::string& disagreement : Disagreements(survey, single.copies)) {
      add("copies disagree: " + disagreement);
    }
    for (const std::string& exceeded : H264DeclaredExceeded(survey, single.rates)) {
      add(exceeded);
    }
    if (target != nullptr) {
      H264TargetFindings(survey, single.rates, *target, add, findings, stream);
    }
    return;
  }
  // Past the two codecs above the stream is judged as MPEG-2. No sequence header means it is not
  // MPEG video at all; a header without an extension declares nothing to judge.
  if (survey.sequenceHeaders() == 0) {
    add("no sequence header: not MPEG video");
  } else if (survey.sequenceExtensions() == 0) {
    add("no sequence extension: it declares no profile and level (MPEG-1, or not MPEG-2 video)");
  }
  if (survey.truncatedExtension()) {
    add("the stream ends inside a sequence extension");
  }
  for (const std::string& disagreement : Disagreements(survey, single.copies)) {
    add("copies disagree: " + disagreement);
  }

  // CheckStream gets no profile or level to aim for, so only what the stream declares is judged.
  // Each declaration yields two checks, profile and level, walked in that order below.
  const StreamChecks checks = CheckStream(survey, std::nullopt, std::nullopt);
  for (const DeclaredCheck& declared : checks.declared) {
    for (const FitCheck* check : {&declared.profile, &declared.level}) {
      const Judgement& judgement = check->judgement;
      if (judgement.verdict == Judgement::Verdict::kDoesNotFit) {
        // Only a failing level check names itself before the problems: "declares XX ...: NAME
        // level: problems", against "declares XX ...: problems" for the profile.
        const std::string level = check == &declared.level ? check->name + " level: " : "";
        add(Declares(declared.indication) + ": " + level + Joined(judgement.problems, "; "));
      } else if (judgement.verdict == Judgement::Verdict::kNotDefined) {
        // An undefined combination reports only its first problem.
        add(Declares(declared.indication) + ": " + judgement.problems.front());
      } else if (judgement.verdict == Judgement::Verdict::kUnknown &&
                 IsReservedIndication(declared.indication) && check == &declared.level) {
        add("declares " + HexByte(declared.indication) +
            ", a value the standard reserves: nothing to judge it by");
      }
    }
  }
  if (survey.sequenceExtensions() > 0 && survey.formats().empty()) {
    add("no sequence header with its sequence extension: no picture format to judge");
  }
  for (const StreamSurvey::Format& format : survey.formats()) {
    // A code FrameRateCodeFault names leaves that format's rates unjudged. The finding gives the
    // offset of the format's first header, with its digits grouped.
    if (const char* fault = FrameRateCodeFault(format.picture.frameRateCode)) {
      add("the sequence header at offset " + GroupDigits(format.firstOffset) + " has a " + fault +
          " frame rate code (" + std::to_string(format.picture.frameRateCode) +
          "): its frame rate and sample rate are not judged");
    }
  }
  // The survey keeps at most kMaxFormats picture formats; headers of further formats are only
  // counted, and are reported here as not judged.
  if (survey.headersOfFormatsNotKept() > 0) {
    add(Plural(survey.headersOfFormatsNotKept(), "sequence header") +
        " of picture formats beyond the first " + std::to_string(StreamSurvey::kMaxFormats) +
        OneOrMany(survey.headersOfFormatsNotKept(), " is", " are") + " not judged");
  }

  if (target == nullptr) {
    return;
  }
  // Each distinct indication the stream declares must be one of the target's. A target taking two
  // values and a stream declaring a third gives one finding listing both accepted values.
  for (const auto& [indication, count] : survey.profileAndLevelCounts()) {
    bool taken = false;
    std::vector<std::string> values;
    for (const std::uint8_t value : target->indications) {
      // The list of accepted values is rebuilt for each declared indication, since only the
      // message needs it.
      taken = taken || value == indication;
      values.push_back(HexByte(value) + " " + DecodeProfileAndLevel(value).Text());
    }
    if (!taken) {
      add(Declares(indication) + ": " + target->title + " takes " + Joined(values, " or "));
    }
  }
  // The bounds of the level declared are judged above.
  std::vector<std::string> notes;
  for (std::string& unmet : UnmetRequirements(*target, survey, std::nullopt, &notes)) {
    add(std::move(unmet));
  }
  for (std::string& note : notes) {
    findings.push_back({stream, std::move(note), true});
  }
}

}  // namespace

std::vector<Finding> CheckFindings(const StreamReport& report, const Target* target) {
  std::vector<Finding> findings;
  // A foreign file ends the check at one failing finding with no stream label.
  if (report.NotRead()) {
    findings.push_back({"", std::string("it is ") + ForeignFileName(report.foreign) +
                                ", which stavrin does not read: nothing checked"});
    return findings;
  }
  // A patch's refusal fails the check, yet the streams are still judged after it.
  if (!report.refusal.empty()) {
    findings.push_back({"", "a patch refuses this file: " + report.refusal});
  }
  if (!report.container) {
    // Without a container the whole report is one stream with an empty label. A program stream
    // read this way is judged only up to its first pack start code.
    if (report.IsProgramStream()) {
      findings.push_back({"",
                          "a program stream read as a bare stream: checked up to its first "
                          "pack start code only"});
    }
    StreamFindings(report, target, "", findings);
    return findings;
  }
  bool anyVideo = false;
  for (const auto& [key, stream] : report.container->streams) {
    // Only scannable, selected streams are judged; if there are none, the single finding after the
    // loop says so.
    if (!stream.Scannable() || !stream.selected) {
      continue;
    }
    anyVideo = true;
    const std::string label = StreamKeyLabel(key, report.format);
    // A stream with no survey is reported, and is still handed to StreamFindings.
    if (!report.videoSurveys.contains(key)) {
      findings.push_back({label, "no readable bytes in this stream"});
    }
    StreamFindings(VideoStreamReport(report, key), target, label, findings);
  }
  if (!anyVideo) {
    findings.push_back({"", "no MPEG video stream in the container"});
  }
  return findings;
}

bool AnyFailing(const std::vector<Finding>& findings) {
  // Any finding that is not a note fails; an empty list passes.
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return !finding.note; });
}

std::string FindingLine(const std::string& shownPath, const Finding& finding) {
  // The stream label and "note: " are each added only when present, e.g. "clip.ts: note: ..." for
  // a note about the file itself.
  return shownPath + ": " + (finding.stream.empty() ? "" : finding.stream + ": ") +
         (finding.note ? "note: " : "") + finding.text;
}

}  // namespace stavrin::cli
