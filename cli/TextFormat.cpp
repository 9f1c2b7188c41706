/*
 * Shared writers for the command line's figures, each depending only on its arguments. Counts pass
 * through GroupDigits, so Plural and Extensions share its comma grouping. HexCode writes
 * upper-case digits after "0x", while HexBytes writes bare lower case for JSON.
 */
#include "TextFormat.h"

#include <cstdio>

#include "format/mpeg2/ProfileLevel.h"

namespace stavrin::cli {

std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it. For "1234567",
    // i = 1 leaves 6 and i = 4 leaves 3, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

std::string Plural(std::uint64_t count, const char* noun) {
  return GroupDigits(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return GroupDigits(count) + " " + OneOrMany(count, one, many);
}

std::string Extensions(std::uint64_t count, Codec carrier) {
  switch (carrier) {
    case Codec::kH264:
      return Plural(count, "SPS", "SPSs");
    case Codec::kHevc:
      return Plural(count, "VPS or SPS", "VPSs and SPSs");
    default:
      return Plural(count, "sequence extension");
  }
}

const char* CarrierName(Codec carrier) {
  return carrier == Codec::kH264   ? "SPS"
         : carrier == Codec::kHevc ? "VPS or SPS"
                                   : "sequence extension";
}

const char* Declare(std::uint64_t count) {
  return OneOrMany(count, " declares ", " declare ");
}

// Each unit begins at 10,000 of the one below. So 9999 stays "9999 B", 10000 reads "10.0 kB", and
// 12345678 reads "12.3 MB".
std::string HumanSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 10000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else if (bytes < 10000000000ull) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string HexCode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (const std::uint8_t byte : bytes) {
    // The high nibble comes first, so 0x85 reads "85".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string HexByte(std::uint8_t value) {
  return HexCode(std::span<const std::uint8_t>(&value, 1));
}

std::string CodeText(std::uint8_t indication) {
  return HexByte(indication) + " (" + DecodeProfileAndLevel(indication).Text() + ")";
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string StreamKeyNumber(StreamKey key, ContainerFormat format) {
  // The container's words decide whether the key is written in decimal or through StreamKeyText.
  return WordsOf(format).keyNotation == KeyNotation::kDecimal ? std::to_string(key)
                                                              : StreamKeyText(key);
}

std::string StreamKeyLabel(StreamKey key, ContainerFormat format) {
  return std::string(WordsOf(format).keyName) + " " + StreamKeyNumber(key, format);
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, so an empty list gives "" and one part
    // gives itself.
    text += (i ? separator : "") + parts[i];
  }
  return text;
}

}  // namespace stavrin::cli
