#pragma once
// The copies of the indication in a table: the video_stream_descriptors of a transport stream's
// PMT section or of a program stream map, and the AVC_video_descriptors of a PMT section's H.264
// streams. A table is gathered from packets and pieces, so its
// bytes are kept with runs of (index in the table, file offset): one run per packet it spans, not
// one offset per byte. A rewrite sets the descriptors' bytes and computes the table's CRC_32
// anew over the table as it will be.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IndicationCopy.h"
#include "PsiTables.h"
#include "format/ConfigRecord.h"

namespace stavrin {

class TableCopies final : public CopyGroup {
 public:
  std::span<const IndicationCopy> Copies() const override { return copies_; }
  bool Intact() const override { return intact_; }
  std::string Name() const override;
  std::uint64_t Offset() const override { return runs_.front().offset; }
  CopyRewrite Rewrite(std::span<const std::optional<Indication>> values) const override;

  // The copies of a PMT section carried by `pmtPid`, of the MPEG and H.264 video streams it names
  // (`only`: that one alone), whether or not stavrin scans them; none when the section holds none,
  // or is no PMT.
  static std::optional<TableCopies> OfPmt(const GatheredSection& section, std::uint16_t pmtPid,
                                          std::optional<StreamKey> only);
  // The copies of a program stream map (from its packet start code to its CRC_32), of the video
  // streams 0xE0-0xEF (`only`: that one alone), each of the codec `codecOf` its id.
  static std::optional<TableCopies> OfProgramStreamMap(
      const GatheredSection& map, std::optional<StreamKey> only,
      const std::function<Codec(std::uint8_t)>& codecOf);

 private:
  // A copy found: its stream and where it lies in the table (MPEG-2: its one byte; H.264: its
  // three bytes from `record.at`).
  struct Found {
    StreamKey stream;
    RecordCopy record;
  };
  TableCopies(CopyKind kind, const GatheredSection& section, std::span<const Found> found,
              const std::string& place);
  std::uint64_t OffsetOf(std::size_t index) const;
  // Adds the copy of `stream`, of `codec`, to `found` if the descriptors in [from, to) of `table`
  // hold one.
  static void Descriptors(std::span<const std::uint8_t> table, StreamKey stream, Codec codec,
                          std::size_t from, std::size_t to, std::vector<Found>& found);

  CopyKind kind_;
  bool intact_;
  std::vector<std::uint8_t> bytes_;
  std::vector<SectionRun> runs_;
  std::vector<IndicationCopy> copies_;
  std::vector<RecordCopy> records_;  // each copy's bytes, `at` its index in bytes_
};

}  // namespace stavrin
