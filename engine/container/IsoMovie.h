#pragma once
// ISO base media (MP4) and QuickTime: what the movie box (moov) and the movie fragments (moof)
// say of the MPEG-2 video tracks: where each sample lies, and the copies of the indication in
// the tracks' codec configuration (esds, glbl). Every size is checked against its parent: a box
// that runs past it refuses the file.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IndicationCopy.h"
#include "format/Codec.h"
#include "format/ConfigRecord.h"
#include "format/StreamRates.h"

namespace stavrin {

// Samples of one track that follow each other in the file without a gap.
struct IsoRun {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t track = 0;  // its track_ID (a selected track's is its stream key)
};

// One track as the movie box describes it.
struct IsoTrack {
  std::uint32_t id = 0;
  std::string entry;      // the four-character code of its first sample entry
  // By its sample entry (and esds objectTypeIndication), framed as its avcC or hvcC says.
  StreamCoding coding;
  bool selected = false;  // its samples go to the sink
  // A sample entry's data reference names another file: the chunk offsets of its samples index
  // that file, not this one. Such a track is never read.
  bool elsewhere = false;
  std::vector<bool> entryInFile;  // by sample entry: its samples are in this file
  std::uint64_t samples = 0;
  std::uint32_t defaultSampleSize = 0;   // trex: for fragments that give none
  std::uint32_t defaultDescription = 0;  // trex: the sample entry of fragments that name none
  std::uint32_t timescale = 0;           // mdhd: its time units per second
  // A selected track's: the frame rate stts states, and an H.264 track's peak bit rate.
  StreamRates rates;

  // Whether the samples of the sample entry numbered `index` (from 1) are in this file. An
  // index that names no entry: when every entry's are.
  bool InFile(std::uint64_t index) const;
};

// The copies of a sample entry's codec configuration.
class IsoConfigCopies final : public CopyGroup {
 public:
  IsoConfigCopies(std::string name, std::uint64_t offset, std::string entry)
      : name_(std::move(name)), offset_(offset), entry_(std::move(entry)) {}
  IsoConfigCopies(const IsoConfigCopies&) = default;
  IsoConfigCopies& operator=(const IsoConfigCopies&) = default;

  std::span<const IndicationCopy> Copies() const override { return copies_; }
  bool Intact() const override { return true; }  // nothing checks a box's bytes
  std::string Name() const override { return name_; }
  std::uint64_t Offset() const override { return offset_; }
  CopyRewrite Rewrite(std::span<const std::optional<Indication>> values) const override;

  // The copies in a codec configuration record of a stream of `codec` whose first byte is at
  // file offset `offset`.
  void AddRecord(Codec codec, CopyKind kind, const std::string& place, std::uint64_t offset,
                 std::span<const std::uint8_t> record);
  // An esds objectTypeIndication at `offset`.
  void AddObjectType(std::string place, std::uint64_t offset, std::uint8_t objectType);
  // The sample entry's code at `offset`, which names the 4:2:2 profile: a patch leaves it.
  void AddEntryCode(std::string place, std::uint64_t offset);
  void SetStream(StreamKey stream);
  bool empty() const { return copies_.empty(); }
  StreamKey stream() const { return stream_; }
  // H.264: the SPSs of its avcC, for what reads them (DemuxSink::ParameterSet).
  const std::vector<std::vector<std::uint8_t>>& parameterSets() const { return parameterSets_; }

 private:
  std::string name_;
  std::uint64_t offset_;
  std::string entry_;  // the sample entry's code
  std::vector<IndicationCopy> copies_;
  std::vector<RecordCopy> records_;  // each copy's bytes as they are
  Codec codec_ = Codec::kOther;      // of the sample entry's records
  StreamKey stream_ = 0;
  std::vector<std::vector<std::uint8_t>> parameterSets_;
};

struct IsoMovie {
  std::map<std::uint32_t, IsoTrack> tracks;
  std::vector<IsoRun> runs;  // of the selected tracks, in file order
  // The chunks of every other track whose samples are in this file, by offset: no video sample
  // may share a byte with them.
  std::vector<IsoRun> others;
  std::vector<IsoConfigCopies> copies;
  bool fragmented = false;  // an mvex box: movie fragments follow
};

// Reads a movie box whose bytes (header included) are `moov`, at file offset `offset`; `only`:
// the one track to hand on. The reason it cannot be read, or nothing.
std::optional<std::string> ReadMovie(std::span<const std::uint8_t> moov, std::uint64_t offset,
                                     std::optional<StreamKey> only, IsoMovie& movie);

// Reads a movie fragment box (header included) at `offset`, adding the runs of the selected
// tracks' samples to `runs` (in the fragment's order) and those of the other tracks (in this
// file) to `others`. The reason it cannot be read, or nothing.
std::optional<std::string> ReadFragment(std::span<const std::uint8_t> moof, std::uint64_t offset,
                                        std::map<std::uint32_t, IsoTrack>& tracks,
                                        std::vector<IsoRun>& runs, std::vector<IsoRun>& others);

// Sorts runs of several tracks into file order; the reason when a track's samples are out of
// file order or any two overlap. Runs before `from` are refused too (already passed).
std::optional<std::string> OrderRuns(std::vector<IsoRun>& runs, std::uint64_t from);

void SortByOffset(std::vector<IsoRun>& runs);

// The reason when a video run shares a byte with another track's samples; both by offset.
std::optional<std::string> CheckOthers(std::span<const IsoRun> video, std::span<const IsoRun> others);

}  // namespace stavrin
