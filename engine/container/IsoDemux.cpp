/*
 * Demultiplexes an ISO base media file box by box. The sample table parsed from moov becomes runs
 * of video bytes in offset order, and mdat bodies are cut along those runs into payloads; a run
 * starting inside any other box fails the file. Feed collects each top-level header in head_, then
 * skips the body, gathers it whole (moov, moof) or hands it to Media. EndBox parses what was
 * gathered and appends a fragment's runs. Given a positioned read, the constructor reads moov
 * ahead when media comes first.
 */
#include "IsoDemux.h"

#include <algorithm>

namespace stavrin {

namespace {

constexpr std::uint32_t kMoov = 0x6D6F6F76;
constexpr std::uint32_t kMoof = 0x6D6F6F66;
constexpr std::uint32_t kMdat = 0x6D646174;

std::string At(std::uint64_t offset) {
  return " at offset " + std::to_string(offset);
}

std::string TypeText(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((type >> shift) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return "'" + text + "'";
}

constexpr const char* kNoSampleTable =
    "no moov box: the file has no sample table (a recording that was never finished?)";

std::string TooLarge(std::uint32_t type, std::uint64_t offset, std::uint64_t size, bool toEnd,
                     std::uint64_t most) {
  return "a " + TypeText(type) + " box" + At(offset) + " of " +
         (toEnd ? std::string("unknown size (to the end of the file)")
                : std::to_string(size) + " bytes") +
         ", more than stavrin reads (" + std::to_string(most) + ")";
}

// A count of bytes that a hostile table cannot wrap round.
std::uint64_t Sum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t Big(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

}  // namespace

// Without a read the file is taken as a pipe; seekable_ then changes only the wording of the
// failure when media comes before moov.
IsoDemux::IsoDemux(ContainerFormat format, std::optional<StreamKey> only,
                   const PositionedRead& read)
    : only_(only), seekable_(static_cast<bool>(read)) {
  summary_.format = format;
  if (read) {
    ReadMovieFirst(read);
  }
}

// Walks the top-level box headers by positioned reads. If moov comes before any mdat or moof,
// nothing is done, because Feed meets it first. If media comes first, moov is read whole and
// installed now; otherwise the reason it cannot be is kept in noMovie_ for a later failure.
void IsoDemux::ReadMovieFirst(const PositionedRead& read) {
  bool mediaFirst = false;
  std::uint64_t at = 0;
  // Why moov cannot be read first; only what comes before it in the file needs it.
  const auto none = [&](std::string why) {
    if (mediaFirst) {
      noMovie_ = std::move(why);
    }
  };
  for (;;) {
    std::array<std::uint8_t, 16> head{};
    const std::int64_t got = read(at, head.data(), head.size());
    if (got < 0) {
      Fail("cannot read the box header" + At(at) + " to find the moov box", at);
      return;
    }
    if (got < 8) {
      return none(kNoSampleTable);  // the file's end
    }
    std::uint64_t size = Big(head.data(), 4);
    const auto type = static_cast<std::uint32_t>(Big(head.data() + 4, 4));
    std::uint64_t header = 8;
    // A 32-bit size of 1 means a 64-bit size follows the type, making the header 16 bytes.
    if (size == 1) {
      if (got < 16) {
        return none(kNoSampleTable);
      }
      size = Big(head.data() + 8, 8);
      header = 16;
    }
    if (type == kMoov) {
      if (!mediaFirst) {
        return;  // read as it goes by
      }
      // A size of 0 runs to the end of the file, so it is refused along with sizes above
      // kMaxMovieBytes, which bounds the buffer below.
      if (size == 0 || size > kMaxMovieBytes) {
        return none(TooLarge(type, at, size, size == 0, kMaxMovieBytes));
      }
      if (size < header) {
        return none("a box " + TypeText(type) + At(at) + " of " + std::to_string(size) +
                    " bytes, less than its own header");
      }
      std::vector<std::uint8_t> moov(static_cast<std::size_t>(size));
      std::size_t have = 0;
      while (have < moov.size()) {
        const std::int64_t n = read(at + have, moov.data() + have, moov.size() - have);
        if (n < 0) {
          Fail("cannot read the moov box" + At(at), at);
          return;
        }
        if (n == 0) {
          return none("the moov box" + At(at) + " is cut short by the end of the file (" +
                      std::to_string(moov.size() - have) +
                      " bytes missing): the file has no whole sample table");
        }
        have += static_cast<std::size_t>(n);
      }
      // Installed without a sink: the copies reach the sink only when Feed gathers this moov
      // again.
      TakeMovie(moov, at, true, nullptr);
      return;
    }
    if (type == kMdat || type == kMoof) {
      mediaFirst = true;
    }
    if (size == 0) {
      return none(kNoSampleTable);  // the last box
    }
    // The half-range bound keeps at + size from wrapping; a size under the header is corrupt.
    if (size < header || size > UINT64_MAX / 2 - at) {
      return none("no moov box before the box " + TypeText(type) + At(at) + ", whose size (" +
                  std::to_string(size) + " bytes) does not parse");
    }
    at += size;
  }
}

// Parses moov into tracks and runs. `install` is false when the movie was already read ahead; that
// pass then only hands the configuration copies and their parameter sets to the sink.
bool IsoDemux::TakeMovie(std::span<const std::uint8_t> moov, std::uint64_t offset, bool install,
                         DemuxSink* sink) {
  IsoMovie movie;
  if (auto why = ReadMovie(moov, offset, only_, movie)) {
    return Fail(*why, offset);
  }
  if (install) {
    tracks_ = std::move(movie.tracks);
    runs_ = std::move(movie.runs);
    others_ = std::move(movie.others);
    fragmented_ = movie.fragmented;
    next_ = 0;
    movieKnown_ = true;
    for (const IsoRun& run : runs_) {
      videoBytes_ = Sum(videoBytes_, run.size);
    }
    CountSamples();
  }
  if (sink) {
    for (const IsoConfigCopies& group : movie.copies) {
      sink->Copies(group);
      for (const std::vector<std::uint8_t>& nal : group.parameterSets()) {
        sink->ParameterSet(group.stream(), nal);
      }
    }
  }
  return true;
}

// Rewrites each track's summary entry. It is called after the movie and after each fragment, so
// packets follows the track's sample count as it stands.
void IsoDemux::CountSamples() {
  for (const auto& [id, track] : tracks_) {
    ContainerSummary::Stream& s = summary_.streams[static_cast<StreamKey>(id)];
    s.coding = track.coding;
    s.selected = track.selected;
    s.elsewhere = track.elsewhere;
    s.packets = track.samples;
    s.rates = track.rates;
  }
}

bool IsoDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  // fed_ marks where the bytes seen end; End measures samples beyond the file against it.
  fed_ = offset + bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!inBody_) {
      // Only a header's first byte sets boxOffset_, so a header split across pieces keeps its
      // start.
      if (have_ == 0) {
        boxOffset_ = offset + i;
      }
      i += Header(bytes.subspan(i), sink);
      if (summary_.failure) {
        return false;
      }
      continue;
    }
    // At most the rest of the body; a box running to the end of the file has UINT64_MAX remaining
    // and takes the whole piece.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
    if (use_ == Use::kMedia) {
      Media(bytes.subspan(i, count), offset + i, sink);
    } else {
      // Bytes outside mdat must not hold the next run's start, or a sample would lie in a skipped
      // or gathered box.
      if (!Outside(offset + i + count)) {
        return false;
      }
      if (use_ == Use::kGather) {
        gathered_.insert(gathered_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + count));
      }
    }
    i += count;
    if (!toEnd_) {
      remaining_ -= count;
      if (remaining_ == 0 && !EndBox(sink)) {
        return false;
      }
    }
  }
  return true;
}

