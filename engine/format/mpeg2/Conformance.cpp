/*
 * Judges picture formats against MPEG-2 profile and level bounds and turns each excess into a
 * short phrase. LimitsExceeded compares one format with one level's limits. JudgeProfile and
 * JudgeLevel gather the problems of all formats, without duplicates, into a verdict.
 * LowestFittingLevel calls JudgeLevel for each level a patch can write until one fits.
 */
#include "format/mpeg2/Conformance.h"

#include <algorithm>
#include <cstdio>

namespace stavrin {
namespace {

std::string Format(const char* format, double a, double b) {
  char text[96];
  // Output longer than the buffer is cut to fit it.
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Bit rates are multiples of 400 bit/s: four decimals of Mbit/s show them exactly, so a rate
// just past a bound never prints as the bound itself.
std::string Megabits(std::uint64_t bitsPerSecond) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(bitsPerSecond) / 1e6);
  std::string megabits = text;
  // Trailing zeros go, then a bare point: 15000000 prints "15.0000" and becomes "15", while
  // 15000400 stays "15.0004".
  megabits.erase(megabits.find_last_not_of('0') + 1);
  if (megabits.back() == '.') {
    megabits.pop_back();
  }
  return megabits + " Mbit/s";
}

void AddOnce(std::vector<std::string>& problems, std::string problem) {
  if (std::find(problems.begin(), problems.end(), problem) == problems.end()) {
    problems.push_back(std::move(problem));
  }
}

Judgement FromProblems(std::vector<std::string> problems) {
  const Judgement::Verdict verdict =
      problems.empty() ? Judgement::Verdict::kFits : Judgement::Verdict::kDoesNotFit;
  return {verdict, std::move(problems)};
}

}  // namespace

std::vector<std::string> LimitsExceeded(const PictureFormat& picture, const LevelLimits& limits) {
  std::vector<std::string> exceeded;
  if (picture.width > limits.maxWidth || picture.height > limits.maxHeight) {
    exceeded.push_back(Format("%.0fx%.0f", picture.width, picture.height) +
                       Format(" > %.0fx%.0f", limits.maxWidth, limits.maxHeight));
  }
  if (picture.frameRate) {
    // Compared as exact fractions: 29.97 frames per second is within a bound of 30.
    const FrameRate rate = *picture.frameRate;
    // numerator / denominator > max is tested as numerator > max * denominator in 64 bits:
    // 30000/1001 against 30 compares 30000 with 30030, so it fits.
    if (std::uint64_t{rate.numerator} > std::uint64_t{limits.maxFrameRate} * rate.denominator) {
      exceeded.push_back(Format("%.3g fps > %.3g fps", rate.Value(), limits.maxFrameRate));
    }
    const std::uint64_t samplesPerFrame = std::uint64_t{picture.width} * picture.height;
    const std::uint64_t maxSampleRate = limits.MaxSampleRate(picture.chroma);
    // The same cross-multiplication for samples per second, against a bound taken for the
    // picture's chroma format.
    if (samplesPerFrame * rate.numerator > maxSampleRate * rate.denominator) {
      exceeded.push_back(Format("%.0f > %.0f samples/s",
                                static_cast<double>(samplesPerFrame) * rate.Value(),
                                static_cast<double>(maxSampleRate)));
    }
  }
  if (picture.bitRate && *picture.bitRate > limits.maxBitRate) {
    exceeded.push_back(Megabits(*picture.bitRate) + " > " + Megabits(limits.maxBitRate));
  }
  if (picture.vbvBits > limits.maxVbvBits) {
    exceeded.push_back(Format("VBV %.0f > %.0f bits", static_cast<double>(picture.vbvBits),
                              static_cast<double>(limits.maxVbvBits)));
  }
  return exceeded;
}

Judgement JudgeProfile(const ProfileEntry* profile, std::span<const PictureFormat> formats) {
  if (profile == nullptr || formats.empty()) {
    return {};
  }
  std::vector<std::string> problems;
  for (const PictureFormat& picture : formats) {
    if (!profile->chromaFormats.Allows(picture.chroma)) {
      AddOnce(problems, std::string(ChromaFormatName(picture.chroma)) + " chroma is beyond " +
                            profile->displayName + " profile");
    }
  }
  return FromProblems(std::move(problems));
}

Judgement JudgeLevel(std::uint8_t indication, std::span<const PictureFormat> formats) {
  const ProfileAndLevel declared = DecodeProfileAndLevel(indication);
  // Only a defined profile@level has limits, and the switch returns before `*declared.limits` for
  // the other two cases.
  switch (declared.definition) {
    case ProfileAndLevel::Definition::kUnknown:
      return {};
    case ProfileAndLevel::Definition::kNotDefined:
      return {Judgement::Verdict::kNotDefined,
              {declared.Text() + " is not defined by the standard"}};
    case ProfileAndLevel::Definition::kDefined:
      break;
  }
  if (formats.empty()) {
    return {};
  }
  std::vector<std::string> problems;
  for (const PictureFormat& picture : formats) {
    for (std::string& problem : LimitsExceeded(picture, *declared.limits)) {
      AddOnce(problems, std::move(problem));
    }
  }
  return FromProblems(std::move(problems));
}

LevelSearch LowestFittingLevel(std::int32_t profileCode, std::span<const PictureFormat> formats) {
  LevelSearch search;
  // Levels are tried in table order, and the first that fits ends the search; each level tried
  // before it is recorded with its problems.
  for (const LevelEntry& level : kPatchLevels) {
    Judgement judgement = JudgeLevel(ProfileAndLevelIndication(profileCode, level.code), formats);
    if (judgement.verdict == Judgement::Verdict::kFits) {
      search.levelCode = level.code;
      return search;
    }
    if (judgement.verdict == Judgement::Verdict::kUnknown) {
      // An unknown verdict carries no problems of its own, so a reason is given: no formats, or no
      // bounds for this profile.
      judgement.problems = {formats.empty() ? "no sequence header with its sequence extension"
                                            : "no bounds known for this profile"};
    }
    search.rejected.push_back({level.code, std::move(judgement.problems)});
  }
  return search;
}

}  // namespace stavrin
