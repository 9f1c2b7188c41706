#pragma once
// Whether every copy of one video stream's profile_and_level_indication says the same: its
// sequence extensions and the container's copies. The report and --check read this one judgement.

#include <string>
#include <vector>

#include "container/CopyRecord.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin::cli {

// An indication as reports give it: "0x48 Main@Main"; H.264's "High@5.1 (profile_idc 100,
// level_idc 51)".
std::string IndicationText(const Indication& indication);
// An H.264 level as reports give it: "5.1", or "level_idc 70" for one Table A-1 does not have.
std::string H264LevelText(const Indication& indication);
// An HEVC level likewise: "4.1", or "level_idc 124" for one Table A.8 does not have.
std::string HevcLevelText(const Indication& indication);

// What a copy of the profile alone says, as CopyValue() gives it: "profile Main", and for 0x80
// (the escape, which such a copy names the 4:2:2 profile by) "profile 4:2:2".
std::string ProfileCopyText(const Indication& said);
// What a copy says: "0x48 Main@Main", or for a copy of the profile alone "profile Main".
std::string CopyValueText(const CopyRecord::Entry& copy);
// "PMT of program 1 (PID 0x1000): 0x48 Main@Main, 25 times from offset 564", and that a patch
// leaves it alone when its check was wrong.
std::string CopyText(const CopyRecord::Entry& copy);
// "video_stream_descriptor in a PMT", for JSON.
const char* CopyKindName(CopyKind kind, Codec codec);

// Whether `copies` hold H.264 parameter sets of a configuration record (an avcC), which may be
// a stream's only ones.
bool HasRecordParameterSets(const CopyRecord& copies);

// Each way in which the copies disagree (JudgeCopies), as a sentence; empty when they agree.
std::vector<std::string> Disagreements(const StreamSurvey& survey, const CopyRecord& copies);

}  // namespace stavrin::cli
