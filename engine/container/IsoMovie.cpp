/*
 * Turns a whole moov or moof box, held in memory with its file offset, into tracks, sample runs
 * and the copies of a stream's indication that its sample entries hold. ReadMovie walks each trak
 * through ReadTrack, which reads tkhd, mdhd, hdlr, the data references and the sample entries, and
 * then has ReadSampleTable turn stsz or stz2, stsc and stco or co64 into runs of (offset, size,
 * track). A track is selected when HasScanner accepts its codec, all its entries are in this file
 * and it matches `only`; the runs of selected tracks go to movie.runs, and those of every other
 * track go to movie.others, one per chunk. OrderRuns and CheckOthers then demand per-track file
 * order and no shared bytes. ReadFragment adds runs from a moof using the tfhd and trun fields and
 * the trex defaults that ReadMovie stored; every failure comes back as a message, and success as
 * nullopt.
 */
#include "IsoMovie.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "Demux.h"
#include "IndexFrameRate.h"
#include "format/h264/ConfigRecord.h"
#include "format/mpeg2/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin {

namespace {

// Packs four characters big-endian, as a box's type appears in bytes 4 to 7 of its header, so
// Code("trak") equals the type U(at + 4, 4) reads from a trak box.
constexpr std::uint32_t Code(const char (&text)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(text[3])};
}

// The inverse of Code, for messages: each byte outside printable ASCII becomes '?', so the text
// always has four characters.
std::string CodeText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((code >> shift) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

std::string At(std::uint64_t offset) {
  return " at offset " + std::to_string(offset);
}

// Reads `size` bytes big-endian from `at`; callers must keep at + size within the span, and size
// at most 8. For example, 00 00 01 00 with size 4 gives 256.
std::uint64_t Big(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[at + i];
  }
  return value;
}

// Its indices count from the start of the Boxes buffer, not the file; OffsetOf turns one into a
// file offset.
struct Box {
  std::uint32_t type = 0;
  std::size_t at = 0;    // index of its header in the buffer
  std::size_t body = 0;  // index of its body
  std::size_t end = 0;
};

// The bytes of one box or movie fragment, with the file offset of the first.
class Boxes {
 public:
  // `offset` is the file offset of bytes[0], so index i lies at offset + i.
  Boxes(std::span<const std::uint8_t> bytes, std::uint64_t offset) : b_(bytes), base_(offset) {}

  std::uint64_t OffsetOf(std::size_t index) const { return base_ + index; }
  std::span<const std::uint8_t> bytes() const { return b_; }
  std::uint64_t U(std::size_t at, std::size_t size) const { return Big(b_, at, size); }

  // The boxes in [from, to); the reason when one does not fit there.
  std::optional<std::string> Children(std::size_t from, std::size_t to,
                                      std::vector<Box>& out) const {
    // Boxes are laid end to end from `from`; each one starts where the one before ended.
    out.clear();
    std::size_t at = from;
    // Needs a full 8-byte header; a tail shorter than that is ignored, not refused. Since box.end
    // never exceeds `to`, to - at cannot wrap.
    while (to - at >= 8) {
      Box box;
      box.at = at;
      box.type = static_cast<std::uint32_t>(U(at + 4, 4));
      std::uint64_t size = U(at, 4);
      box.body = at + 8;
      // Size 1 means a 64-bit largesize follows the type, and the body then starts 16 bytes in.
      if (size == 1) {
        if (to - at < 16) {
          return Past(box);
        }
        size = U(at + 8, 8);
        box.body = at + 16;
      } else if (size == 0) {
        size = to - at;
      }
      // A size smaller than its own header, or one that passes `to`, is refused: for example, size
      // 4 with an 8-byte header.
      if (size < box.body - at || size > to - at) {
        return Past(box);
      }
      // size is at most to - at here, so it fits a size_t.
      box.end = at + static_cast<std::size_t>(size);
      out.push_back(box);
      at = box.end;
    }
    return std::nullopt;
  }

  std::optional<std::string> Past(const Box& box) const {
    return "a box '" + CodeText(box.type) + "'" + At(OffsetOf(box.at)) + " runs past its parent";
  }

 private:
  std::span<const std::uint8_t> b_;
  std::uint64_t base_;
};

// Returns the first box of that type; any later one of the same type is not looked at.
const Box* Find(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& box : boxes) {
    if (box.type == type) {
      return &box;
    }
  }
  return nullptr;
}

// The codecs sample entries name, this reader's table of its codes. QuickTime's entries of
// MPEG-2 video: IMX, XDCAM (SD, EX, HD, HD422), HDV and the general ones.
Codec CodecOfQuickTimeEntry(std::uint32_t code) {
  // Matched on the four-character text. A code matched by none of the lists or patterns is kOther.
  const std::string text = CodeText(code);
  static constexpr std::array<std::string_view, 4> kWhole = {"m2v1", "mp2v", "mpg2", "AVmp"};
  if (std::find(kWhole.begin(), kWhole.end(), text) != kWhole.end()) {
    return Codec::kMpeg2Video;
  }
  static constexpr std::array<std::string_view, 4> kAvc = {"avc1", "avc2", "avc3", "avc4"};
  if (std::find(kAvc.begin(), kAvc.end(), text) != kAvc.end()) {
    return Codec::kH264;
  }
  if (text == "hvc1" || text == "hev1") {
    return Codec::kHevc;
  }
  const std::string_view t(text);
  // "mx", then a digit from 3 to 5, then 'p' or 'n': "mx5p" matches and "mx6p" does not. The
  // prefixes xdv, xd5, xdh and hdv match whatever their fourth character is.
  const bool mpeg2 =
      (t.starts_with("mx") && (t[2] >= '3' && t[2] <= '5') && (t[3] == 'p' || t[3] == 'n')) ||
      t.starts_with("xdv") || t.starts_with("xd5") || t.starts_with("xdh") || t.starts_with("hdv");
  return mpeg2 ? Codec::kMpeg2Video : Codec::kOther;
}
// An 'mp4v' entry's, by its esds objectTypeIndication: 0x60-0x65 are MPEG-2 video's profiles.
Codec CodecOfObjectType(std::uint8_t objectType) {
  // Any objectTypeIndication to which ProfileOfObjectType gives a profile counts as MPEG-2 video.
  return ProfileOfObjectType(objectType) ? Codec::kMpeg2Video : Codec::kOther;
}

