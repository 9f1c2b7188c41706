#pragma once
// The profiles and levels of ISO/IEC 13818-2 in one table: the codes a patch writes, the names
// the command line takes and the report shows, the chroma formats each profile allows and the
// upper bounds the standard sets for each profile@level it defines.

#include <array>
#include <cstdint>
#include <string>

#include "format/mpeg2/ChromaFormat.h"
#include "format/mpeg2/SequenceExtensionBytes.h"

namespace stavrin {

// profile_and_level_indication codes that the tool offers; a patch writes 16 x profile + level
// with the escape bit 0.
enum ProfileCode : std::int32_t {
  kProfileHigh = 1,
  kProfileSpatiallyScalable = 2,
  kProfileSnrScalable = 3,
  kProfileMain = 4,
  kProfileSimple = 5,
};
enum LevelCode : std::int32_t {
  kLevelHigh = 4,
  kLevelHigh1440 = 6,
  kLevelMain = 8,
  kLevelLow = 10,
};

struct ProfileEntry {
  std::int32_t code;       // profile identification; 0 for the profiles reached by the escape bit
  const char* optionName;  // as the command line takes it; nullptr where a patch cannot write it
  const char* displayName;
  ChromaFormats chromaFormats;
};

struct LevelEntry {
  std::int32_t code;  // level identification
  const char* optionName;
  const char* displayName;
};

// The profiles a patch writes, in the order the command line lists them.
inline constexpr std::array<ProfileEntry, 5> kPatchProfiles{{
    {kProfileSimple, "simple", "Simple", kOnly420},
    {kProfileMain, "main", "Main", kOnly420},
    {kProfileSnrScalable, "snr", "SNR scalable", kOnly420},
    {kProfileSpatiallyScalable, "spatial", "Spatially scalable", kOnly420},
    {kProfileHigh, "high", "High", k420Or422},
}};
// Profiles whose profile_and_level_indication has the escape bit set.
inline constexpr ProfileEntry kProfile422{0, nullptr, "4:2:2", k420Or422};
inline constexpr ProfileEntry kProfileMultiView{0, nullptr, "Multi-view", kOnly420};

// The levels a patch writes, lowest first.
inline constexpr std::array<LevelEntry, 4> kPatchLevels{{
    {kLevelLow, "low", "Low"},
    {kLevelMain, "main", "Main"},
    {kLevelHigh1440, "high1440", "High 1440"},
    {kLevelHigh, "high", "High"},
}};
// A later level for 1080p at 50 and 60 frames per second, defined with Main profile only. A patch
// does not offer it: the decoders that know it are few.
inline constexpr LevelEntry kLevelHighP{2, nullptr, "High-P"};

// The upper bounds of one profile@level.
struct LevelLimits {
  std::uint32_t maxWidth;
  std::uint32_t maxHeight;
  std::uint32_t maxFrameRate;      // frames per second
  std::uint64_t maxSampleRate;     // luminance samples per second
  std::uint64_t maxSampleRate422;  // the same with 4:2:2 chroma (lower in High profile)
  std::uint64_t maxBitRate;        // bits per second
  std::uint64_t maxVbvBits;

