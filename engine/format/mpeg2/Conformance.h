#pragma once
// Judgements of a stream's picture formats against the profiles and levels of the standard.
// Problems are short phrases such as "1920x1080 > 720x576", each given once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/mpeg2/PictureFormat.h"
#include "format/mpeg2/ProfileLevel.h"

namespace stavrin {

struct Judgement {
  enum class Verdict : std::uint8_t {
    kFits,
    kDoesNotFit,
    kNotDefined,  // the profile@level is not defined by the standard; `problems` says so
    kUnknown,     // a reserved value, bounds the table does not hold, or no picture format
  };
  Verdict verdict = Verdict::kUnknown;
  std::vector<std::string> problems;
};

// Each way in which `picture` exceeds `limits`. A forbidden or reserved frame rate code leaves
// the frame rate and the sample rate unjudged.
std::vector<std::string> LimitsExceeded(const PictureFormat& picture, const LevelLimits& limits);

// Does the profile allow the chroma format of every picture format? Unknown for a reserved
// profile (nullptr) or when there is no picture format.
Judgement JudgeProfile(const ProfileEntry* profile, std::span<const PictureFormat> formats);

// Are the picture formats within the bounds of the profile@level `indication` declares?
Judgement JudgeLevel(std::uint8_t indication, std::span<const PictureFormat> formats);

struct LevelRejection {
  std::int32_t levelCode;
  std::vector<std::string> reasons;

  bool operator==(const LevelRejection&) const = default;
};

struct LevelSearch {
  std::optional<std::int32_t> levelCode;  // none when no level fits
  // Each level below the one found (every level when none fits) and why it does not fit.
  std::vector<LevelRejection> rejected;
};

// The lowest level a patch can write whose bounds, for `profileCode`, every picture format
// fits. Levels where the profile is not defined are passed over with that reason.
LevelSearch LowestFittingLevel(std::int32_t profileCode, std::span<const PictureFormat> formats);

}  // namespace stavrin