// Codes that name a 4:2:2 format: IMX and XDCAM HD422.
bool Claims422(std::string_view code) {
  // Called only after CodecOfQuickTimeEntry has named the code MPEG-2 video, so the bare "mx"
  // prefix stands for the IMX pattern matched there.
  return code.starts_with("xd5") || code.starts_with("mx") || code == "xdh2";
}

// An MPEG-4 descriptor's tag and length (1 to 4 bytes of 7 bits) at `at`; its body's index.
bool Descriptor(std::span<const std::uint8_t> b, std::size_t at, std::size_t end,
                std::uint8_t& tag, std::size_t& body, std::size_t& bodyEnd) {
  // The length takes 7 bits from each byte while the top bit is set, four bytes at most: 0x81 0x05
  // gives (1 << 7) | 5 = 133.
  if (at >= end) {
    return false;
  }
  tag = b[at];
  std::size_t length = 0;
  std::size_t i = at + 1;
  for (int n = 0; n < 4; ++n) {
    if (i >= end) {
      return false;
    }
    const std::uint8_t byte = b[i++];
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  // The body must end within `end`, or the descriptor does not parse.
  if (length > end - i) {
    return false;
  }
  body = i;
  bodyEnd = i + length;
  return true;
}

// The objectTypeIndication of an esds, and its DecoderSpecificInfo: false when it does not parse.
bool ReadEsds(const Boxes& boxes, const Box& esds, std::size_t& objectTypeAt, std::size_t& dsi,
              std::size_t& dsiEnd) {
  const auto b = boxes.bytes();
  std::uint8_t tag = 0;
  std::size_t body = 0, end = 0;
  // esds is a full box, so the ES_Descriptor (tag 0x03) starts 4 bytes into the body. It needs its
  // ES_ID (2 bytes) and its flags byte.
  if (!Descriptor(b, esds.body + 4, esds.end, tag, body, end) || tag != 0x03 || end - body < 3) {
    return false;
  }
  const std::uint8_t flags = b[body + 2];
  std::size_t at = body + 3;
  // The flag bits add optional fields: 0x80 a 2-byte dependsOn_ES_ID, 0x40 a URL whose length is
  // its first byte, and 0x20 a 2-byte OCR_ES_ID.
  if (flags & 0x80) {
    at += 2;
  }
  if (flags & 0x40) {
    if (at >= end) {
      return false;
    }
    at += 1 + b[at];
  }
  if (flags & 0x20) {
    at += 2;
  }
  std::size_t dcd = 0, dcdEnd = 0;
  // Steps over sub-descriptors until the DecoderConfigDescriptor, tag 0x04.
  while (at < end) {
    if (!Descriptor(b, at, end, tag, dcd, dcdEnd)) {
      return false;
    }
    if (tag == 0x04) {
      break;
    }
    at = dcdEnd;
  }
  // at stays below end only when the loop broke on tag 0x04. That descriptor needs its 13 fixed
  // bytes: objectTypeIndication, streamType, bufferSizeDB (3), maxBitrate (4) and avgBitrate (4).
  if (at >= end || dcdEnd - dcd < 13) {
    return false;
  }
  // The objectTypeIndication is the first byte of the DecoderConfigDescriptor's body.
  objectTypeAt = dcd;
  dsi = dsiEnd = 0;
  // Looks for the DecoderSpecificInfo (tag 0x05) among the descriptors after the fixed 13 bytes.
  // When none is found or one fails to parse, the result is still true with dsi == dsiEnd == 0, an
  // empty record.
  for (at = dcd + 13; at < dcdEnd; at = dsiEnd) {
    if (!Descriptor(b, at, dcdEnd, tag, dsi, dsiEnd)) {
      dsi = dsiEnd = 0;
      break;
    }
    if (tag == 0x05) {
      return true;
    }
  }
  dsi = dsiEnd = 0;
  return true;
}

// Which of a track's data references (dinf/dref: 'url ', 'urn ', 'alis') say its samples are in
// this file (the self-contained flag); none at all: they are.
std::optional<std::string> ReadDataReferences(const Boxes& boxes, const std::vector<Box>& minf,
                                              std::optional<std::vector<bool>>& inFile) {
  // inFile is left empty when there is no dinf or dref, which DataInFile reads as every sample
  // being in this file.
  inFile.reset();
  const Box* dinf = Find(minf, Code("dinf"));
  if (!dinf) {
    return std::nullopt;
  }
  std::vector<Box> children, entries;
  if (auto why = boxes.Children(dinf->body, dinf->end, children)) {
    return why;
  }
  const Box* dref = Find(children, Code("dref"));
  if (!dref) {
    return std::nullopt;
  }
  // dref is a full box: its version and flags, then a 4-byte entry count, with the entries from
  // body + 8.
  if (dref->end - dref->body < 8) {
    return "a dref box" + At(boxes.OffsetOf(dref->at)) + " too short for its entry count";
  }
  if (auto why = boxes.Children(dref->body + 8, dref->end, entries)) {
    return why;
  }
  const std::uint64_t count = boxes.U(dref->body + 4, 4);
  inFile.emplace();
  // Takes the smaller of the stated count and the boxes that parse: a count of 3 over 2 entry
  // boxes gives 2 flags.
  for (std::size_t e = 0; e < entries.size() && e < count; ++e) {
    const Box& entry = entries[e];
    // A full box: flags in the three bytes after its version. One too short names nothing here.
    inFile->push_back(entry.end - entry.body >= 4 && (boxes.U(entry.body + 1, 3) & 1) != 0);
  }
  return std::nullopt;
}

// Whether the samples of a sample entry whose data_reference_index is `index` are in this file.
// An index that names no data reference: when every one says so.
bool DataInFile(const std::optional<std::vector<bool>>& references, std::uint64_t index) {
  // No data references read: in this file.
  if (!references) {
    return true;
  }
  // data_reference_index counts from 1.
  if (index >= 1 && index <= references->size()) {
    return (*references)[static_cast<std::size_t>(index - 1)];
  }
  // An index of 0 or past the list counts as in this file only when every reference is
  // self-contained; an empty list passes all_of.
  return std::all_of(references->begin(), references->end(), [](bool in) { return in; });
}

// Goes through each sample entry of an stsd. It records the first entry's code, whether each
// entry's samples are in this file, and refuses encryption. For a video track it gathers the
// copies of the indication held by each entry into one group, and it sets track.coding from the
// first entry.
std::optional<std::string> ReadSampleEntries(const Boxes& boxes, const Box& stsd, bool video,
                                             const std::optional<std::vector<bool>>& references,
                                             IsoTrack& track,
                                             std::vector<IsoConfigCopies>& groups) {
  std::vector<Box> entries;
  // stsd is a full box with an entry count before its entries; the count itself is not used, since
  // the entries are read to the box's end.
  if (stsd.end - stsd.body < 8) {
    return "an stsd box" + At(boxes.OffsetOf(stsd.at)) + " too short for its entry count";
  }
  if (auto why = boxes.Children(stsd.body + 8, stsd.end, entries)) {
    return why;
  }
  const std::string trackName = "track " + std::to_string(track.id);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Box& entry = entries[e];
    const std::string code = CodeText(entry.type);
    // Any code beginning "enc" refuses the whole movie, not just this entry.
    if (code.starts_with("enc")) {
      return "encrypted samples in " + trackName + " (sample entry '" + code + "')";
    }
    if (e == 0) {
      track.entry = code;
    }
    // Six reserved bytes, then the data_reference_index.
    const std::uint64_t reference = entry.end - entry.body >= 8 ? boxes.U(entry.body + 6, 2) : 0;
    track.entryInFile.push_back(DataInFile(references, reference));
    // One entry outside this file is enough to mark the whole track.
    track.elsewhere = track.elsewhere || !track.entryInFile.back();
    // A visual sample entry: 78 bytes of fields, then its boxes.
    constexpr std::size_t kVisualFields = 78;
    // Only video tracks are looked at, and only entries with room for the 8-byte header and the
    // visual fields.
    if (!video || entry.end - entry.at < 8 + kVisualFields) {
      continue;
    }
    std::vector<Box> children;
    // A layout that fails to parse is skipped without an error.
    if (boxes.Children(entry.at + 8 + kVisualFields, entry.end, children)) {
      continue;  // not laid out as a visual entry: nothing of ours
    }
    if (Find(children, Code("sinf"))) {
      return "encrypted samples in " + trackName + " (a sinf box in its sample entry)";
    }
    IsoConfigCopies group("sample entry '" + code + "' of " + trackName,
                          boxes.OffsetOf(entry.at), code);
    Codec codec = Codec::kOther;
    // For mp4v the codec comes from the esds objectTypeIndication; a missing or unparsable esds
    // leaves it kOther.
    if (entry.type == Code("mp4v")) {
      const Box* esds = Find(children, Code("esds"));
      std::size_t objectTypeAt = 0, dsi = 0, dsiEnd = 0;
      if (esds && ReadEsds(boxes, *esds, objectTypeAt, dsi, dsiEnd)) {
        codec = CodecOfObjectType(boxes.bytes()[objectTypeAt]);
      }
      if (codec == Codec::kMpeg2Video) {
        // Two copies come from an mp4v entry: the objectTypeIndication byte and whatever copies
        // AddRecord finds in the DecoderSpecificInfo.
        group.AddObjectType("esds objectTypeIndication of " + trackName,
                            boxes.OffsetOf(objectTypeAt), boxes.bytes()[objectTypeAt]);
        group.AddRecord(codec, CopyKind::kIsoEsdsExtension,
                        "esds DecoderSpecificInfo of " + trackName, boxes.OffsetOf(dsi),
                        boxes.bytes().subspan(dsi, dsiEnd - dsi));
      }
    } else if ((codec = CodecOfQuickTimeEntry(entry.type)) == Codec::kMpeg2Video) {
      if (Claims422(code)) {
        // The code names the profile by itself, glbl or none (ffmpeg writes none).
        group.AddEntryCode("sample entry code '" + code + "' of " + trackName,
                           boxes.OffsetOf(entry.at + 4));
      }
      // Each glbl child adds its copies, not just the first one.
      for (const Box& child : children) {
        if (child.type == Code("glbl")) {
          group.AddRecord(codec, CopyKind::kIsoGlblExtension, "glbl of " + trackName,
                          boxes.OffsetOf(child.body),
                          boxes.bytes().subspan(child.body, child.end - child.body));
        }
      }
    }
    // When there are several avcC or hvcC children, the last one is kept as the record for
    // track.coding. Only the codec that matches adds copies.
    std::span<const std::uint8_t> record;  // H.264's avcC, HEVC's hvcC
    for (const Box& child : children) {
      if (child.type == Code("avcC") || child.type == Code("hvcC")) {
        record = boxes.bytes().subspan(child.body, child.end - child.body);
        if (codec == Codec::kH264 || codec == Codec::kHevc) {
          group.AddRecord(codec, CopyKind::kIsoCodecConfiguration,
                          (codec == Codec::kH264 ? "avcC of " : "hvcC of ") + trackName,
                          boxes.OffsetOf(child.body), record);
        }
      }
    }
    if (e == 0) {
      track.coding = CodingOfRecord(codec, record);
    }
    // A group is kept only for these three codecs and only when it has copies. Its stream key is
    // the track_ID, and ReadTrack drops it again unless the track is selected.
    if ((codec == Codec::kMpeg2Video || codec == Codec::kH264 || codec == Codec::kHevc) &&
        !group.empty()) {
      group.SetStream(static_cast<StreamKey>(track.id));
      groups.push_back(std::move(group));
    }
  }
  return std::nullopt;
}

