#pragma once
// chroma_format of a sequence extension (ISO/IEC 13818-2, Table 6-5).

#include <cstdint>

namespace stavrin {

enum class ChromaFormat : std::uint8_t { kReserved = 0, k420 = 1, k422 = 2, k444 = 3 };

constexpr const char* ChromaFormatName(ChromaFormat chroma) {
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

// A set of chroma formats, one bit per ChromaFormat value.
struct ChromaFormats {
  std::uint8_t bits = 0;

  constexpr bool Allows(ChromaFormat chroma) const {
    return ((bits >> static_cast<unsigned>(chroma)) & 1u) != 0;
  }
};

inline constexpr ChromaFormats kOnly420{1u << static_cast<unsigned>(ChromaFormat::k420)};
inline constexpr ChromaFormats k420Or422{kOnly420.bits |
                                         (1u << static_cast<unsigned>(ChromaFormat::k422))};

}  // namespace stavrin
