#pragma once
// The command line's names for the profiles and levels of the engine's table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "format/mpeg2/ProfileLevel.h"

namespace stavrin::cli {

// Option name -> code, for -p and -l.
std::map<std::string, std::int32_t> ProfileOptions();
std::map<std::string, std::int32_t> LevelOptions();

// -l auto: the lowest level the stream fits.
inline constexpr const char kLevelAuto[] = "auto";

// `text` in lower case (ASCII letters only: option words are ASCII).
std::string Lowercase(std::string text);

// Whether -l takes `text` (any case): an MPEG-2 level name, an H.264 level ("4.1", "41", "1b"),
// or auto.
bool IsLevelWord(const std::string& text);

// A number as options take it, "0x1011" or "4113"; nullopt when it is none (or beyond 64 bits).
std::optional<std::uint64_t> ParseNumber(const std::string& text);

// A --code value, "0x85" or "133"; nullopt when it is not a number from 0 to 255.
std::optional<std::uint8_t> ParseIndication(const std::string& text);

// The values the standard gives a meaning with the escape bit, as "0x82 0x85 ...".
std::string EscapedCodesText();

}  // namespace stavrin::cli
