#pragma once
// Names of profile_and_level_indication values and the limits the standard sets per level.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stavrin::cli {

enum class ChromaFormat : std::uint8_t { kReserved = 0, k420 = 1, k422 = 2, k444 = 3 };
const char* ChromaFormatName(ChromaFormat chroma);

// The upper bounds of one level (for one profile).
struct LevelLimits {
  std::uint32_t maxWidth;
  std::uint32_t maxHeight;
  double maxFrameRate;
  std::uint64_t maxSampleRate;  // luminance samples per second
  std::uint64_t maxBitRate;     // bits per second
  std::uint64_t maxVbvBits;
};

// A decoded profile_and_level_indication.
struct ProfileLevelName {
  std::string profile;  // "Main", "4:2:2", "Multi-view", "reserved" ...
  std::string level;    // "Main", "High 1440", "High-P", "reserved" ...
  bool escape = false;
  std::optional<LevelLimits> limits;        // none where the level is unknown or reserved
  std::vector<ChromaFormat> chromaFormats;  // those the profile allows (empty: unknown)
  std::string Text() const { return profile + "@" + level; }
};

ProfileLevelName DecodeProfileAndLevel(std::uint8_t indication);

// Profile and level codes as the patch writes them (escape bit 0).
const char* ProfileCodeName(std::int32_t profileCode);
const char* LevelCodeName(std::int32_t levelCode);
// The limits of a level for Main profile, which the tool applies to every chosen level.
std::optional<LevelLimits> MainProfileLimits(std::int32_t levelCode);
// The chroma formats a chosen profile allows.
std::vector<ChromaFormat> ProfileChromaFormats(std::int32_t profileCode);

// What the stream's headers declare about its pictures.
struct PictureFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double frameRate = 0;  // 0 when the code is reserved
  ChromaFormat chroma = ChromaFormat::kReserved;
  std::uint64_t bitRate = 0;  // bits per second; 0 when variable
  std::uint64_t vbvBits = 0;
};

// Each way in which `picture` exceeds `limits`, as a short phrase; empty when it fits.
std::vector<std::string> LimitsExceeded(const PictureFormat& picture, const LevelLimits& limits);
// Empty when `allowed` is empty or holds the picture's chroma format.
std::vector<std::string> ChromaNotAllowed(const PictureFormat& picture,
                                          const std::vector<ChromaFormat>& allowed,
                                          const std::string& profileName);

}  // namespace stavrin::cli