std::optional<std::string> AddRun(std::vector<IsoRun>& runs, std::uint64_t offset,
                                  std::uint64_t size, std::uint32_t track) {
  // A zero-size sample adds nothing.
  if (size == 0) {
    return std::nullopt;
  }
  // Keeping offset and size each at or below half the range means an offset + size never wraps,
  // nor does a merged run's end.
  if (offset > UINT64_MAX / 2 || size > UINT64_MAX / 2) {
    return "a sample of track " + std::to_string(track) + At(offset) + " of " +
           std::to_string(size) + " bytes, beyond any file";
  }
  // Contiguous samples of the same track merge: a run (1000, 200, track 1) followed by a sample at
  // 1200 of 50 bytes becomes (1000, 250). Any sample of another track in between starts a new run.
  if (!runs.empty() && runs.back().track == track &&
      runs.back().offset + runs.back().size == offset) {
    runs.back().size += size;
  } else {
    runs.push_back({offset, size, track});
  }
  return std::nullopt;
}

// A count that a hostile table cannot wrap round.
std::uint64_t Sum(std::uint64_t a, std::uint64_t b) {
  // Saturates instead of wrapping: Sum(UINT64_MAX - 1, 5) is UINT64_MAX.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The decode time of each sample in turn, from stts's entries (count, duration); samples past
// its last entry take no time.
class DecodeClock {
 public:
  // time() is the decode time of the current sample and starts at 0. Next moves on by one sample,
  // and entriesAt must hold `entries` 8-byte entries.
  DecodeClock(const Boxes& boxes, std::size_t entriesAt, std::uint64_t entries)
      : boxes_(boxes), at_(entriesAt), entries_(entries) {}

  std::uint64_t time() const { return time_; }

  // With entries (2, 10) and (1, 30) the times are 0, 10 and 20, and 50 after the third Next. From
  // there the time stays at 50, and entries with a count of 0 are stepped over.
  void Next() {
    while (left_ == 0 && entry_ < entries_) {
      const std::size_t at = at_ + static_cast<std::size_t>(entry_++) * 8;
      left_ = boxes_.U(at, 4);
      duration_ = boxes_.U(at + 4, 4);
    }
    if (left_ > 0) {
      --left_;
      time_ = Sum(time_, duration_);
    }
  }

 private:
  const Boxes& boxes_;
  std::size_t at_;
  std::uint64_t entries_;
  std::uint64_t entry_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t duration_ = 0;
  std::uint64_t time_ = 0;
};

// The most bits of the samples whose decode times lie in any one second from a sample's: each
// sample in turn opens the window, which takes in the samples that follow while they begin
// inside it. A measure of the peak the stream's bytes arrive at, not the HRD's.
template <typename SizeOf>
std::uint64_t PeakBitsInASecond(const Boxes& boxes, std::size_t entriesAt, std::uint64_t entries,
                                std::uint32_t timescale, std::uint64_t count,
                                const SizeOf& sizeOf) {
  // `first` follows sample i and `last` follows `end`. As first's time never falls, the window's
  // end only moves forward, so each sample is added and taken out once.
  DecodeClock first(boxes, entriesAt, entries);
  DecodeClock last(boxes, entriesAt, entries);
  std::uint64_t end = 0;  // the samples before it are in the window
  std::uint64_t bytes = 0;
  std::uint64_t most = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t until = Sum(first.time(), timescale);
    // With timescale 30, durations 10 and sizes 100, 200, 300, 400, the window from sample 0 takes
    // samples 0 to 2 (600 bytes). Taking out 100 and adding sample 3 at time 30 < 40 then gives
    // 900, the peak.
    for (; end < count && last.time() < until; ++end, last.Next()) {
      bytes += sizeOf(end);
    }
    most = std::max(most, bytes);
    bytes -= sizeOf(i);
    first.Next();
  }
  // The byte count becomes bits and saturates: 900 bytes give 7200.
  return most > UINT64_MAX / 8 ? UINT64_MAX : most * 8;
}

