#pragma once
// ISO base media (MP4) and QuickTime: a sequence of boxes (atoms). The movie box (moov) says
// where the samples of each track lie; the samples of the MPEG-2 video tracks, in the media
// data boxes (mdat), are handed on where they lie, each track one stream whose key is its
// track_ID. Movie fragments (moof) say where the samples of the mdat after them lie. Nothing else
// is looked at for start codes: audio, subtitles, the boxes themselves.
//
// The sample table must be known before the samples go by. When moov follows the media, a file
// that can be read at any offset has its moov read first; from a pipe it is refused. The copies
// of the indication in the codec configuration (esds, glbl) are handed on once the moov box has
// been fed whole.
//
// No video sample may share a byte with another track's samples or with any box but the media
// data, and a track whose samples are in another file (its data reference) is never read. A file
// cut short has the video before the cut handed on, and the summary says what the cut took.

#include <array>
#include <optional>
#include <vector>

#include "Demux.h"
#include "IsoMovie.h"

namespace stavrin {

class IsoDemux final : public Demux {
 public:
  IsoDemux(ContainerFormat format, std::optional<StreamKey> only, const PositionedRead& read);
  bool Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) override;
  bool End() override;
  std::uint64_t OpenFrom() const override;

  // The largest moov and moof boxes read; a larger one refuses the file.
  static constexpr std::uint64_t kMaxMovieBytes = 256u << 20;
  static constexpr std::uint64_t kMaxFragmentBytes = 64u << 20;

 private:
  enum class Use : std::uint8_t { kSkip, kGather, kMedia };

  // Reads the top-level box headers from the start and, when an mdat comes before moov, moov.
  void ReadMovieFirst(const PositionedRead& read);
  std::size_t Header(std::span<const std::uint8_t> bytes, DemuxSink& sink);
  bool StartBox(DemuxSink& sink);
  bool EndBox(DemuxSink& sink);
  void Media(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink);
  bool Outside(std::uint64_t end);  // fails when a sample starts before `end`
  bool TakeMovie(std::span<const std::uint8_t> moov, std::uint64_t offset, bool install,
                 DemuxSink* sink);
  void CountSamples();

  std::optional<StreamKey> only_;
  bool movieKnown_ = false;
  bool seekable_ = false;
  std::optional<std::string> noMovie_;  // why a file read at any offset has no sample table
  std::uint64_t fed_ = 0;               // the end of the bytes fed

  // The box being read (top level only: the others are read from moov and moof whole).
  std::array<std::uint8_t, 16> head_{};
  std::size_t have_ = 0;
  std::size_t need_ = 8;
  bool inBody_ = false;
  bool toEnd_ = false;  // size 0: the box runs to the end of the file
  std::uint32_t type_ = 0;
  std::uint64_t boxOffset_ = 0;
  std::uint64_t boxEnd_ = 0;
  std::uint64_t remaining_ = 0;
  Use use_ = Use::kSkip;
  std::vector<std::uint8_t> gathered_;

  std::map<std::uint32_t, IsoTrack> tracks_;
  std::vector<IsoRun> runs_;  // in file order; those before next_ are passed
  std::size_t next_ = 0;
  std::vector<IsoRun> others_;      // other tracks' samples that may still meet a video run
  std::uint64_t videoBytes_ = 0;    // of all the video samples listed so far
  bool fragmented_ = false;         // more samples may be listed by fragments to come
};

}  // namespace stavrin