// Runs are taken in offset order and earlier ones are done, so only the next run can start before
// `end`.
bool IsoDemux::Outside(std::uint64_t end) {
  if (next_ < runs_.size() && runs_[next_].offset < end) {
    const IsoRun& run = runs_[next_];
    return Fail("a sample of track " + std::to_string(run.track) + At(run.offset) +
                    " lies outside the media data (mdat)",
                run.offset);
  }
  return true;
}

// Clips each run to the piece. Example: a run at 1000 of 500 bytes and a piece at 1200 of 100
// bytes give a payload at 1200 of 100 bytes; the run stays next, since it ends at 1500.
void IsoDemux::Media(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  const std::uint64_t end = offset + bytes.size();
  while (next_ < runs_.size()) {
    const IsoRun& run = runs_[next_];
    if (run.offset >= end) {
      return;
    }
    const std::uint64_t from = std::max(run.offset, offset);
    const std::uint64_t to = std::min(run.offset + run.size, end);
    sink.Payload(static_cast<StreamKey>(run.track),
                 bytes.subspan(static_cast<std::size_t>(from - offset),
                               static_cast<std::size_t>(to - from)),
                 from);
    if (run.offset + run.size > end) {
      return;
    }
    ++next_;
  }
}

// Copies header bytes into head_ until need_ are held, across as many pieces as it takes, and
// starts the box once they are. Returns the bytes used.
std::size_t IsoDemux::Header(std::span<const std::uint8_t> bytes, DemuxSink& sink) {
  std::size_t used = 0;
  while (used < bytes.size() && have_ < need_) {
    const std::size_t count = std::min(need_ - have_, bytes.size() - used);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), count,
                head_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += count;
    used += count;
    // The first 8 bytes show a 32-bit size of 1, so the 64-bit size needs 8 more bytes.
    if (have_ == 8 && need_ == 8 && Big(head_.data(), 4) == 1) {
      need_ = 16;
    }
  }
  if (have_ == need_) {
    StartBox(sink);  // a refusal is the caller's to see in the summary
  }
  return used;
}

