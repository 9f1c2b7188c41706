#pragma once
// Small MP4 and QuickTime files built box by box, for what muxers rarely make: 64-bit box
// sizes, co64 and stz2, moov at either end, an extension split across two samples, movie
// fragments. The sample tables are written once the samples' offsets are known.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stavrin::testing {

using Bytes = std::vector<std::uint8_t>;

// A box: size, type, body; `large`: the 64-bit size form.
Bytes IsoBox(const char* type, const Bytes& body, bool large = false);
// An esds box: objectTypeIndication and the DecoderSpecificInfo's bytes.
Bytes IsoEsds(std::uint8_t objectType, const Bytes& decoderInfo);

struct IsoTrackPlan {
  std::uint32_t id = 1;
  std::string entry = "mp4v";  // the sample entry's code
  bool video = true;           // handler 'vide', a visual sample entry; else 'soun'
  Bytes config;                // the boxes inside the sample entry (esds, glbl ...)
  // The samples of each chunk; the chunks of the tracks take turns in the media data.
  std::vector<std::vector<Bytes>> chunks;
  // Chunks whose offset the table (stco, or trun's data offset) gives this many bytes off from
  // where they lie: onto another track's samples, onto a box.
  std::map<std::size_t, std::int64_t> misplaced;
  // Its data references (dinf/dref), each a type ('url ', 'alis') and flags (1: in this file);
  // none: no dinf box. The sample entry's data_reference_index picks one.
  std::vector<std::pair<std::string, std::uint32_t>> references;
  std::uint16_t referenceIndex = 1;
  // mdhd's timescale (none: no mdhd) and stts's entries, each a sample count and a duration
  // (none: no stts); `sttsCount`, when given, the entry count stts claims.
  std::optional<std::uint32_t> timescale;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> durations;
  std::optional<std::uint32_t> sttsCount;
};

struct IsoPlan {
  std::string brand = "isom";  // "qt  " for QuickTime
  std::vector<IsoTrackPlan> tracks;
  bool moovFirst = true;
  bool largeSizes = false;  // every top-level box in the 64-bit form
  bool co64 = false;
  bool stz2 = false;      // 16-bit sample sizes
  bool fragments = false;  // an empty moov, then a moof and an mdat per chunk
};

struct IsoFile {
  Bytes bytes;
  std::vector<std::uint64_t> extensionsAt;  // the first byte of each extension in a configuration
  std::vector<std::uint64_t> objectTypesAt;
};

IsoFile BuildIso(const IsoPlan& plan);

}  // namespace stavrin::testing
