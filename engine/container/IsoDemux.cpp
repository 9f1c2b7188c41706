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

std::uint64_t Big(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

}  // namespace

IsoDemux::IsoDemux(ContainerFormat format, std::optional<StreamKey> only,
                   const PositionedRead& read)
    : only_(only) {
  summary_.format = format;
  if (read) {
    ReadMovieFirst(read);
  }
}

void IsoDemux::ReadMovieFirst(const PositionedRead& read) {
  bool mediaFirst = false;
  std::uint64_t at = 0;
  for (;;) {
    std::array<std::uint8_t, 16> head{};
    const std::int64_t got = read(at, head.data(), head.size());
    if (got < 0) {
      Fail("cannot read the box header" + At(at) + " to find the moov box", at);
      return;
    }
    if (got < 8) {
      return;  // the file's end: what is missing is found as the file is fed
    }
    std::uint64_t size = Big(head.data(), 4);
    const auto type = static_cast<std::uint32_t>(Big(head.data() + 4, 4));
    if (size == 1) {
      if (got < 16) {
        return;
      }
      size = Big(head.data() + 8, 8);
    }
    if (type == kMoov) {
      if (!mediaFirst) {
        return;  // read as it goes by
      }
      if (size > kMaxMovieBytes || size < 8) {
        return;  // refused when fed, with the reason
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
          return;  // cut short: refused when fed
        }
        have += static_cast<std::size_t>(n);
      }
      TakeMovie(moov, at, true, nullptr);
      return;
    }
    if (type == kMdat || type == kMoof) {
      mediaFirst = true;
    }
    if (size == 0 || size < 8 || size > UINT64_MAX / 2 - at) {
      return;
    }
    at += size;
  }
}

bool IsoDemux::TakeMovie(std::span<const std::uint8_t> moov, std::uint64_t offset, bool install,
                         DemuxSink* sink) {
  IsoMovie movie;
  if (auto why = ReadMovie(moov, offset, only_, movie)) {
    return Fail(*why, offset);
  }
  if (install) {
    tracks_ = std::move(movie.tracks);
    runs_ = std::move(movie.runs);
    next_ = 0;
    movieKnown_ = true;
    CountSamples();
  }
  if (sink) {
    for (const IsoConfigCopies& group : movie.copies) {
      sink->Copies(group);
    }
  }
  return true;
}

void IsoDemux::CountSamples() {
  for (const auto& [id, track] : tracks_) {
    ContainerSummary::Stream& s = summary_.streams[static_cast<StreamKey>(id)];
    s.video = track.mpeg2;
    s.selected = track.selected;
    s.streamType = track.mpeg2 ? 0x02 : 0x00;  // as a transport stream would name MPEG-2 video
    s.packets = track.samples;
  }
}

bool IsoDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!inBody_) {
      if (have_ == 0) {
        boxOffset_ = offset + i;
      }
      i += Header(bytes.subspan(i), sink);
      if (summary_.failure) {
        return false;
      }
      continue;
    }
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
    if (use_ == Use::kMedia) {
      Media(bytes.subspan(i, count), offset + i, sink);
    } else {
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

bool IsoDemux::Outside(std::uint64_t end) {
  if (next_ < runs_.size() && runs_[next_].offset < end) {
    const IsoRun& run = runs_[next_];
    return Fail("a sample of track " + std::to_string(run.stream) + At(run.offset) +
                    " lies outside the media data (mdat)",
                run.offset);
  }
  return true;
}

void IsoDemux::Media(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  const std::uint64_t end = offset + bytes.size();
  while (next_ < runs_.size()) {
    const IsoRun& run = runs_[next_];
    if (run.offset >= end) {
      return;
    }
    const std::uint64_t from = std::max(run.offset, offset);
    const std::uint64_t to = std::min(run.offset + run.size, end);
    sink.Payload(run.stream,
                 bytes.subspan(static_cast<std::size_t>(from - offset),
                               static_cast<std::size_t>(to - from)),
                 from);
    if (run.offset + run.size > end) {
      return;
    }
    ++next_;
  }
}

std::size_t IsoDemux::Header(std::span<const std::uint8_t> bytes, DemuxSink& sink) {
  std::size_t used = 0;
  while (used < bytes.size() && have_ < need_) {
    const std::size_t count = std::min(need_ - have_, bytes.size() - used);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), count,
                head_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += count;
    used += count;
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
    if (toEnd_ || size > most) {
      return Fail("a " + TypeText(type_) + " box" + At(boxOffset_) + " of " +
                      (toEnd_ ? std::string("unknown size (to the end of the file)")
                              : std::to_string(size) + " bytes") +
                      ", more than stavrin reads (" + std::to_string(most) + ")",
                  boxOffset_);
    }
    if (type_ == kMoof && !movieKnown_) {
      return Fail("a movie fragment" + At(boxOffset_) + " before the moov box", boxOffset_);
    }
    use_ = Use::kGather;
    gathered_.assign(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(header));
    gathered_.reserve(static_cast<std::size_t>(size));
  } else if (type_ == kMdat) {
    if (!movieKnown_) {
      return Fail("moov after mdat: cannot be read from a pipe (the sample table must come "
                  "before the samples)",
                  boxOffset_);
    }
    use_ = Use::kMedia;
  }
  return toEnd_ || remaining_ != 0 || EndBox(sink);
}

bool IsoDemux::EndBox(DemuxSink& sink) {
  inBody_ = false;
  if (use_ == Use::kMedia) {
    if (next_ < runs_.size() && runs_[next_].offset < boxEnd_) {
      return Fail("a sample of track " + std::to_string(runs_[next_].stream) +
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
  if (auto why = ReadFragment(box, boxOffset_, tracks_, runs)) {
    return Fail(*why, boxOffset_);
  }
  if (auto why = OrderRuns(runs, boxEnd_)) {
    return Fail(*why, boxOffset_);
  }
  if (!runs.empty() && !runs_.empty() &&
      runs.front().offset < runs_.back().offset + runs_.back().size) {
    return Fail("the samples of the movie fragment" + At(boxOffset_) +
                    " overlap those of the fragment before",
                boxOffset_);
  }
  runs_.insert(runs_.end(), runs.begin(), runs.end());
  CountSamples();
  return true;
}

bool IsoDemux::End() {
  if (summary_.failure) {
    return false;
  }
  if (have_ != 0) {
    return Fail("the file ends inside the header of a box" + At(boxOffset_), boxOffset_);
  }
  if (inBody_ && !toEnd_) {
    return Fail("the file ends " + std::to_string(remaining_) + " bytes before the end of the box " +
                    TypeText(type_) + At(boxOffset_),
                boxOffset_);
  }
  if (!movieKnown_) {
    return Fail("no moov box", 0);
  }
  if (next_ < runs_.size()) {
    return Fail("a sample of track " + std::to_string(runs_[next_].stream) +
                    At(runs_[next_].offset) + " lies beyond the end of the file",
                runs_[next_].offset);
  }
  return true;
}

std::uint64_t IsoDemux::OpenFrom() const {
  return inBody_ && use_ == Use::kGather && type_ == kMoov ? boxOffset_ : UINT64_MAX;
}

}  // namespace stavrin
