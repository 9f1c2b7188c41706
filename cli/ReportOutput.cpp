/*
 * Renders a StreamReport as aligned text lines for people and as JSON for programs.
 * FormatReportText and WriteReportJson take the same three ways: a container that was read, a file
 * of a foreign kind that was not, or a bare stream whose survey is judged directly. For a
 * container, VideoStreamReport cuts each video stream into a report of its own. That report is
 * rendered as a bare stream under its container entry; ContainerJson calls back into
 * WriteReportJson for it. Both forms judge the declarations with CheckStream against the
 * ReportChoice's profile and level codes.
 */
#include "ReportOutput.h"

#include <cstdio>

#include "CommandLine.h"
#include "CopyAgreement.h"
#include "H264Guard.h"
#include "HevcGuard.h"
#include "JsonWriter.h"
#include "ProfileLevel.h"
#include "StreamWarnings.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "container/PesHeader.h"
#include "container/PsiTables.h"
#include "format/h264/LevelNeeds.h"
#include "format/h264/Profile.h"
#include "format/hevc/LevelNeeds.h"
#include "format/hevc/Profile.h"
#include "format/mpeg2/CopyValue.h"
#include "format/mpeg2/StreamJudgement.h"

namespace stavrin::cli {
namespace {

std::string Decimal(double value) {
  char text[32];
  // Four significant digits: 29.97002997 gives "29.97", 25 gives "25".
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

void Line(std::string& out, const std::string& label, const std::string& value) {
  char head[32];
  // The label is padded to 21 after two spaces, so values line up at the 24th character; a longer
  // label pushes its value right.
  std::snprintf(head, sizeof head, "  %-21s", label.c_str());
  out += head;
  out += value;
  out += '\n';
}

std::string Verdict(const FitCheck& check) {
  const Judgement& judgement = check.judgement;
  // kFits and kUnknown have fixed words. kNotDefined takes its first problem as its whole text, so
  // such a judgement is expected to carry at least one. kDoesNotFit lists every problem, joined by
  // "; ".
  switch (judgement.verdict) {
    case Judgement::Verdict::kFits:
      return "fits";
    case Judgement::Verdict::kUnknown:
      return "unknown (no limits known, or no picture format)";
    case Judgement::Verdict::kNotDefined:
      return judgement.problems.front();
    case Judgement::Verdict::kDoesNotFit:
      break;
  }
  std::string text = "does not fit: ";
  for (std::size_t i = 0; i < judgement.problems.size(); ++i) {
    text += i ? "; " : "";
    text += judgement.problems[i];
  }
  return text;
}

std::string FrameRateText(const PictureFormat& picture) {
  // A faulty frame rate code is named with its number. Otherwise the code has no fault, and
  // frameRate is read as holding a value.
  if (const char* fault = FrameRateCodeFault(picture.frameRateCode)) {
    return std::string(fault) + " frame rate (code " + std::to_string(picture.frameRateCode) + ")";
  }
  return Decimal(picture.frameRate->Value()) + " fps";
}

void PictureLines(std::string& out, const StreamSurvey::Format& format, bool several) {
  const PictureFormat& picture = format.picture;
  Line(out, "picture",
       std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", " +
           FrameRateText(picture) + ", aspect " + AspectRatioName(picture.aspectRatioCode) + ", " +
           ChromaFormatName(picture.chroma) + ", " +
           (picture.progressive ? "progressive" : "interlaced"));
  Line(out, "bit rate",
       (picture.bitRate ? Decimal(static_cast<double>(*picture.bitRate) / 1e6) + " Mbit/s"
                        : std::string("variable")) +
           ", VBV buffer " + GroupDigits(picture.vbvBits) + " bits");
  // Only when the stream changes format does each picture say which indication declared it, how
  // many sequence headers did and from which offset.
  if (several) {
    Line(out, "declared as",
         HexByte(format.profileAndLevel) + " " +
             DecodeProfileAndLevel(format.profileAndLevel).Text() + ", " +
             Plural(format.sequenceHeaders, "sequence header") + " from offset " +
             GroupDigits(format.firstOffset));
  }
}

void CheckJson(JsonWriter& json, const char* key, const std::optional<FitCheck>& check) {
  // An absent check writes nothing, not even its key.
  if (!check) {
    return;
  }
  json.Key(key);
  json.BeginObject();
  json.Key("name");
  json.String(check->name);
  json.Key("fits");
  // fits is null where Fits gives no answer, rather than false.
  if (const std::optional<bool> fits = check->Fits()) {
    json.Bool(*fits);
  } else {
    json.Null();
  }
  json.Key("problems");
  json.BeginArray();
  for (const std::string& problem : check->judgement.problems) {
    json.String(problem);
  }
  json.EndArray();
  json.EndObject();
}

// `withOrigin` adds what declared the format, how often and from where.
void PictureJson(JsonWriter& json, const StreamSurvey::Format& format, bool withOrigin) {
  const PictureFormat& picture = format.picture;
  json.BeginObject();
  json.Key("width");
  json.Number(std::uint64_t{picture.width});
  json.Key("height");
  json.Number(std::uint64_t{picture.height});
  json.Key("frameRate");
  if (picture.frameRate) {
    json.Number(picture.frameRate->Value());
  } else {
    json.Null();
  }
  json.Key("aspectRatio");
  json.String(AspectRatioName(picture.aspectRatioCode));
  json.Key("chromaFormat");
  json.String(ChromaFormatName(picture.chroma));
  json.Key("progressive");
  json.Bool(picture.progressive);
  json.Key("bitRate");
  if (picture.bitRate) {
    json.Number(*picture.bitRate);
  } else {
    json.Null();
  }
  json.Key("vbvBufferSize");
  json.Number(picture.vbvBits);
  // Only the entries of "pictures" carry these; the lone "picture" leaves them out.
  if (withOrigin) {
    json.Key("frameRateCode");
    json.Number(std::uint64_t{picture.frameRateCode});
    json.Key("indication");
    json.String(HexByte(format.profileAndLevel));
    json.Key("sequenceHeaders");
    json.Number(format.sequenceHeaders);
    json.Key("firstOffset");
    json.Number(format.firstOffset);
  }
  json.EndObject();
}

std::string StreamKind(const StreamReport& report, StreamKey key,
                       const ContainerSummary::Stream& stream) {
  // Transport streams are named by stream_type. Formats with an otherCodec word are named by the
  // stream's codec, with that word standing in for Codec::kOther. The rest are named by the stream
  // id, the key cast to one byte.
  if (IsTransportStream(report.format)) {
    return std::string(StreamTypeKind(stream.streamType)) + " (type " + HexByte(stream.streamType) +
           ")";
  }
  if (const char* otherCodec = WordsOf(report.format).otherCodec) {
    return stream.coding.codec != Codec::kOther ? std::string(CodecName(stream.coding.codec))
                                                : otherCodec;
  }
  return StreamIdKind(static_cast<std::uint8_t>(key));
}

// What a stream's units are: MXF's are essence elements, MP4's samples.
const char* PacketWord(const StreamReport& report) {
  return WordsOf(report.format).unit;
}

std::string StreamLabel(const StreamReport& report, StreamKey key) {
  return StreamKeyLabel(key, report.format);
}

}  // namespace

StreamReport VideoStreamReport(const StreamReport& report, StreamKey key) {
  // Copies the whole file's size and interrupted flag, the stream's codec and rates from the
  // container's entry, and its survey and copies from the per-stream maps; whatever is missing
  // stays default. container stays unset, so whatever renders the result takes the bare-stream
  // way, codec and copy lines included.
  StreamReport single;
  single.size = report.size;
  if (report.container) {
    if (const auto stream = report.container->streams.find(key);
        stream != report.container->streams.end()) {
      single.codec = stream->second.coding.codec;
      single.rates = stream->second.rates;
    }
  }
  single.interrupted = report.interrupted;
  if (const auto survey = report.videoSurveys.find(key); survey != report.videoSurveys.end()) {
    single.survey = survey->second;
  }
  if (const auto copies = report.videoCopies.find(key); copies != report.videoCopies.end()) {
    single.copies = copies->second;
  }
  return single;
}

namespace {

// The container's copies of the stream's indication, and whether every copy agrees.
void CopyLines(std::string& out, const StreamReport& report) {
  for (const CopyRecord::Entry& copy : report.copies.entries()) {
    Line(out, "container copy", CopyText(copy));
  }
  // Nothing declared in the stream and no copies: no agreement to speak of, so no "copies" line.
  if (report.survey.profileAndLevelCounts().empty() && report.survey.parameterSets().empty() &&
      report.copies.empty()) {
    return;
  }
  const std::vector<std::string> disagreements = Disagreements(report.survey, report.copies);
  // One "agree" line, or one "disagree" line per disagreement.
  if (disagreements.empty()) {
    Line(out, "copies", "agree");
  }
  for (const std::string& disagreement : disagreements) {
    Line(out, "copies", "disagree: " + disagreement);
  }
}

void CopiesJson(JsonWriter& json, const StreamReport& report) {
  json.Key("containerCopies");
  json.BeginArray();
  for (const CopyRecord::Entry& copy : report.copies.entries()) {
    json.BeginObject();
    json.Key("place");
    json.String(copy.place);
    json.Key("kind");
    json.String(CopyKindName(copy.kind, copy.indication.codec));
    json.Key("codec");
    json.String(std::string(CodecName(copy.indication.codec)));
    json.Key("indication");
    if (copy.indication.codec == Codec::kH264) {
      // profile_idc, the constraint flags and level_idc, as the bytes say them
      const std::uint8_t bytes[] = {copy.indication.profile, copy.indication.flags,
                                    copy.indication.level};
      json.String(HexCode(bytes));
    } else {
      json.String(HexByte(ProfileAndLevelByte(copy.indication)));
    }
    json.Key("profileOnly");
    json.Bool(copy.holds == CopyHolds::kProfile);
    json.Key("says");
    json.String(CopyValueText(copy));
    json.Key("intact");
    json.Bool(copy.intact);
    json.Key("repetitions");
    json.Number(copy.repetitions);
    json.Key("firstOffset");
    json.Number(copy.firstOffset);
    json.EndObject();
  }
  json.EndArray();
  json.Key("copiesNotKept");
  json.Number(report.copies.notKept());
  // copiesAgree is true exactly when the list below is empty.
  const std::vector<std::string> disagreements = Disagreements(report.survey, report.copies);
  json.Key("copiesAgree");
  json.Bool(disagreements.empty());
  json.Key("disagreements");
  json.BeginArray();
  for (const std::string& disagreement : disagreements) {
    json.String(disagreement);
  }
  json.EndArray();
}

// Declared ahead: ContainerLines calls it, and it is defined after FormatReportText.
void SurveyLines(std::string& out, const StreamReport& report, const ReportChoice& choice);

void ContainerLines(std::string& out, const StreamReport& report, const ReportChoice& choice) {
  const ContainerSummary& container = *report.container;
  std::string format = ContainerFormatName(report.format);
  // A docType of "webm" renames the container; ContainerJson does the same.
  if (container.docType == "webm") {
    format = "WebM";  // Matroska by another name
  }
  if (!container.operationalPattern.empty()) {
    format += " (" + container.operationalPattern;
    if (!container.essenceContainers.empty()) {
      format += ": " + Joined(container.essenceContainers, ", ");
    }
    format += ")";
  }
  Line(out, "container", format);
  for (const auto& [key, stream] : container.streams) {
    // The first pass takes the selected video streams, each with its survey. The second lists
    // every other stream, so video comes first whatever the key order.
    if (!stream.Scannable() || !stream.selected) {
      continue;
    }
    Line(out, "video stream",
         StreamLabel(report, key) + " " + StreamKind(report, key, stream) + ", " +
             Plural(stream.packets, PacketWord(report)));
    // A selected stream with no survey gets a warning and its copies alone.
    if (!report.videoSurveys.contains(key)) {
      Line(out, "warning", "no readable bytes in this stream");
      CopyLines(out, VideoStreamReport(report, key));
    } else {
      SurveyLines(out, VideoStreamReport(report, key), choice);
    }
  }
  for (const auto& [key, stream] : container.streams) {
    if (!stream.Scannable() || !stream.selected) {
      Line(out, "other stream",
           StreamLabel(report, key) + " " + StreamKind(report, key, stream) + ", " +
               Plural(stream.packets, PacketWord(report)));
    }
  }
  // Container-wide warnings after every stream.
  for (const std::string& warning : ContainerWarnings(report)) {
    Line(out, "warning", warning);
  }
}

void ContainerJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice);

// An H.264 stream's SPSs: what each declares, its picture and the lowest level it fits (by the
// container's rates where it states none).
void H264Json(JsonWriter& json, const StreamSurvey& survey, const StreamRates& rates) {
  json.Key("parameterSets");
  json.BeginArray();
  // One object per distinct indication, with how many SPSs declared it. The picture and lowest
  // level appear only where that SPS's fields were kept.
  for (const auto& [indication, count] : survey.parameterSets()) {
    json.BeginObject();
    json.Key("profileIdc");
    json.Number(std::uint64_t{indication.profile});
    json.Key("profile");
    json.String(H264ProfileName(indication.profile, indication.flags));
    json.Key("constraintFlags");
    json.String(HexByte(indication.flags));
    json.Key("levelIdc");
    json.Number(std::uint64_t{indication.level});
    json.Key("level");
    json.String(H264LevelText(indication));
    json.Key("count");
    json.Number(count);
    const auto fields = survey.parameterSetFields().find(indication);
    if (fields != survey.parameterSetFields().end()) {
      const H264SpsFields& sps = fields->second;
      json.Key("width");
      json.Number(std::uint64_t{sps.width});
      json.Key("height");
      json.Number(std::uint64_t{sps.height});
      json.Key("frameSizeMacroblocks");
      json.Number(sps.FrameSizeMbs());
      json.Key("fields");
      // fields is true for an SPS that allows field coding (frame_mbs_only_flag clear).
      json.Bool(!sps.frameMbsOnly);
      json.Key("referenceFrames");
      json.Number(std::uint64_t{sps.maxNumRefFrames});
      json.Key("nalBitRate");
      if (sps.nalHrd) {
        json.Number(sps.nalHrd->bitRate);
      } else {
        json.Null();
      }
      json.Key("lowestLevel");
      // lowestLevel is null where no level fits. The container's rates stand in for what the SPS
      // does not state.
      if (const H264Level* lowest = LowestLevelThatFits(sps, rates, sps.profileIdc)) {
        json.String(std::string(lowest->name));
      } else {
        json.Null();
      }
    }
    json.EndObject();
  }
  json.EndArray();
  json.Key("subsetParameterSets");
  json.Number(survey.subsetParameterSets());
  // What the container's index states, for an SPS without VUI timing or an HRD.
  json.Key("containerFrameRate");
  // A frame rate with a zero denominator is written as null, like a missing one.
  if (rates.frameRate && rates.frameRate->denominator != 0) {
    json.Number(rates.frameRate->Value());
  } else {
    json.Null();
  }
  json.Key("containerPeakBitRate");
  if (rates.peakBitRate) {
    json.Number(*rates.peakBitRate);
  } else {
    json.Null();
  }
}

// An HEVC stream's VPSs and SPSs by what they declare, with each SPS's picture and the lowest
// level it fits in its tier.
void HevcJson(JsonWriter& json, const StreamSurvey& survey, const StreamRates& rates) {
  json.Key("parameterSets");
  json.BeginArray();
  for (const auto& [indication, count] : survey.parameterSets()) {
    json.BeginObject();
    json.Key("profileIdc");
    json.Number(std::uint64_t{indication.profile});
    HevcProfile profile;
    // Only the profile's idc is set to name it.
    profile.idc = indication.profile;
    json.Key("profile");
    json.String(HevcProfileName(profile));
    // Any nonzero flags value is taken as the High tier, zero as Main.
    const HevcTier tier = indication.flags != 0 ? HevcTier::kHigh : HevcTier::kMain;
    json.Key("tier");
    json.String(std::string(HevcTierName(tier)));
    json.Key("levelIdc");
    json.Number(std::uint64_t{indication.level});
    json.Key("level");
    json.String(HevcLevelText(indication));
    json.Key("count");
    json.Number(count);
    const auto fields = survey.hevcParameterSetFields().find(indication);
    if (fields != survey.hevcParameterSetFields().end()) {
      const HevcSpsFields& sps = fields->second;
      json.Key("width");
      json.Number(std::uint64_t{sps.width});
      json.Key("height");
      json.Number(std::uint64_t{sps.height});
      json.Key("lowestLevel");
      // The lowest level is sought within the SPS's own tier.
      if (const HevcLevel* lowest = LowestLevelThatFits(sps, rates, tier)) {
        json.String(std::string(lowest->name));
      } else {
        json.Null();
      }
    }
    json.EndObject();
  }
  json.EndArray();
}

// "path", and where it is not UTF-8 "pathBytes", its exact bytes in hex.
void PathJson(JsonWriter& json, const std::string& path) {
  json.Key("path");
  json.String(path);
  // A path that is not valid UTF-8 keeps its exact bytes in hex beside the text.
  if (!Utf8Valid(path)) {
    json.Key("pathBytes");
    json.String(HexBytes(path));
  }
}

}  // namespace

std::string FormatReportText(const StreamReport& report, const ReportChoice& choice) {
  std::string out =
      (report.path == kStandardStream ? std::string("standard input") : Printable(report.path)) +
      "\n";
  Line(out, "size", Plural(report.size, "byte"));
  if (report.container) {
    ContainerLines(out, report, choice);
  } else if (report.NotRead()) {
    Line(out, "container",
         std::string(ForeignFormatName(report.foreign)) + " (not read by stavrin)");
    for (const std::string& warning : StreamWarnings(report)) {
      Line(out, "warning", warning);
    }
  } else {
    // No container and a stream that was read: its survey at top level.
    SurveyLines(out, report, choice);
  }
  return out;
}

namespace {

// An H.264 or HEVC stream: what its parameter sets declare.
void ParameterSetSurveyLines(std::string& out, const StreamReport& report) {
  const StreamSurvey& survey = report.survey;
  // Anything but H.264 reaching here is HEVC, as SurveyLines sends only these two.
  const bool h264 = report.codec == Codec::kH264;
  // The codec line is printed only for a report without a container; a container's lines already
  // name each stream's kind.
  if (!report.container) {
    Line(out, "codec", std::string(CodecName(report.codec)));
  }
  std::uint64_t sets = 0;
  for (const auto& [indication, count] : survey.parameterSets()) {
    // The total over all distinct indications: two indications counted 3 and 2 give "5 SPSs".
    sets += count;
  }
  const auto counted = [h264](std::uint64_t count) {
    // For HEVC the count covers VPSs and SPSs alike, and the words say so.
    return h264 ? Plural(count, "SPS", "SPSs") : Plural(count, "VPS or SPS", "VPSs and SPSs");
  };
  Line(out, "parameter sets", counted(sets));
  for (const auto& [indication, count] : survey.parameterSets()) {
    Line(out, "profile@level",
         IndicationText(indication) +
             (h264 ? ", constraint flags " + HexByte(indication.flags) : std::string()) + "  " +
             counted(count));
  }
  const std::vector<std::string> needs =
      h264 ? H264NeedsLines(survey, report.rates) : HevcNeedsLines(survey, report.rates);
  for (std::size_t i = 0; i < needs.size(); ++i) {
    // needs comes in pairs, picture then level: entries 0, 2, ... are labelled "picture" and
    // entries 1, 3, ... "level".
    Line(out, i % 2 == 0 ? "picture" : "level", needs[i]);
  }
  // A report with a container lists no copies at this level. The per-stream reports
  // VideoStreamReport makes have none, so their copies are printed here.
  if (!report.container) {
    CopyLines(out, report);
  }
  for (const std::string& warning : StreamWarnings(report)) {
    Line(out, "warning", warning);
  }
}

void SurveyLines(std::string& out, const StreamReport& report, const ReportChoice& choice) {
  // H.264 and HEVC are told by their parameter sets; anything else by start codes, sequence
  // headers and sequence extensions.
  if (report.codec == Codec::kH264 || report.codec == Codec::kHevc) {
    ParameterSetSurveyLines(out, report);
    return;
  }
  const StreamSurvey& survey = report.survey;
  Line(out, "start codes", GroupDigits(survey.startCodes()));
  Line(out, "sequence headers", GroupDigits(survey.sequenceHeaders()));
  Line(out, "sequence extensions", GroupDigits(survey.sequenceExtensions()));
  // One line per distinct profile_and_level byte, with how many sequence extensions carried it and
  // whether its escape bit is set.
  for (const auto& [indication, count] : survey.profileAndLevelCounts()) {
    const ProfileAndLevel name = DecodeProfileAndLevel(indication);
    Line(out, "profile@level",
         HexByte(indication) + "  " + name.Text() + (name.escape ? " (escape bit set)" : "") +
             "  " + Plural(count, "extension"));
  }
  if (!report.container) {
    CopyLines(out, report);
  }
  // The "declared as" line is added to each picture only when there is more than one format.
  const bool severalFormats = survey.formats().size() > 1;
  for (const StreamSurvey::Format& format : survey.formats()) {
    PictureLines(out, format, severalFormats);
  }
  // Each declaration gets a profile and a level verdict; the chosen ones appear only where
  // CheckStream returns them.
  const StreamChecks checks = CheckStream(report.survey, choice.profileCode, choice.levelCode);
  for (const DeclaredCheck& declared : checks.declared) {
    // With several declarations, each pair says which one it judges.
    const std::string which = checks.declared.size() > 1 ? HexByte(declared.indication) + " " : "";
    Line(out, "declared profile", which + declared.profile.name + ": " + Verdict(declared.profile));
    Line(out, "declared level", which + declared.level.name + ": " + Verdict(declared.level));
  }
  if (checks.chosenProfile) {
    Line(out, "chosen profile", checks.chosenProfile->name + ": " + Verdict(*checks.chosenProfile));
  }
  if (checks.chosenLevel) {
    Line(out, "chosen level", checks.chosenLevel->name + ": " + Verdict(*checks.chosenLevel));
  }
  for (const std::string& warning : StreamWarnings(report)) {
    Line(out, "warning", warning);
  }
}

void ContainerJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice) {
  const ContainerSummary& container = *report.container;
  json.BeginObject();
  json.Key("format");
  json.String(container.docType == "webm" ? "WebM" : ContainerFormatName(report.format));
  json.Key("read");
  json.Bool(true);
  json.Key("streams");
  json.BeginArray();
  // Every stream, video or not, in key order.
  for (const auto& [key, stream] : container.streams) {
    json.BeginObject();
    json.Key(WordsOf(report.format).keyJson);
    // The key's JSON name comes from the format's words; its value is the key as a number.
    json.Number(std::uint64_t{key});
    json.Key("kind");
    json.String(StreamKind(report, key, stream));
    json.Key("video");
    json.Bool(stream.Scannable());
    json.Key("patched");
    // patched needs both a video stream and its selection; a video stream left out shows patched
    // false.
    json.Bool(stream.Scannable() && stream.selected);
    json.Key("packets");
    json.Number(stream.packets);
    json.Key("scrambledPackets");
    json.Number(stream.scrambled);
    json.Key("breaks");
    json.Number(stream.breaks);
    // A stream with a survey or copies nests a full report, written by WriteReportJson from its
    // VideoStreamReport.
    if (report.videoSurveys.contains(key) || report.videoCopies.contains(key)) {
      json.Key("report");
      WriteReportJson(json, VideoStreamReport(report, key), choice);
    }
    json.EndObject();
  }
  json.EndArray();
  // Counts over the whole container, beside the per-stream ones above.
  json.Key("scrambledPackets");
  json.Number(container.scrambledPackets);
  json.Key("continuityBreaks");
  json.Number(container.continuityBreaks);
  json.Key("transportErrors");
  json.Number(container.transportErrors);
  json.Key("syncLosses");
  json.Number(container.syncLosses);
  json.Key("unsyncedBytes");
  json.Number(container.unsyncedBytes);
  json.Key("leadingBytes");
  json.Number(container.leadingBytes);
  json.Key("videoPacketsBeforeTable");
  json.Number(container.videoBeforeTable.count);
  json.Key("badTableSections");
  json.Number(container.badTableSections.count);
  json.Key("programsWithoutTable");
  json.Number(container.programsWithoutTable);
  json.EndObject();
}

}  // namespace

void WriteReportJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice) {
  const StreamSurvey& survey = report.survey;
  json.BeginObject();
  PathJson(json, report.path);
  json.Key("size");
  json.Number(report.size);
  json.Key("startCodes");
  json.Number(survey.startCodes());
  json.Key("sequenceHeaders");
  json.Number(survey.sequenceHeaders());
  json.Key("sequenceExtensions");
  json.Number(survey.sequenceExtensions());
  json.Key("codec");
  json.String(std::string(CodecName(report.codec)));
  // Only H.264 and HEVC add their parameter sets here; other streams' declarations go under
  // profileAndLevel.
  if (report.codec == Codec::kH264) {
    H264Json(json, survey, report.rates);
  } else if (report.codec == Codec::kHevc) {
    HevcJson(json, survey, report.rates);
  }
  json.Key("profileAndLevel");
  json.BeginArray();
  for (const auto& [indication, count] : survey.profileAndLevelCounts()) {
    const ProfileAndLevel name = DecodeProfileAndLevel(indication);
    json.BeginObject();
    json.Key("indication");
    json.String(HexByte(indication));
    json.Key("profile");
    json.String(name.ProfileName());
    json.Key("level");
    json.String(name.LevelName());
    json.Key("escape");
    json.Bool(name.escape);
    json.Key("extensions");
    json.Number(count);
    json.EndObject();
  }
  json.EndArray();
  // The first format alone, as before several were kept; then every format.
  json.Key("picture");
  // No format surveyed: picture is null and pictures an empty array.
  if (survey.formats().empty()) {
    json.Null();
  } else {
    PictureJson(json, survey.formats().front(), false);
  }
  json.Key("pictures");
  json.BeginArray();
  for (const StreamSurvey::Format& format : survey.formats()) {
    PictureJson(json, format, true);
  }
  json.EndArray();
  // Judged as the text form judges, from the same survey and choice.
  const StreamChecks checks = CheckStream(report.survey, choice.profileCode, choice.levelCode);
  // declaredProfile and declaredLevel judge the first declaration alone; every declaration follows
  // under declarations.
  if (!checks.declared.empty()) {
    CheckJson(json, "declaredProfile", checks.declared.front().profile);
    CheckJson(json, "declaredLevel", checks.declared.front().level);
  }
  json.Key("declarations");
  json.BeginArray();
  for (const DeclaredCheck& declared : checks.declared) {
    json.BeginObject();
    json.Key("indication");
    json.String(HexByte(declared.indication));
    CheckJson(json, "profile", declared.profile);
    CheckJson(json, "level", declared.level);
    json.EndObject();
  }
  json.EndArray();
  // Copies only for a stream that was read and has no container; a container's copies are in each
  // nested stream report.
  if (!report.container && !report.NotRead()) {
    CopiesJson(json, report);
  }
  CheckJson(json, "chosenProfile", checks.chosenProfile);
  CheckJson(json, "chosenLevel", checks.chosenLevel);
  // Written for every report, nested ones included, whatever its format.
  json.Key("programStream");
  json.Bool(report.IsProgramStream());
  json.Key("transportPacketSize");
  json.Number(std::uint64_t{report.transportPacketSize});
  json.Key("container");
  // container is an object for a container that was read, an object with read false for a foreign
  // file, and null for a bare stream.
  if (report.container) {
    ContainerJson(json, report, choice);
  } else if (report.NotRead()) {
    json.BeginObject();
    json.Key("format");
    json.String(ForeignFormatName(report.foreign));
    json.Key("read");
    json.Bool(false);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("warnings");
  json.BeginArray();
  for (const std::string& warning : StreamWarnings(report)) {
    json.String(warning);
  }
  json.EndArray();
  json.EndObject();
}

void WriteReportErrorJson(JsonWriter& json, const std::string& path, const std::string& error) {
  // Carries the same path and pathBytes keys as a report, with error in place of the survey.
  json.BeginObject();
  PathJson(json, path);
  json.Key("error");
  json.String(error);
  json.EndObject();
}

}  // namespace stavrin::cli
