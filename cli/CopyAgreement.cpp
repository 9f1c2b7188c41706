/*
 * Words the copies of a stream's profile and level for reports, the JSON output and --check.
 * IndicationText names an MPEG-2, H.264 or HEVC indication, CopyText describes one copy a
 * container holds, and CopyKindName labels where that copy sits. Disagreements merges the survey's
 * sequence-extension counts with its parameter sets and passes them to JudgeCopies together with
 * the container's copies. It then turns the verdict into one sentence per finding. When the level
 * tables lack a level_idc, the raw number is shown instead.
 */
#include "CopyAgreement.h"

#include <algorithm>

#include "Terminal.h"
#include "TextFormat.h"
#include "format/h264/Level.h"
#include "format/h264/Profile.h"
#include "format/hevc/Level.h"
#include "format/hevc/Profile.h"
#include "format/mpeg2/CopyValue.h"
#include "format/mpeg2/ProfileLevel.h"

namespace stavrin::cli {
namespace {

// The MPEG-2 byte form: its hex value, then the profile and level decoded from it. The public
// overload falls back to this one.
std::string IndicationText(std::uint8_t indication) {
  return HexByte(indication) + " " + DecodeProfileAndLevel(indication).Text();
}

// The place as the report shows it: a container's text may hold anything.
std::string PlaceOf(const CopyRecord::Entry& copy) {
  return Printable(copy.place);
}

}  // namespace

std::string H264LevelText(const Indication& indication) {
  const H264Level* level = H264LevelOfIdc(indication.level);
  return level != nullptr ? std::string(level->name)
                          : "level_idc " + std::to_string(indication.level);
}

std::string HevcLevelText(const Indication& indication) {
  const HevcLevel* level = HevcLevelOfIdc(indication.level);
  return level != nullptr ? std::string(level->name)
                          : "level_idc " + std::to_string(indication.level);
}

std::string IndicationText(const Indication& indication) {
  // A nonzero flags value is read as the High tier, anything else as Main. The profile is named
  // from profile_idc alone.
  if (indication.codec == Codec::kHevc) {
    HevcProfile profile;
    profile.idc = indication.profile;
    return HevcProfileName(profile) + "@" + HevcLevelText(indication) + " " +
           std::string(HevcTierName(indication.flags != 0 ? HevcTier::kHigh : HevcTier::kMain)) +
           " (profile_idc " + std::to_string(indication.profile) + ", level_idc " +
           std::to_string(indication.level) + ")";
  }
  if (indication.codec == Codec::kH264) {
    return H264ProfileName(indication.profile, indication.flags) + "@" + H264LevelText(indication) +
           " (profile_idc " + std::to_string(indication.profile) + ", level_idc " +
           std::to_string(indication.level) + ")";
  }
  // Any codec other than HEVC and H.264 is taken as MPEG-2 and packed back into its one-byte form.
  return IndicationText(ProfileAndLevelByte(indication));
}

std::string ProfileCopyText(const Indication& said) {
  const std::uint8_t value = ProfileAndLevelByte(said);
  // The escape bit alone decodes to no profile, so a copy holding it is named the 4:2:2 profile
  // directly.
  return std::string("profile ") +
         (value == kEscapeBit ? kProfile422.displayName
                              : DecodeProfileAndLevel(value).ProfileName());
}

std::string CopyValueText(const CopyRecord::Entry& copy) {
  if (copy.holds == CopyHolds::kProfile) {
    return ProfileCopyText(copy.indication);
  }
  return IndicationText(copy.indication);
}

std::string CopyText(const CopyRecord::Entry& copy) {
  std::string text = PlaceOf(copy) + ": " + CopyValueText(copy) + ", " +
                     Plural(copy.repetitions, "time") + " from offset " +
                     GroupDigits(copy.firstOffset);
  // Copies whose check failed are still listed, with a note that a patch skips them.
  if (!copy.intact) {
    text += " (its check was wrong: a patch leaves it alone)";
  }
  return text;
}

const char* CopyKindName(CopyKind kind, Codec codec) {
  // The codec changes the wording only for a PMT descriptor and for a Matroska track's private
  // data.
  const bool h264 = codec == Codec::kH264;
  switch (kind) {
    case CopyKind::kTransportDescriptor:
      return h264 ? "AVC_video_descriptor in a PMT" : "video_stream_descriptor in a PMT";
    case CopyKind::kProgramMapDescriptor:
      return "video_stream_descriptor in a program stream map";
    case CopyKind::kMxfProfileAndLevel:
      return "ProfileAndLevel of an MXF MPEG-2 video descriptor";
    case CopyKind::kMxfCodingUl:
      return "picture essence coding label of an MXF descriptor";
    case CopyKind::kMxfAvcSubDescriptor:
      return "AVCLevel of an MXF AVC sub-descriptor";
    case CopyKind::kIsoEsdsExtension:
      return "sequence extension in an MP4 esds";
    case CopyKind::kIsoGlblExtension:
      return "sequence extension in a QuickTime glbl atom";
    case CopyKind::kIsoObjectType:
      return "objectTypeIndication of an MP4 esds";
    case CopyKind::kIsoSampleEntryCode:
      return "code of a QuickTime sample entry";
    case CopyKind::kMatroskaCodecPrivate:
      return h264 ? "indication or SPS in a Matroska track's avcC"
                  : "sequence extension in a Matroska track's CodecPrivate";
    case CopyKind::kIsoCodecConfiguration:
      return "indication or SPS in an MP4 avcC";
  }
  // Reached only for a value that matches none of the listed kinds.
  return "unknown";
}

bool HasRecordParameterSets(const CopyRecord& copies) {
  // True as soon as one entry's kind and codec place it in a parameter set, as InParameterSet
  // judges.
  return std::any_of(copies.entries().begin(), copies.entries().end(), [](const auto& copy) {
    return InParameterSet(copy.kind, copy.indication.codec);
  });
}

std::vector<std::string> Disagreements(const StreamSurvey& survey, const CopyRecord& copies) {
  const auto& counts = survey.profileAndLevelCounts();
  // The parameter sets go in first; emplace leaves any key already present untouched, so an MPEG-2
  // count never overwrites one.
  std::map<Indication, std::uint64_t> declared = survey.parameterSets();
  for (const auto& [indication, count] : counts) {
    declared.emplace(Mpeg2Indication(indication), count);
  }
  const CopyAgreement agreement = JudgeCopies(declared, copies);
  std::vector<std::string> found;
  // When the stream contradicts itself, every value is listed with its count, the MPEG-2
  // extensions before the SPSs. The subject is "the SPSs" only when there are no MPEG-2 counts.
  if (agreement.extensionsDisagree) {
    std::vector<std::string> values;
    for (const auto& [indication, count] : counts) {
      values.push_back(IndicationText(indication) + " (" + Extensions(count) + ")");
    }
    for (const auto& [indication, count] : survey.parameterSets()) {
      values.push_back(IndicationText(indication) + " (" + Plural(count, "SPS", "SPSs") + ")");
    }
    found.push_back(std::string(counts.empty() ? "the SPSs" : "the sequence extensions") +
                    " disagree: " + Joined(values, ", "));
  }
  if (!agreement.disagreeing.empty()) {
    const std::vector<CopyRecord::Entry>& entries = copies.entries();
    // The side the copies are measured against is a named copy when JudgeCopies picks one.
    // Otherwise it is the stream's own value, credited to the SPSs only when the stream has
    // parameter sets and no extension counts.
    const std::string said = agreement.referenceCopy
                                 ? PlaceOf(entries[*agreement.referenceCopy]) + " says " +
                                       CopyValueText(entries[*agreement.referenceCopy])
                                 : std::string(counts.empty() && !survey.parameterSets().empty()
                                                   ? "the SPSs say "
                                                   : "the sequence extensions say ") +
                                       IndicationText(*agreement.reference);
    // Each disagreeing copy gets its own sentence, all ending with the same reference.
    for (const std::size_t i : agreement.disagreeing) {
      found.push_back(CopyText(entries[i]) + "; " + said);
    }
  }
  // Copies beyond the kMaxEntries the record keeps were only counted, so they are reported as a
  // total rather than judged.
  if (agreement.notCompared > 0) {
    found.push_back(Plural(agreement.notCompared, "more copy", "more copies") +
                    " in other places or with other values, beyond the " +
                    std::to_string(CopyRecord::kMaxEntries) + " kept, not compared");
  }
  return found;
}

}  // namespace stavrin::cli