// The rates a selected track's index states: the frame rate of its sample durations (mdhd's
// timescale, stts), and for H.264 and HEVC the peak bit rate of its samples, when stsz lists
// their sizes one by one (a coded video's always differ). A table that does not parse states none.
template <typename SizeOf>
void ReadRates(const Boxes& boxes, const std::vector<Box>& stbl, std::uint64_t count,
               bool sizesListed, const SizeOf& sizeOf, IsoTrack& track) {
  // stts is a full box with an entry count, then 8-byte entries of (sample_count, sample_delta).
  const Box* stts = Find(stbl, Code("stts"));
  if (!stts || stts->end - stts->body < 8) {
    return;
  }
  const std::uint64_t entries = boxes.U(stts->body + 4, 4);
  const std::size_t entriesAt = stts->body + 8;
  // A count that the box cannot hold gives no rates at all.
  if (entries > (stts->end - entriesAt) / 8) {
    return;
  }
  DurationTally tally;
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::size_t at = entriesAt + static_cast<std::size_t>(e) * 8;
    // Each entry hands its duration and the number of samples that have it.
    tally.Add(static_cast<std::uint32_t>(boxes.U(at + 4, 4)), boxes.U(at, 4));
  }
  tally.SetRate(track.timescale, track.rates);
  const bool parameterSetCodec =
      track.coding.codec == Codec::kH264 || track.coding.codec == Codec::kHevc;
  // The peak needs sizes listed per sample and a nonzero timescale, since a window of zero ticks
  // would measure nothing.
  if (parameterSetCodec && sizesListed && track.timescale != 0) {
    track.rates.peakBitRate =
        PeakBitsInASecond(boxes, entriesAt, entries, track.timescale, count, sizeOf);
  }
}

