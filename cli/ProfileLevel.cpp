/*
 * Turns the engine's profile and level tables into option words and parses the numbers options
 * take.
 */
#include "ProfileLevel.h"

#include "TextFormat.h"
#include "format/h264/Level.h"

#include <charconv>

namespace stavrin::cli {

std::map<std::string, std::int32_t> ProfileOptions() {
  std::map<std::string, std::int32_t> options;
  for (const ProfileEntry& profile : kPatchProfiles) {
    // emplace keeps the first entry when two share an option name.
    options.emplace(profile.optionName, profile.code);
  }
  return options;
}

std::map<std::string, std::int32_t> LevelOptions() {
  std::map<std::string, std::int32_t> options;
  for (const LevelEntry& level : kPatchLevels) {
    options.emplace(level.optionName, level.code);
  }
  return options;
}

std::string Lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

bool IsLevelWord(const std::string& text) {
  const std::string lower = Lowercase(text);
  if (lower == kLevelAuto) {
    return true;
  }
  // The map is built anew on every call.
  const std::map<std::string, std::int32_t> mpeg2 = LevelOptions();
  return mpeg2.contains(lower) || H264LevelNamed(lower) != nullptr;
}

std::optional<std::uint64_t> ParseNumber(const std::string& text) {
  // Hex needs a digit after the prefix: "0x" alone is read as decimal, stops at the 'x' and is
  // refused. "0x1011" gives 4113; a minus sign, an empty string or a value beyond 64 bits gives
  // nullopt.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint8_t> ParseIndication(const std::string& text) {
  const std::optional<std::uint64_t> value = ParseNumber(text);
  // Values past one byte are refused, not cut: "256" and "0x100" give nullopt.
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

std::string EscapedCodesText() {
  std::string text;
  for (const EscapedIndication& escaped : kEscapedIndications) {
    // A space between codes, none before the first.
    if (!text.empty()) {
      text += ' ';
    }
    text += HexByte(escaped.indication);
  }
  return text;
}

}  // namespace stavrin::cli