bool IsoDemux::StartBox(DemuxSink& sink) {
  type_ = static_cast<std::uint32_t>(Big(head_.data() + 4, 4));
  std::uint64_t size = need_ == 16 ? Big(head_.data() + 8, 8) : Big(head_.data(), 4);
  const std::size_t header = need_;
  have_ = 0;
  need_ = 8;
  inBody_ = true;
  // Size 0: the box runs to the end of the file, with no boxEnd_ or remaining_ of its own.
  toEnd_ = size == 0;
  if (!toEnd_ && size < header) {
    return Fail("a box " + TypeText(type_) + At(boxOffset_) + " of " + std::to_string(size) +
                    " bytes, less than its own header",
                boxOffset_);
  }
  if (!toEnd_ && size > UINT64_MAX / 2 - boxOffset_) {
    return Fail("a box " + TypeText(type_) + At(boxOffset_) + " of " + std::to_string(size) +
                    " bytes, beyond any file",
                boxOffset_);
  }
  boxEnd_ = toEnd_ ? UINT64_MAX : boxOffset_ + size;
  remaining_ = toEnd_ ? UINT64_MAX : size - header;
  if (!Outside(boxOffset_ + header)) {
    return false;
  }
  use_ = Use::kSkip;
  if (type_ == kMoov || type_ == kMoof) {
    const std::uint64_t most = type_ == kMoov ? kMaxMovieBytes : kMaxFragmentBytes;
    // moov and moof bodies are held whole in memory, so a box running to the end of the file, or
    // one above the cap, is refused.
    if (toEnd_ || size > most) {
      return Fail(TooLarge(type_, boxOffset_, size, toEnd_, most), boxOffset_);
    }
    // A fragment's runs need moov's tracks; with a read, ReadMovieFirst's reason explains the
    // absence.
    if (type_ == kMoof && !movieKnown_) {
      return Fail(seekable_ ? noMovie_.value_or(kNoSampleTable)
                            : "a movie fragment" + At(boxOffset_) + " before the moov box",
                  boxOffset_);
    }
    use_ = Use::kGather;
    gathered_.assign(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(header));
    gathered_.reserve(static_cast<std::size_t>(size));
  } else if (type_ == kMdat) {
    if (!movieKnown_) {
      return Fail(seekable_ ? noMovie_.value_or(kNoSampleTable)
                            : "moov after mdat: cannot be read from a pipe (the sample table "
                              "must come before the samples)",
                  boxOffset_);
    }
    use_ = Use::kMedia;
  }
  return toEnd_ || remaining_ != 0 || EndBox(sink);
}