// Where the samples of a track lie, from stsz or stz2, stsc and stco or co64. `byChunk`: each
// chunk whose samples are in this file as a whole (another track's, whose samples are never
// handed on: no object per sample).
std::optional<std::string> ReadSampleTable(const Boxes& boxes, const std::vector<Box>& stbl,
                                           bool byChunk, IsoTrack& track,
                                           std::vector<IsoRun>& runs) {
  const std::string name = "the sample table of track " + std::to_string(track.id);
  const Box* stsz = Find(stbl, Code("stsz"));
  const Box* stz2 = Find(stbl, Code("stz2"));
  const Box* stsc = Find(stbl, Code("stsc"));
  const Box* stco = Find(stbl, Code("stco"));
  const Box* co64 = Find(stbl, Code("co64"));
  // Without a sizes box, stsc and a chunk offsets box, the track gets no runs and its sample count
  // is not set here.
  if ((!stsz && !stz2) || !stsc || (!stco && !co64)) {
    return std::nullopt;  // no samples here (a fragmented file's moov)
  }
  const Box& sizes = stsz ? *stsz : *stz2;
  const Box& chunks = stco ? *stco : *co64;
  const std::size_t chunkBytes = stco ? 4 : 8;
  // stsz holds its version and flags, a sample_size and a sample_count. stz2 holds its version and
  // flags, 3 reserved bytes, a field size and a count. In both, the entries start 12 bytes in.
  if (sizes.end - sizes.body < 12 || stsc->end - stsc->body < 8 ||
      chunks.end - chunks.body < 8) {
    return name + " is cut short";
  }
  std::uint64_t fixed = 0;
  unsigned field = 32;
  const std::uint64_t count = boxes.U(sizes.body + 8, 4);
  if (stsz) {
    fixed = boxes.U(sizes.body + 4, 4);
  } else {
    // stz2's field size is the last byte before its count.
    field = boxes.bytes()[sizes.body + 7];
    if (field != 4 && field != 8 && field != 16) {
      return name + ": an stz2 field size of " + std::to_string(field) + " bits";
    }
  }
  const std::size_t sizesAt = sizes.body + 12;
  // count is at most 32 bits and field at most 32, so the product cannot wrap. Five 4-bit sizes,
  // for example, need (20 + 7) / 8 = 3 bytes.
  if (fixed == 0 && (count * field + 7) / 8 > sizes.end - sizesAt) {
    return name + ": more sample sizes than its box holds";
  }
  // Sample i's size: the fixed size when stsz gives one, otherwise read from the packed table.
  const auto sizeOf = [&](std::uint64_t i) -> std::uint64_t {
    if (fixed != 0) {
      return fixed;
    }
    switch (field) {
      case 4: {
        const std::uint8_t byte = boxes.bytes()[sizesAt + static_cast<std::size_t>(i / 2)];
        // In 4-bit tables the even sample takes the high nibble.
        return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
      }
      case 8:
        return boxes.bytes()[sizesAt + static_cast<std::size_t>(i)];
      case 16:
        return boxes.U(sizesAt + static_cast<std::size_t>(i) * 2, 2);
      default:
        return boxes.U(sizesAt + static_cast<std::size_t>(i) * 4, 4);
    }
  };
  const std::uint64_t stscCount = boxes.U(stsc->body + 4, 4);
  const std::uint64_t chunkCount = boxes.U(chunks.body + 4, 4);
  // stsc entries are 12 bytes (first_chunk, samples_per_chunk, sample_description_index) and chunk
  // offsets are 4 or 8. Both counts are 32-bit, so the products cannot wrap.
  if (stscCount * 12 > stsc->end - stsc->body - 8 ||
      chunkCount * chunkBytes > chunks.end - chunks.body - 8) {
    return name + ": more entries than its box holds";
  }
  std::uint64_t sample = 0;
  // Stops once `count` samples have been placed, even if stsc lists more.
  for (std::uint64_t e = 0; e < stscCount && sample < count; ++e) {
    const std::size_t at = stsc->body + 8 + static_cast<std::size_t>(e) * 12;
    const std::uint64_t first = boxes.U(at, 4);
    const std::uint64_t perChunk = boxes.U(at + 4, 4);
    const bool inFile = track.InFile(boxes.U(at + 8, 4));
    // An entry's chunks run up to the next entry's first_chunk; the last entry runs to the final
    // chunk.
    const std::uint64_t next =
        e + 1 < stscCount ? boxes.U(at + 12, 4) : chunkCount + 1;
    // first_chunk counts from 1 and must rise strictly; only the last entry may start at
    // chunkCount + 1, which places nothing.
    if (first == 0 || next < first || (e + 1 < stscCount && next == first)) {
      return name + ": its stsc entries are not in chunk order";
    }
    // Chunks numbered past chunkCount are ignored, so track.samples may end below count.
    for (std::uint64_t c = first; c < next && c <= chunkCount && sample < count; ++c) {
      std::uint64_t offset =
          boxes.U(chunks.body + 8 + static_cast<std::size_t>(c - 1) * chunkBytes, chunkBytes);
      // The last chunk may be short: with count 10 and 4 per chunk, the chunks hold 4, 4 and 2.
      const std::uint64_t n = std::min(perChunk, count - sample);
      // Other tracks get one run per chunk. Their samples are still counted when the chunk lies in
      // another file, so later chunks keep their sample numbers.
      if (byChunk) {
        std::uint64_t size = n * fixed;
        for (std::uint64_t k = 0; fixed == 0 && k < n; ++k) {
          size += sizeOf(sample + k);
        }
        sample += n;
        if (!inFile) {
          continue;  // in the file another data reference names
        }
        if (auto why = AddRun(runs, offset, size, track.id)) {
          return why;
        }
        continue;
      }
      // A selected track has no entry outside this file, so inFile is not consulted. Samples of
      // one size give the chunk as one run.
      if (fixed != 0) {
        if (auto why = AddRun(runs, offset, n * fixed, track.id)) {
          return why;
        }
        sample += n;
        continue;
      }
      // Each sample goes to AddRun, which joins a chunk's contiguous samples back into one run.
      for (std::uint64_t k = 0; k < n; ++k, ++sample) {
        const std::uint64_t size = sizeOf(sample);
        if (auto why = AddRun(runs, offset, size, track.id)) {
          return why;
        }
        offset += size;
      }
    }
  }
  // The samples actually placed, which may be fewer than stsz's count.
  track.samples = sample;
  // Rates are read only for selected tracks, whose sizes are listed one by one when fixed is 0.
  if (!byChunk) {
    ReadRates(boxes, stbl, count, fixed == 0, sizeOf, track);
  }
  return std::nullopt;
}