  // Chroma formats other than 4:2:0 are held to the lower bound.
  constexpr std::uint64_t MaxSampleRate(ChromaFormat chroma) const {
    return chroma == ChromaFormat::k420 ? maxSampleRate : maxSampleRate422;
  }
};

struct ProfileLevelBounds {
  std::uint8_t indication;  // profile_and_level_indication
  LevelLimits limits;
};

// Every profile@level the standard defines, with its bounds: Table 8-12 (sizes and frame rate),
// Tables 8-13 to 8-15 (luminance sample rate, bit rate, VBV buffer) and, for the 4:2:2 profile,
// the tables of its amendment. A combination missing here is not defined by the standard. For
// the scalable profiles these are the bounds of the whole hierarchy (all layers). A multi-view
// stream is judged view by view against Main profile's bounds at its level, which its base view
// must meet.
inline constexpr std::array<ProfileLevelBounds, 18> kProfileLevelBounds{{
    // Simple
    {0x58, {720, 576, 30, 10'368'000, 10'368'000, 15'000'000, 1'835'008}},
    // Main
    {0x4A, {352, 288, 30, 3'041'280, 3'041'280, 4'000'000, 475'136}},
    {0x48, {720, 576, 30, 10'368'000, 10'368'000, 15'000'000, 1'835'008}},
    {0x46, {1440, 1152, 60, 47'001'600, 47'001'600, 60'000'000, 7'340'032}},
    {0x44, {1920, 1152, 60, 62'668'800, 62'668'800, 80'000'000, 9'781'248}},
    // High-P, which the 2013 edition of the standard (ITU-T H.262 of 02/2012) added: High level's
    // picture size (with the 1088 lines its later amendment set) and bit rate at twice its
    // sample rate, 1920 x 1088 x 60 = 125,337,600 (489,600 macroblocks/s, as Android's
    // MediaCodecInfo holds Main profile's levels). The same bit rate, so High level's buffer.
    {0x42, {1920, 1088, 60, 125'337'600, 125'337'600, 80'000'000, 9'781'248}},
    // SNR scalable
    {0x3A, {352, 288, 30, 3'041'280, 3'041'280, 4'000'000, 475'136}},
    {0x38, {720, 576, 30, 10'368'000, 10'368'000, 15'000'000, 1'835'008}},
    // Spatially scalable
    {0x26, {1440, 1152, 60, 47'001'600, 47'001'600, 60'000'000, 7'340'032}},
    // High: its own sample rates (4:2:0 above 4:2:2), bit rates and buffers
    {0x18, {720, 576, 30, 14'745'600, 11'059'200, 20'000'000, 2'441'216}},
    {0x16, {1440, 1152, 60, 62'668'800, 47'001'600, 80'000'000, 9'781'248}},
    {0x14, {1920, 1152, 60, 83'558'400, 62'668'800, 100'000'000, 12'222'464}},
    // 4:2:2
    {0x85, {720, 608, 30, 11'059'200, 11'059'200, 50'000'000, 9'437'184}},
    {0x82, {1920, 1088, 60, 62'668'800, 62'668'800, 300'000'000, 47'185'920}},
    // Multi-view
    {0x8E, {352, 288, 30, 3'041'280, 3'041'280, 4'000'000, 475'136}},
    {0x8D, {720, 576, 30, 10'368'000, 10'368'000, 15'000'000, 1'835'008}},
    {0x8B, {1440, 1152, 60, 47'001'600, 47'001'600, 60'000'000, 7'340'032}},
    {0x8A, {1920, 1152, 60, 62'668'800, 62'668'800, 80'000'000, 9'781'248}},
}};

inline constexpr std::uint8_t kEscapeBit = 0x80;

// The values with the escape bit that the standard gives a meaning (Table 8-1 and the amendments
// that brought the 4:2:2 and multi-view profiles); every other escaped value is reserved.
struct EscapedIndication {
  std::uint8_t indication;
  const ProfileEntry* profile;
  std::int32_t levelCode;
};
inline constexpr std::array<EscapedIndication, 6> kEscapedIndications{{
    {0x82, &kProfile422, kLevelHigh},
    {0x85, &kProfile422, kLevelMain},
    {0x8A, &kProfileMultiView, kLevelHigh},
    {0x8B, &kProfileMultiView, kLevelHigh1440},
    {0x8D, &kProfileMultiView, kLevelMain},
    {0x8E, &kProfileMultiView, kLevelLow},
}};

// A decoded profile_and_level_indication.
struct ProfileAndLevel {
  enum class Definition : std::uint8_t {
    kDefined,     // the standard defines it; `limits` holds its bounds
    kNotDefined,  // both names are known, the combination is not in the standard
    kUnknown,     // a reserved value
  };
  const ProfileEntry* profile = nullptr;  // nullptr: reserved
  const LevelEntry* level = nullptr;      // nullptr: reserved
  bool escape = false;
  Definition definition = Definition::kUnknown;
  const LevelLimits* limits = nullptr;

  const char* ProfileName() const { return profile ? profile->displayName : "reserved"; }
  const char* LevelName() const { return level ? level->displayName : "reserved"; }
  std::string Text() const { return std::string(ProfileName()) + "@" + LevelName(); }
};

ProfileAndLevel DecodeProfileAndLevel(std::uint8_t indication);

// A value the standard reserves: a reserved profile or level identification, or an escaped value
// it gives no meaning. A combination of known names that it does not define is not reserved.
bool IsReservedIndication(std::uint8_t indication);

// Entries of the codes a patch writes; nullptr for any other code.
const ProfileEntry* FindPatchProfile(std::int32_t profileCode);
const LevelEntry* FindPatchLevel(std::int32_t levelCode);
// Their display names; "reserved" for any other code.
const char* ProfileCodeName(std::int32_t profileCode);
const char* LevelCodeName(std::int32_t levelCode);

}  // namespace stavrin
