/*
 * Builds the warning lines shown for a report, for MPEG-2 video, H.264 and HEVC. ContainerWarnings
 * lists what concerns the container. StreamWarnings first adds lines about files that are not
 * elementary streams, then the container lines, then checks for the stream's codec. For H.264 and
 * HEVC it returns after checking parameter sets, so the sequence header, extension, frame-rate and
 * format-limit checks below run only for other codecs. OneOrMany chooses the verb from each count.
 */
#include "StreamWarnings.h"

#include "ContainerWarnings.h"
#include "CopyAgreement.h"
#include "TextFormat.h"

namespace stavrin::cli {

// Order of lines: the refusal, then the packet counts, then the lines from UnseenVideoLines, then
// the absence of video. That last line is skipped when interrupted, since reading may have stopped
// before the video.
std::vector<std::string> ContainerWarnings(const StreamReport& report) {
  std::vector<std::string> warnings;
  if (!report.refusal.empty()) {
    warnings.push_back("a patch refuses this file: " + report.refusal);
  }
  if (report.container) {
    const ContainerSummary& container = *report.container;
    if (container.scrambledPackets > 0) {
      warnings.push_back(Plural(container.scrambledPackets, "scrambled packet") +
                         " cannot be read and " +
                         OneOrMany(container.scrambledPackets, "is", "are") + " left alone");
    }
    if (container.continuityBreaks > 0) {
      warnings.push_back(Plural(container.continuityBreaks, "continuity break") +
                         ": the search starts afresh after each");
    }
    if (container.transportErrors > 0) {
      warnings.push_back(Plural(container.transportErrors, "packet") +
                         " with the transport error bit set " +
                         OneOrMany(container.transportErrors, "is", "are") + " left alone");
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
  // A refused foreign file was not read, so its counts mean nothing and only the container lines
  // apply.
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
  // For H.264, a subset SPS makes a patch refuse the stream. A missing SPS is reported only when
  // the container's copies carry no parameter sets either and the scan ran to its end.
  if (report.codec == Codec::kH264) {
    if (survey.subsetParameterSets() > 0) {
      warnings.push_back(Plural(survey.subsetParameterSets(), "subset SPS", "subset SPSs") +
                         " (MVC or SVC), whose levels stavrin does not relabel: a patch refuses "
                         "the stream");
    }
    if (survey.parameterSets().empty() && !HasRecordParameterSets(report.copies) &&
        !report.interrupted) {
      // The truncated-extension flag here marks a stream ending inside its SPS.
      warnings.push_back(survey.truncatedExtension() ? "the stream ends inside its SPS"
                                                     : "no SPS: nothing declares a level");
    }
    return warnings;
  }
  if (report.codec == Codec::kHevc) {
    // For HEVC, the same test applies: neither the stream nor the container's copies carry a VPS
    // or SPS, and the scan was not interrupted.
    if (survey.parameterSets().empty() && !HasRecordParameterSets(report.copies) &&
        !report.interrupted) {
      warnings.push_back("no VPS or SPS: nothing declares a level");
    }
    return warnings;
  }
  // A container without video was already reported by ContainerWarnings, so the missing-header
  // lines would repeat it.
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
  // Each kept format whose frame rate code is faulty is named by the offset of its first sequence
  // header.
  for (const StreamSurvey::Format& format : survey.formats()) {
    if (const char* fault = FrameRateCodeFault(format.picture.frameRateCode)) {
      warnings.push_back("the sequence header at offset " + std::to_string(format.firstOffset) +
                         " has a " + fault + " frame rate code (" +
                         std::to_string(format.picture.frameRateCode) +
                         "): its frame rate and sample rate are not judged");
    }
  }
  // Headers of formats beyond kMaxFormats are only counted. The leading space in " is"/" are"
  // joins the verb to the number before it.
  if (survey.headersOfFormatsNotKept() > 0) {
    warnings.push_back(Plural(survey.headersOfFormatsNotKept(), "sequence header") +
                       " of picture formats beyond the first " +
                       std::to_string(StreamSurvey::kMaxFormats) +
                       OneOrMany(survey.headersOfFormatsNotKept(), " is", " are") + " not judged");
  }
  return warnings;
}

}  // namespace stavrin::cli