std::optional<std::string> ReadTrack(const Boxes& boxes, const Box& trak,
                                     std::optional<StreamKey> only, IsoMovie& movie,
                                     std::vector<IsoRun>& runs) {
  std::vector<Box> children, mdia, minf, stbl;
  if (auto why = boxes.Children(trak.body, trak.end, children)) {
    return why;
  }
  const Box* tkhd = Find(children, Code("tkhd"));
  const Box* mdiaBox = Find(children, Code("mdia"));
  // A version 1 tkhd has 64-bit times, which moves the track_ID from body + 12 to body + 20; the
  // size check covers the field for either version.
  const bool v1 = tkhd && tkhd->end > tkhd->body && boxes.bytes()[tkhd->body] == 1;
  if (!tkhd || !mdiaBox || tkhd->end - tkhd->body < (v1 ? 28u : 16u)) {
    return "a track" + At(boxes.OffsetOf(trak.at)) + " without its tkhd or mdia box";
  }
  IsoTrack track;
  track.id = static_cast<std::uint32_t>(boxes.U(tkhd->body + (v1 ? 20 : 12), 4));
  if (auto why = boxes.Children(mdiaBox->body, mdiaBox->end, mdia)) {
    return why;
  }
  const Box* hdlr = Find(mdia, Code("hdlr"));
  // mdhd's timescale follows its version and flags and its two times, at body + 12 or body + 20.
  if (const Box* mdhd = Find(mdia, Code("mdhd")); mdhd && mdhd->end > mdhd->body) {
    // Its creation and modification times are 32 bits in version 0, 64 in version 1.
    const std::size_t at = mdhd->body + (boxes.bytes()[mdhd->body] == 1 ? 20 : 12);
    if (mdhd->end >= at + 4) {
      track.timescale = static_cast<std::uint32_t>(boxes.U(at, 4));
    }
  }
  // hdlr is a full box with 4 bytes of pre_defined, so handler_type lies at body + 8.
  const bool video = hdlr && hdlr->end - hdlr->body >= 12 &&
                     boxes.U(hdlr->body + 8, 4) == Code("vide");
  // Without minf, references stays empty and stbl stays empty: the track then has no sample
  // entries and no samples.
  std::optional<std::vector<bool>> references;
  const Box* minfBox = Find(mdia, Code("minf"));
  if (minfBox) {
    if (auto why = boxes.Children(minfBox->body, minfBox->end, minf)) {
      return why;
    }
    if (auto why = ReadDataReferences(boxes, minf, references)) {
      return why;
    }
    if (const Box* stblBox = Find(minf, Code("stbl"))) {
      if (auto why = boxes.Children(stblBox->body, stblBox->end, stbl)) {
        return why;
      }
    }
  }
  std::vector<IsoConfigCopies> groups;
  if (const Box* stsd = Find(stbl, Code("stsd"))) {
    if (auto why = ReadSampleEntries(boxes, *stsd, video, references, track, groups)) {
      return why;
    }
  }
  // Only tracks with a codec that HasScanner accepts are held to this limit.
  if (HasScanner(track.coding.codec) && track.id > 0xFFFF) {
    return "MPEG-2 video in track " + std::to_string(track.id) + ", above the 65535 stavrin numbers";
  }
  // Without `only`, every track that meets the other two rules is selected.
  track.selected =
      HasScanner(track.coding.codec) && !track.elsewhere && (!only || *only == track.id);
  if (track.selected) {
    // Only a selected track's copies are kept for the movie.
    for (IsoConfigCopies& group : groups) {
      movie.copies.push_back(std::move(group));
    }
    if (auto why = ReadSampleTable(boxes, stbl, false, track, runs)) {
      return why;
    }
  } else {
    // Every track that is not selected has its chunks listed in movie.others, so that CheckOthers
    // can keep video samples out of them.
    if (auto why = ReadSampleTable(boxes, stbl, true, track, movie.others)) {
      return why;
    }
    // Its count as stsz gives it, for the report.
    const Box* sizes = Find(stbl, Code("stsz"));
    sizes = sizes ? sizes : Find(stbl, Code("stz2"));
    track.samples = sizes && sizes->end - sizes->body >= 12 ? boxes.U(sizes->body + 8, 4) : 0;
  }
  // The duplicate is found after its runs were added, but the error abandons the whole movie.
  if (movie.tracks.contains(track.id)) {
    return "two tracks numbered " + std::to_string(track.id);
  }
  movie.tracks[track.id] = track;
  return std::nullopt;
}

}  // namespace

// sample_description_index counts from 1. An index that names no entry is in this file unless some
// entry of the track is elsewhere.
bool IsoTrack::InFile(std::uint64_t index) const {
  if (index >= 1 && index <= entryInFile.size()) {
    return entryInFile[static_cast<std::size_t>(index - 1)];
  }
  return !elsewhere;
}

// Each copy found in the record is paired, at the same index, with its RecordCopy in records_,
// which Rewrite relies on. Its offset is the record's offset plus the copy's place in it, and its
// stream stays 0 until SetStream.
void IsoConfigCopies::AddRecord(Codec codec, CopyKind kind, const std::string& place,
                                std::uint64_t offset, std::span<const std::uint8_t> record) {
  for (const RecordCopy& found : CopiesInRecord(codec, record)) {
    copies_.push_back(
        {0, kind, CopyHolds::kProfileAndLevel, place, offset + found.at, found.indication});
    records_.push_back(found);
  }
  for (const std::span<const std::uint8_t> nal : RecordParameterSets(codec, record)) {
    parameterSets_.emplace_back(nal.begin(), nal.end());
  }
  codec_ = codec;
}

// Called only when CodecOfObjectType has found a profile for this byte, so the dereferences hold a
// value. The byte is kept in records_ for Rewrite to compare.
void IsoConfigCopies::AddObjectType(std::string place, std::uint64_t offset,
                                    std::uint8_t objectType) {
  copies_.push_back({0, CopyKind::kIsoObjectType, CopyHolds::kProfile, std::move(place), offset,
                     *ProfileOfObjectType(objectType)});
  records_.push_back({0, {objectType, 0, 0, 0}, 1, *ProfileOfObjectType(objectType), {}});
}

// An empty record keeps copies_ and records_ at the same index.
void IsoConfigCopies::AddEntryCode(std::string place, std::uint64_t offset) {
  copies_.push_back({0, CopyKind::kIsoSampleEntryCode, CopyHolds::kProfile, std::move(place),
                     offset, k422ProfileCopy});
  records_.emplace_back();
}

// Copies added after this call would keep stream 0, so ReadSampleEntries calls it last.
void IsoConfigCopies::SetStream(StreamKey stream) {
  stream_ = stream;
  for (IndicationCopy& copy : copies_) {
    copy.stream = stream;
  }
}