// Ends the current box's body: it checks an mdat for a run cut off at its end, and parses a
// gathered moov or moof.
bool IsoDemux::EndBox(DemuxSink& sink) {
  inBody_ = false;
  if (use_ == Use::kMedia) {
    // Media passes a run only when it is whole, so a run still next that starts before boxEnd_
    // crosses the end of the box.
    if (next_ < runs_.size() && runs_[next_].offset < boxEnd_) {
      return Fail("a sample of track " + std::to_string(runs_[next_].track) +
                      At(runs_[next_].offset) + " runs past the end of its mdat box (offset " +
                      std::to_string(boxEnd_) + ")",
                  runs_[next_].offset);
    }
    return true;
  }
  if (use_ != Use::kGather) {
    return true;
  }
  use_ = Use::kSkip;
  std::vector<std::uint8_t> box = std::move(gathered_);
  gathered_ = {};
  if (type_ == kMoov) {
    // A moov already read ahead is not installed twice. Its copies still go to the sink, and a run
    // inside this box fails.
    if (!TakeMovie(box, boxOffset_, !movieKnown_, &sink)) {
      return false;
    }
    return Outside(boxEnd_);
  }
  // A movie fragment: its samples follow it.
  if (next_ > 0) {
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
  }
  std::vector<IsoRun> runs;
  // What lies before this fragment's end cannot meet a video run still to come (Outside).
  std::erase_if(others_, [&](const IsoRun& run) { return run.offset + run.size <= boxEnd_; });
  if (auto why = ReadFragment(box, boxOffset_, tracks_, runs, others_)) {
    return Fail(*why, boxOffset_);
  }
  if (auto why = OrderRuns(runs, boxEnd_)) {
    return Fail(*why, boxOffset_);
  }
  // Fragments' runs come in file order: the new ones must start after the last earlier run ends.
  if (!runs.empty() && !runs_.empty() &&
      runs.front().offset < runs_.back().offset + runs_.back().size) {
    return Fail("the samples of the movie fragment" + At(boxOffset_) +
                    " overlap those of the fragment before",
                boxOffset_);
  }
  runs_.insert(runs_.end(), runs.begin(), runs.end());
  SortByOffset(others_);
  if (auto why = CheckOthers(runs_, others_)) {
    return Fail(*why, boxOffset_);
  }
  for (const IsoRun& run : runs) {
    videoBytes_ = Sum(videoBytes_, run.size);
  }
  CountSamples();
  return true;
}

bool IsoDemux::End() {
  if (summary_.failure) {
    return false;
  }
  // The file ends inside a box it began: cut short (or a recording never finished).
  const bool cut = have_ != 0 || (inBody_ && !toEnd_);
  if (!movieKnown_) {
    if (have_ != 0) {
      return Fail("the file ends inside the header of a box" + At(boxOffset_), boxOffset_);
    }
    if (cut) {
      return Fail("the file ends " + std::to_string(remaining_) +
                      " bytes before the end of the box " + TypeText(type_) + At(boxOffset_) +
                      ": the file has no whole sample table",
                  boxOffset_);
    }
    return Fail(noMovie_.value_or(kNoSampleTable), 0);
  }
  // Samples beyond the end, even with every box whole: the file may end where a box begins.
  std::uint64_t beyond = 0;
  for (std::size_t i = next_; i < runs_.size(); ++i) {
    const IsoRun& run = runs_[i];
    // Counts the bytes of each run not yet handed on that lie past fed_. Example: with fed_ at
    // 1200, a run at 1000 of 500 bytes counts 300, and a run at 1300 counts all 500.
    beyond = Sum(beyond, run.offset + run.size - std::max(run.offset, std::min(fed_, run.offset + run.size)));
  }
  if (cut || beyond > 0) {
    ContainerSummary::CutShort& c = summary_.cutShort.emplace();
    c.at = fed_;
    c.videoBytes = beyond;
    // Fragments add runs as they come, so with them the total is unknown and given as 0.
    c.videoBytesInAll = fragmented_ ? 0 : videoBytes_;
    c.inFragment = cut && inBody_ && use_ == Use::kGather && type_ == kMoof;
  }
  return true;
}

// While moov is being gathered, its copies may still be rewritten when it ends, so bytes from its
// start are held back; at any other time nothing is.
std::uint64_t IsoDemux::OpenFrom() const {
  return inBody_ && use_ == Use::kGather && type_ == kMoov ? boxOffset_ : UINT64_MAX;
}

}  // namespace stavrin
