#pragma once
// --target: what a destination (a disc format, a recording format, a broadcast system) takes, as
// presets a user names. One table: the profile and level it is written with and what of the
// stream it checks, which a relabel cannot change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/mpeg2/ChromaFormat.h"
#include "format/mpeg2/StreamSurvey.h"

namespace stavrin::cli {

// A picture size, at one frame rate (numerator / denominator) or any (0 / 0).
struct TargetPicture {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t rateNumerator = 0;
  std::uint32_t rateDenominator = 0;
};

struct Target {
  const char* name;   // as --target takes it
  const char* title;  // as messages name it
  // The profile_and_level_indication values it takes, lowest first: a patch writes the lowest
  // whose level the stream fits (the last when none does).
  std::span<const std::uint8_t> indications;
  ChromaFormats chroma;
  std::span<const TargetPicture> pictures;  // empty: any size
  std::uint64_t maxBitRate = 0;             // 0: no bound of its own
  std::span<const std::uint64_t> bitRates;  // the only bit rates it records; empty: any
  bool intraOnly = false;
  // H.264: the profile_idc values it takes, and the level_idc a patch writes (0: it takes MPEG-2
  // video alone).
  std::span<const std::uint8_t> h264Profiles = {};
  std::uint8_t h264Level = 0;
};

const std::vector<Target>& Targets();
const Target* FindTarget(const std::string& name);
// "dvd | xdcam-hd422 | ...", and the names alone.
std::string TargetNames();
std::vector<std::string> TargetOptionNames();

// "H.264 video: DVD-Video takes MPEG-2 video alone" for a target that takes no H.264; none else.
std::optional<std::string> TakesNoH264(const Target& target);

// The value a patch writes for `target`: the lowest it takes whose level every picture format
// fits; the last when none does or nothing is known of the stream.
std::uint8_t TargetIndication(const Target& target, const StreamSurvey* survey);

// Each requirement of `target` the stream does not meet that a relabel cannot change (chroma,
// picture sizes and rates, bit rate, intra only; of H.264, the codec itself, the profile, chroma
// and the HRD's bit rate), and the bounds of the level of MPEG-2's `written` when given. To
// `notes`, when given, what could not be judged: a bit rate the stream leaves unstated
// ("variable") against a target that sets only its most.
std::vector<std::string> UnmetRequirements(const Target& target, const StreamSurvey& survey,
                                           std::optional<std::uint8_t> written,
                                           std::vector<std::string>* notes = nullptr);

}  // namespace stavrin::cli