// values lines up with the copies in order; a copy whose value is empty is left as it is, and
// values past the copies are ignored.
CopyRewrite IsoConfigCopies::Rewrite(std::span<const std::optional<Indication>> values) const {
  CopyRewrite rewrite;
  for (std::size_t i = 0; i < copies_.size() && i < values.size(); ++i) {
    if (!values[i]) {
      continue;
    }
    const IndicationCopy& copy = copies_[i];
    const Indication& value = *values[i];
    // The entry code is never rewritten: a different value gives a note instead of bytes.
    if (copy.kind == CopyKind::kIsoSampleEntryCode) {
      if (value != copy.indication) {
        rewrite.notes.push_back(name_ + ": its code '" + entry_ +
                                "' still names a 4:2:2 format, which a patch does not change");
      }
      continue;
    }
    // A patch of (offset, old, new) when the profile needs another objectTypeIndication, nothing
    // when it is the same, and a note when no byte names it.
    if (copy.kind == CopyKind::kIsoObjectType) {
      const std::optional<std::uint8_t> objectType = ObjectTypeOfProfile(value);
      if (!objectType) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", records_[i].bytes[0]);
        rewrite.notes.push_back(copy.place + " left at " + text +
                                ": no objectTypeIndication names the new profile");
      } else if (*objectType != records_[i].bytes[0]) {
        rewrite.bytes.push_back({copy.offset, records_[i].bytes[0], *objectType});
      }
      continue;
    }
    // Every other copy is patched inside its record.
    RewriteRecordCopy(codec_, records_[i], copy.offset, value, rewrite.bytes);
  }
  return rewrite;
}

std::optional<std::string> ReadMovie(std::span<const std::uint8_t> moov, std::uint64_t offset,
                                     std::optional<StreamKey> only, IsoMovie& movie) {
  // moov must be the whole box, with `offset` its file offset.
  const Boxes boxes(moov, offset);
  std::vector<Box> top, children;
  if (auto why = boxes.Children(0, moov.size(), top)) {
    return why;
  }
  // The buffer must be exactly one box.
  if (top.size() != 1) {
    return "a moov box" + At(offset) + " that does not parse";
  }
  if (auto why = boxes.Children(top[0].body, top[0].end, children)) {
    return why;
  }
  std::vector<IsoRun> runs;
  for (const Box& box : children) {
    if (box.type == Code("trak")) {
      if (auto why = ReadTrack(boxes, box, only, movie, runs)) {
        return why;
      }
    }
  }
  // mvex marks the movie as fragmented whether or not it holds any trex.
  if (const Box* mvex = Find(children, Code("mvex"))) {
    movie.fragmented = true;
    std::vector<Box> extends;
    if (auto why = boxes.Children(mvex->body, mvex->end, extends)) {
      return why;
    }
    for (const Box& trex : extends) {
      // trex holds its version and flags, then track_ID, default_sample_description_index,
      // default_sample_duration, default_sample_size and default_sample_flags: 24 bytes. A trex
      // for a track the movie lacks is ignored.
      if (trex.type == Code("trex") && trex.end - trex.body >= 24) {
        const auto id = static_cast<std::uint32_t>(boxes.U(trex.body + 4, 4));
        if (auto track = movie.tracks.find(id); track != movie.tracks.end()) {
          track->second.defaultDescription = static_cast<std::uint32_t>(boxes.U(trex.body + 8, 4));
          track->second.defaultSampleSize = static_cast<std::uint32_t>(boxes.U(trex.body + 16, 4));
        }
      }
    }
  }
  // Nothing comes before a moov's own runs, so the lower bound is 0.
  if (auto why = OrderRuns(runs, 0)) {
    return why;
  }
  // CheckOthers needs both lists sorted by offset.
  SortByOffset(movie.others);
  if (auto why = CheckOthers(runs, movie.others)) {
    return why;
  }
  movie.runs = std::move(runs);
  // A track whose samples are in another file is left; the file too when that leaves nothing.
  bool anySelected = false;
  const IsoTrack* away = nullptr;
  // away is the first track, by track_ID, that has a scanned codec, is in scope of `only` and has
  // data elsewhere.
  for (const auto& [id, track] : movie.tracks) {
    anySelected = anySelected || track.selected;
    if (HasScanner(track.coding.codec) && track.elsewhere && (!only || *only == id) && !away) {
      away = &track;
    }
  }
  // With no `only`, such a track is just left out while other selected tracks remain; the file is
  // refused when `only` names it or nothing else is selected.
  if (away && (only || !anySelected)) {
    return "the samples of track " + std::to_string(away->id) +
           " (MPEG-2 video) are in another file: its sample entry's data reference is not this "
           "file, and stavrin changes this file alone";
  }
  return std::nullopt;
}

