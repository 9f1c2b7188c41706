#include "ProfileLevel.h"

#include <cstdio>

namespace stavrin::cli {
namespace {

// Main profile, ISO/IEC 13818-2 Table 8-12 and following.
constexpr LevelLimits kMainLow{352, 288, 30.0, 3041280, 4000000, 475136};
constexpr LevelLimits kMainMain{720, 576, 30.0, 10368000, 15000000, 1835008};
constexpr LevelLimits kMainHigh1440{1440, 1088, 60.0, 47001600, 60000000, 7340032};
constexpr LevelLimits kMainHigh{1920, 1088, 60.0, 62668800, 80000000, 9781248};
// 4:2:2 profile.
constexpr LevelLimits k422Main{720, 608, 30.0, 11059200, 50000000, 9437184};
constexpr LevelLimits k422High{1920, 1088, 60.0, 62668800, 300000000, 47185920};

const std::vector<ChromaFormat> kOnly420{ChromaFormat::k420};
const std::vector<ChromaFormat> k420And422{ChromaFormat::k420, ChromaFormat::k422};

std::string Format(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

const char* ChromaFormatName(ChromaFormat chroma) {
  switch (chroma) {
    case ChromaFormat::k420:
      return "4:2:0";
    case ChromaFormat::k422:
      return "4:2:2";
    case ChromaFormat::k444:
      return "4:4:4";
    default:
      return "reserved";
  }
}

const char* ProfileCodeName(std::int32_t profileCode) {
  switch (profileCode) {
    case 1:
      return "High";
    case 2:
      return "Spatially scalable";
    case 3:
      return "SNR scalable";
    case 4:
      return "Main";
    case 5:
      return "Simple";
    default:
      return "reserved";
  }
}

const char* LevelCodeName(std::int32_t levelCode) {
  switch (levelCode) {
    case 2:
      return "High-P";
    case 4:
      return "High";
    case 6:
      return "High 1440";
    case 8:
      return "Main";
    case 10:
      return "Low";
    default:
      return "reserved";
  }
}

std::optional<LevelLimits> MainProfileLimits(std::int32_t levelCode) {
  switch (levelCode) {
    case 4:
      return kMainHigh;
    case 6:
      return kMainHigh1440;
    case 8:
      return kMainMain;
    case 10:
      return kMainLow;
    default:
      return std::nullopt;
  }
}

std::vector<ChromaFormat> ProfileChromaFormats(std::int32_t profileCode) {
  switch (profileCode) {
    case 1:
      return k420And422;
    case 2:
    case 3:
    case 4:
    case 5:
      return kOnly420;
    default:
      return {};
  }
}

ProfileLevelName DecodeProfileAndLevel(std::uint8_t indication) {
  ProfileLevelName name;
  name.escape = (indication & 0x80u) != 0;
  if (!name.escape) {
    const std::int32_t profile = (indication >> 4) & 0x7;
    const std::int32_t level = indication & 0xF;
    name.profile = ProfileCodeName(profile);
    name.level = LevelCodeName(level);
    if (name.profile != "reserved") {
      name.limits = MainProfileLimits(level);
      name.chromaFormats = ProfileChromaFormats(profile);
    }
    return name;
  }
  // Escaped values (ISO/IEC 13818-2 Table 8-3 and its amendments).
  switch (indication) {
    case 0x82:
      name = {"4:2:2", "High", true, k422High, k420And422};
      break;
    case 0x85:
      name = {"4:2:2", "Main", true, k422Main, k420And422};
      break;
    case 0x8A:
      name = {"Multi-view", "High", true, kMainHigh, kOnly420};
      break;
    case 0x8B:
      name = {"Multi-view", "High 1440", true, kMainHigh1440, kOnly420};
      break;
    case 0x8D:
      name = {"Multi-view", "Main", true, kMainMain, kOnly420};
      break;
    case 0x8E:
      name = {"Multi-view", "Low", true, kMainLow, kOnly420};
      break;
    default:
      name = {"reserved", "reserved", true, std::nullopt, {}};
      break;
  }
  return name;
}

std::vector<std::string> LimitsExceeded(const PictureFormat& picture, const LevelLimits& limits) {
  std::vector<std::string> exceeded;
  if (picture.width > limits.maxWidth || picture.height > limits.maxHeight) {
    exceeded.push_back(Format("%.0fx%.0f", picture.width, picture.height) +
                       Format(" > %.0fx%.0f", limits.maxWidth, limits.maxHeight));
  }
  // 29.97 and 59.94 frames per second count as 30 and 60.
  if (picture.frameRate > limits.maxFrameRate + 0.01) {
    exceeded.push_back(Format("%.3g fps > %.3g fps", picture.frameRate, limits.maxFrameRate));
  }
  const double sampleRate =
      static_cast<double>(picture.width) * static_cast<double>(picture.height) * picture.frameRate;
  if (sampleRate > static_cast<double>(limits.maxSampleRate) * 1.001) {
    exceeded.push_back(
        Format("%.0f > %.0f samples/s", sampleRate, static_cast<double>(limits.maxSampleRate)));
  }
  if (picture.bitRate > limits.maxBitRate) {
    exceeded.push_back(Format("%.6g Mbit/s > %.6g Mbit/s",
                              static_cast<double>(picture.bitRate) / 1e6,
                              static_cast<double>(limits.maxBitRate) / 1e6));
  }
  if (picture.vbvBits > limits.maxVbvBits) {
    exceeded.push_back(Format("VBV %.0f > %.0f bits", static_cast<double>(picture.vbvBits),
                              static_cast<double>(limits.maxVbvBits)));
  }
  return exceeded;
}

std::vector<std::string> ChromaNotAllowed(const PictureFormat& picture,
                                          const std::vector<ChromaFormat>& allowed,
                                          const std::string& profileName) {
  if (allowed.empty()) {
    return {};
  }
  for (const ChromaFormat chroma : allowed) {
    if (chroma == picture.chroma) {
      return {};
    }
  }
  return {std::string(ChromaFormatName(picture.chroma)) + " chroma is beyond " + profileName +
          " profile"};
}

}  // namespace stavrin::cli