std::optional<std::string> ReadFragment(std::span<const std::uint8_t> moof, std::uint64_t offset,
                                        std::map<std::uint32_t, IsoTrack>& tracks,
                                        std::vector<IsoRun>& runs, std::vector<IsoRun>& others) {
  const Boxes boxes(moof, offset);
  std::vector<Box> top, children, traf;
  if (auto why = boxes.Children(0, moof.size(), top)) {
    return why;
  }
  if (top.size() != 1) {
    return "a moof box" + At(offset) + " that does not parse";
  }
  if (auto why = boxes.Children(top[0].body, top[0].end, children)) {
    return why;
  }
  // Starts at the moof, so the first traf without a base offset or flag 0x20000 counts from the
  // moof's first byte.
  std::uint64_t dataEnd = offset;  // where the data of the track fragment before ended
  for (const Box& box : children) {
    if (box.type != Code("traf")) {
      continue;
    }
    if (auto why = boxes.Children(box.body, box.end, traf)) {
      return why;
    }
    const Box* tfhd = Find(traf, Code("tfhd"));
    if (!tfhd || tfhd->end - tfhd->body < 8) {
      return "a track fragment" + At(boxes.OffsetOf(box.at)) + " without its tfhd box";
    }
    // tfhd's version and flags are read as one word, and the flags are tested on the low 24 bits.
    const auto flags = static_cast<std::uint32_t>(boxes.U(tfhd->body, 4));
    const auto id = static_cast<std::uint32_t>(boxes.U(tfhd->body + 4, 4));
    std::size_t at = tfhd->body + 8;
    // The optional fields are present in flag order, and each one advances `at` only when present.
    // A field cut off by the box's end counts as absent.
    const auto field = [&](std::uint32_t flag, std::size_t size) -> std::optional<std::uint64_t> {
      if ((flags & flag) == 0 || at + size > tfhd->end) {
        return std::nullopt;
      }
      const std::uint64_t value = boxes.U(at, size);
      at += size;
      return value;
    };
    const std::optional<std::uint64_t> baseOffset = field(0x1, 8);
    const std::optional<std::uint64_t> description = field(0x2, 4);
    // default_sample_duration is read only to step past it to the default size.
    field(0x8, 4);
    const std::optional<std::uint64_t> sizeDefault = field(0x10, 4);
    // The base is an explicit base_data_offset, or else the moof's offset when flag 0x20000 is
    // set, or else the end of the previous traf's data.
    std::uint64_t base = baseOffset ? *baseOffset : (flags & 0x20000) ? offset : dataEnd;
    const auto track = tracks.find(id);
    const bool selected = track != tracks.end() && track->second.selected;
    // Another track's samples, unless its data reference puts them in another file.
    std::vector<IsoRun>* const to =
        selected ? &runs
        : track == tracks.end() ||
                track->second.InFile(description.value_or(track->second.defaultDescription))
            ? &others
            : nullptr;
    // Without a data_offset, a trun continues from where the previous one's samples ended.
    std::uint64_t next = base;
    for (const Box& trun : traf) {
      if (trun.type != Code("trun")) {
        continue;
      }
      if (trun.end - trun.body < 8) {
        return "a trun box" + At(boxes.OffsetOf(trun.at)) + " cut short";
      }
      const auto runFlags = static_cast<std::uint32_t>(boxes.U(trun.body, 4));
      const std::uint64_t count = boxes.U(trun.body + 4, 4);
      std::size_t i = trun.body + 8;
      if (runFlags & 0x1) {
        if (i + 4 > trun.end) {
          return "a trun box" + At(boxes.OffsetOf(trun.at)) + " cut short";
        }
        // data_offset is signed and counts from the base: base 5000 with data_offset -200 gives
        // 4800.
        const auto dataOffset = static_cast<std::int32_t>(boxes.U(i, 4));
        next = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(dataOffset));
        i += 4;
      }
      // first_sample_flags, when present, is skipped.
      if (runFlags & 0x4) {
        i += 4;
      }
      // Each sample holds 4 bytes for each of duration (0x100), size (0x200), flags (0x400) and
      // composition offset (0x800).
      const std::size_t perSample = 4 * (((runFlags >> 8) & 1) + ((runFlags >> 9) & 1) +
                                         ((runFlags >> 10) & 1) + ((runFlags >> 11) & 1));
      // count and perSample are at most 32-bit and 16, so the product cannot wrap.
      if (i > trun.end || count * perSample > trun.end - i) {
        return "a trun box" + At(boxes.OffsetOf(trun.at)) + " with more samples than it holds";
      }
      // The sample size comes from tfhd's default, then trex's default, else 0.
      const std::uint64_t fixed =
          sizeDefault ? *sizeDefault : track != tracks.end() ? track->second.defaultSampleSize : 0;
      // count * fixed fits 64 bits, as both are 32-bit, and AddRun refuses a size above half the
      // range.
      if ((runFlags & 0x200) == 0) {
        // Samples of one size: a run, however many (the count is not bounded by the box).
        if (to) {
          if (auto why = AddRun(*to, next, count * fixed, id)) {
            return why;
          }
        }
        next += count * fixed;
      }
      for (std::uint64_t s = 0; (runFlags & 0x200) != 0 && s < count; ++s, i += perSample) {
        // The size follows the duration when 0x100 is set.
        const std::uint64_t size = boxes.U(i + ((runFlags & 0x100) ? 4 : 0), 4);
        if (to) {
          if (auto why = AddRun(*to, next, size, id)) {
            return why;
          }
        }
        next += size;
      }
      // Samples are counted for every known track, including those whose runs are not kept.
      if (track != tracks.end()) {
        track->second.samples += count;
      }
    }
    // The next traf without a base offset starts where this one's data ended.
    dataEnd = next;
  }
  return std::nullopt;
}

// The sort is stable, so runs at the same offset keep their order.
void SortByOffset(std::vector<IsoRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(),
                   [](const IsoRun& a, const IsoRun& b) { return a.offset < b.offset; });
}

// Both lists must be sorted by offset. `o` only moves forward, and `furthest` carries over to
// later video runs, so a long run of another track met early is still checked against every video
// run after it.
std::optional<std::string> CheckOthers(std::span<const IsoRun> video,
                                       std::span<const IsoRun> others) {
  // Of the other runs that begin before the end of a video run, the one that reaches furthest.
  std::size_t o = 0;
  const IsoRun* furthest = nullptr;
  for (const IsoRun& run : video) {
    for (; o < others.size() && others[o].offset < run.offset + run.size; ++o) {
      if (!furthest || others[o].offset + others[o].size > furthest->offset + furthest->size) {
        furthest = &others[o];
      }
    }
    // Other run (100, 500) and video run (300, 10): 100 < 310, and its end 600 passes 300, so the
    // message names offset 300.
    if (furthest && furthest->offset + furthest->size > run.offset) {
      const std::uint64_t from = std::max(run.offset, furthest->offset);
      return "a sample of track " + std::to_string(run.track) + " shares bytes with one of track " +
             std::to_string(furthest->track) + At(from) +
             "; stavrin changes no byte of another track";
    }
  }
  return std::nullopt;
}

// The first pass goes through the runs in the order they were read. Each track's runs must move
// forward: a run of track 1 at 500 after one that ended at 1000 is refused.
std::optional<std::string> OrderRuns(std::vector<IsoRun>& runs, std::uint64_t from) {
  std::map<std::uint32_t, std::uint64_t> ends;
  for (const IsoRun& run : runs) {
    auto [end, fresh] = ends.try_emplace(run.track, run.offset + run.size);
    if (!fresh) {
      if (run.offset < end->second) {
        return "the samples of track " + std::to_string(run.track) +
               " are not in file order (one" + At(run.offset) +
               " comes after one ending at offset " + std::to_string(end->second) +
               "); stavrin reads a track's samples in file order only";
      }
      end->second = run.offset + run.size;
    }
  }
  SortByOffset(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Once sorted, no run may lie before `from`.
    if (runs[i].offset < from) {
      return "a sample of track " + std::to_string(runs[i].track) + At(runs[i].offset) +
             " lies before the box that describes it";
    }
    // Any two neighbours overlapping, of whichever tracks, refuse the list.
    if (i > 0 && runs[i].offset < runs[i - 1].offset + runs[i - 1].size) {
      return "samples of tracks " + std::to_string(runs[i - 1].track) + " and " +
             std::to_string(runs[i].track) + " overlap" + At(runs[i].offset);
    }
  }
  return std::nullopt;
}

}  // namespace stavrin
