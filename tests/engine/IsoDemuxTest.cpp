// The MP4/QuickTime demultiplexer on small files built box by box: which bytes make the MPEG-2
// track's stream, which copies of the indication its codec configuration holds and how they are
// rewritten, what it refuses; fed in pieces of every size, moov at either end.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ContainerBuilder.h"
#include "DemuxRecorder.h"
#include "IsoBuilder.h"
#include "MemoryPasses.h"
#include "StreamBuilder.h"
#include "container/IsoMovie.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin::testing {
namespace {

// `seekable`: the demultiplexer may read the file at any offset (a regular file); else a pipe.
Demuxed Demultiplex(Bytes file, std::size_t piece, bool seekable = true,
                    std::optional<StreamKey> only = std::nullopt,
                    std::optional<std::uint8_t> rewriteTo = std::nullopt) {
  return stavrin::testing::Demultiplex(ContainerFormat::kMp4, std::move(file), piece,
                                       {only, seekable, rewriteTo});
}

constexpr std::size_t kPieces[] = {1, 2, 3, 16, 17, 4096};

// PCM whose samples look like a sequence extension.
const Bytes kLookAlikeAudio = Cat({Hex("00 00 01 B5 14 8A 00 00 01 B5 1F 00"), Filler(20, 0)});

// A video track of 4:2:2@Main whose first extension is cut between its two bytes by the end of
// the first sample, and an audio track of look-alikes between its chunks.
IsoPlan TwoTracks(const std::string& entry, const Bytes& config) {
  const Bytes video = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  const Bytes extension = Hex("00 00 01 B5");
  const auto cut = static_cast<std::size_t>(
      std::search(video.begin(), video.end(), extension.begin(), extension.end()) -
      video.begin() + 5);
  IsoPlan plan;
  IsoTrackPlan v;
  v.entry = entry;
  v.config = config;
  v.chunks = {{Bytes(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(cut)),
               Bytes(video.begin() + static_cast<std::ptrdiff_t>(cut), video.end())},
              {video}};
  IsoTrackPlan a;
  a.id = 2;
  a.entry = "twos";
  a.video = false;
  a.chunks = {{kLookAlikeAudio}, {kLookAlikeAudio, kLookAlikeAudio}};
  plan.tracks = {v, a};
  return plan;
}

Bytes Esds() {
  return IsoEsds(0x61, SequenceStart(0x85));
}
Bytes Glbl() {
  return IsoBox("glbl", SequenceStart(0x85));
}

struct FileCase {
  const char* name;
  IsoPlan plan;
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  cases.push_back({"MP4, moov first", TwoTracks("mp4v", Esds())});
  cases.push_back({"MP4, moov at the end", TwoTracks("mp4v", Esds())});
  cases.back().plan.moovFirst = false;
  cases.push_back({"64-bit sizes, co64, stz2, moov at the end", TwoTracks("mp4v", Esds())});
  cases.back().plan.moovFirst = false;
  cases.back().plan.largeSizes = cases.back().plan.co64 = cases.back().plan.stz2 = true;
  cases.push_back({"fragmented", TwoTracks("mp4v", Esds())});
  cases.back().plan.fragments = true;
  cases.push_back({"QuickTime XDCAM HD422 with glbl", TwoTracks("xd5c", Glbl())});
  cases.back().plan.brand = "qt  ";
  return cases;
}

Bytes VideoOf(const IsoPlan& plan) {
  Bytes video;
  for (const auto& chunk : plan.tracks[0].chunks) {
    for (const Bytes& sample : chunk) {
      video.insert(video.end(), sample.begin(), sample.end());
    }
  }
  return video;
}

// H.264 and HEVC tracks are named, left alone, and framed as their records say.
TEST(IsoDemuxTest, OtherCodecsAreNamedWithTheirFraming) {
  const Bytes avcC = IsoBox("avcC", Hex("01 64 00 33 FD E0 00"));  // 2-byte lengths, no SPS
  const Bytes hvcC = IsoBox("hvcC", Cat({Hex("01"), Filler(20, 0), Hex("0F 00")}));
  const struct {
    const char* entry;
    Bytes config;
    StreamCoding coding;
  } cases[] = {
      {"avc1", avcC, {Codec::kH264, Framing::kLengthPrefixed, 2}},
      {"avc3", {}, {Codec::kH264, Framing::kLengthPrefixed, 0}},  // no record: not said
      {"hev1", hvcC, {Codec::kHevc, Framing::kLengthPrefixed, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const IsoFile file = BuildIso(TwoTracks(c.entry, c.config));
    const Demuxed out = Demultiplex(file.bytes, 4096);
    ASSERT_EQ(out.failure, "");
    ASSERT_TRUE(out.summary.streams.contains(1));
    EXPECT_EQ(out.summary.streams.at(1).coding, c.coding);
    EXPECT_EQ(out.summary.streams.at(1).selected, HasScanner(c.coding.codec));
  }
}

TEST(IsoDemuxTest, HandsOnTheVideoSamplesAndTheConfigurationCopiesWhateverTheCut) {
  for (const FileCase& c : FileCases()) {
    const IsoFile file = BuildIso(c.plan);
    const bool mp4 = c.plan.tracks[0].entry == "mp4v";
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed out = Demultiplex(file.bytes, piece);
      ASSERT_EQ(out.failure, "");
      EXPECT_TRUE(out.pointsIntoFile);
      ASSERT_EQ(out.video.size(), 1u);  // the audio's look-alikes never reach the scan
      EXPECT_EQ(out.video.at(1), VideoOf(c.plan));
      ASSERT_EQ(out.copies.size(), 2u);
      ASSERT_EQ(file.extensionsAt.size(), 1u);
      const IndicationCopy& extension = out.copies.back();
      EXPECT_EQ(extension.stream, 1u);
      EXPECT_EQ(extension.kind, mp4 ? CopyKind::kIsoEsdsExtension : CopyKind::kIsoGlblExtension);
      EXPECT_EQ(extension.offset, file.extensionsAt[0]);
      EXPECT_EQ(ProfileAndLevelByte(extension.indication), 0x85);
      if (mp4) {
        const IndicationCopy& objectType = out.copies.front();
        EXPECT_EQ(objectType.kind, CopyKind::kIsoObjectType);
        EXPECT_EQ(objectType.holds, CopyHolds::kProfile);
        EXPECT_EQ(objectType.offset, file.objectTypesAt.at(0));
        EXPECT_EQ(ProfileAndLevelByte(objectType.indication),
                  0x40);  // 0x61: Main, as ffmpeg writes for 4:2:2 too
      } else {
        // The code 'xd5c' names the 4:2:2 profile itself.
        const IndicationCopy& code = out.copies.front();
        EXPECT_EQ(code.kind, CopyKind::kIsoSampleEntryCode);
        EXPECT_EQ(code.holds, CopyHolds::kProfile);
        EXPECT_EQ(ProfileAndLevelByte(code.indication), 0x80);
        EXPECT_EQ(code.place, "sample entry code 'xd5c' of track 1");
      }
    }
  }
}

// Copy mode and in place, in order and in turns: the extensions in the samples (one cut across
// two) and the configuration's copies change, nothing of the audio.
TEST(IsoDemuxTest, PatchChangesOnlyTheExtensionsAndTheCopies) {
  for (const FileCase& c : FileCases()) {
    const IsoFile file = BuildIso(c.plan);
    for (const bool inPlace : {false, true}) {
      for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy") + ", " +
                     std::to_string(workers) + " workers");
        MemoryPass pass;
        pass.inPlace = inPlace;
        pass.workers = workers;
        pass.pieceBytes = 64;
        pass.profileCode = kProfileMain;
        pass.levelCode = kLevelHigh;
        const ContainerPassRun run = RunContainerPassInMemory(
            file.bytes, c.plan.brand == "qt  " ? ContainerFormat::kQuickTime : ContainerFormat::kMp4,
            pass);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.extensions, 2u);
        ASSERT_EQ(run.output.size(), file.bytes.size());
        std::vector<std::size_t> differ;
        for (std::size_t i = 0; i < file.bytes.size(); ++i) {
          if (run.output[i] != file.bytes[i]) {
            differ.push_back(i);
          }
        }
        // 0x85 -> 0x44: both bytes of each extension, the configuration's two; 0x61 stays.
        EXPECT_EQ(differ.size(), 2 * 2 + 2u);
        EXPECT_TRUE(std::find(differ.begin(), differ.end(), file.extensionsAt[0]) != differ.end());
        const Bytes after(run.output.begin(), run.output.end());
        const auto count = [](const Bytes& b, const Bytes& what) {
          std::size_t n = 0;
          for (auto it = b.begin(); (it = std::search(it, b.end(), what.begin(), what.end())) != b.end(); ++it) {
            ++n;
          }
          return n;
        };
        EXPECT_EQ(count(after, kLookAlikeAudio), 3u);
      }
    }
  }
}

TEST(IsoDemuxTest, RefusesWhatItCannotReadWithTheReason) {
  const auto withPlan = [](auto change) {
    IsoPlan plan = TwoTracks("mp4v", Esds());
    change(plan);
    return BuildIso(plan).bytes;
  };
  const Bytes plain = withPlan([](IsoPlan&) {});
  const auto at = [&](const Bytes& file, const char* type) {
    return static_cast<std::size_t>(std::search(file.begin(), file.end(), type, type + 4) -
                                    file.begin()) - 4;
  };
  const auto put32 = [](Bytes& file, std::size_t where, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      file[where + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
  };
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> reasons;
  {
    Bytes f = plain;  // a track one byte longer than its moov holds
    put32(f, at(f, "trak"), static_cast<std::uint32_t>(at(f, "mdat") - at(f, "trak") + 1));
    files.push_back({"a box past its parent", f});
    reasons.push_back("a box 'trak' at offset " + std::to_string(at(f, "trak")) +
                      " runs past its parent");
  }
  {
    Bytes f = plain;  // the second chunk before the first
    const std::size_t stco = at(f, "stco");
    put32(f, stco + 20, static_cast<std::uint32_t>(at(f, "mdat") + 8));
    files.push_back({"samples out of order", f});
    reasons.push_back("the samples of track 1 are not in file order");
  }
  {
    Bytes f = plain;  // the first chunk inside moov
    put32(f, at(f, "stco") + 16, static_cast<std::uint32_t>(at(f, "moov") + 8));
    files.push_back({"a sample outside mdat", f});
    reasons.push_back("a sample of track 1 at offset " + std::to_string(at(f, "moov") + 8) +
                      " lies outside the media data (mdat)");
  }
  files.push_back({"encrypted", withPlan([](IsoPlan& p) { p.tracks[0].entry = "encv"; })});
  reasons.push_back("encrypted samples in track 1 (sample entry 'encv')");
  files.push_back({"a sinf box", withPlan([](IsoPlan& p) {
                     p.tracks[0].config = Cat({Esds(), IsoBox("sinf", IsoBox("schm", Bytes(12)))});
                   })});
  reasons.push_back("encrypted samples in track 1 (a sinf box in its sample entry)");
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(files[i].first + ", pieces of " + std::to_string(piece));
      const std::string failure = Demultiplex(files[i].second, piece).failure;
      EXPECT_EQ(failure.substr(0, reasons[i].size()), reasons[i]) << failure;
    }
  }
  // moov after mdat: read first from a file, refused from a pipe.
  const Bytes late = withPlan([](IsoPlan& p) { p.moovFirst = false; });
  EXPECT_EQ(Demultiplex(late, 4096, true).failure, "");
  EXPECT_EQ(Demultiplex(late, 4096, false).failure.substr(0, 43),
            "moov after mdat: cannot be read from a pipe");
  const Bytes fragmented = withPlan([](IsoPlan& p) { p.fragments = true; });
  EXPECT_EQ(Demultiplex(fragmented, 4096, false).failure, "");
}

// The objectTypeIndication names only the profiles its table has; a sample entry whose code
// claims 4:2:2 keeps claiming it, and the rewrite says so, with a glbl atom or without (as
// ffmpeg writes its 'xd5*' and 'mx5p' files).
TEST(IsoDemuxTest, RewriteNotesWhatItCannotSay) {
  const std::string stillNames = "still names a 4:2:2 format, which a patch does not change";
  const struct {
    const char* entry;
    bool glbl;
    std::uint8_t to;
    std::vector<ByteEdit> bytes;  // 0: the objectTypeIndication; 1, 2: the extension's bytes
    std::vector<std::string> notes;
  } cases[] = {
      {"mp4v", false, 0x85, {{0, 0x61, 0x65}}, {}},
      {"mp4v", false, 0x14, {{0, 0x61, 0x64}, {1, 0x18, 0x11}, {2, 0x52, 0x42}}, {}},
      {"mp4v", false, 0x68, {{1, 0x18, 0x16}, {2, 0x52, 0x82}},
       {"esds objectTypeIndication of track 1 left at 0x61: no objectTypeIndication names the "
        "new profile"}},
      {"xd5c", true, 0x48, {{1, 0x18, 0x14}, {2, 0x52, 0x82}},
       {"sample entry 'xd5c' of track 1: its code 'xd5c' " + stillNames}},
      {"xd5c", true, 0x82, {{2, 0x52, 0x22}}, {}},
      {"xd5e", false, 0x48, {}, {"sample entry 'xd5e' of track 1: its code 'xd5e' " + stillNames}},
      {"mx5p", false, 0x14, {}, {"sample entry 'mx5p' of track 1: its code 'mx5p' " + stillNames}},
      {"mx5p", false, 0x85, {}, {}},
      {"m2v1", true, 0x48, {{1, 0x18, 0x14}, {2, 0x52, 0x82}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " to " + std::to_string(c.to));
    const bool mp4 = std::string(c.entry) == "mp4v";
    const IsoFile file = BuildIso(TwoTracks(c.entry, mp4 ? Esds() : c.glbl ? Glbl() : Bytes{}));
    const Demuxed out = Demultiplex(file.bytes, 4096, true, std::nullopt, c.to);
    ASSERT_EQ(out.rewrites.size(), 1u);
    std::vector<ByteEdit> bytes;
    for (ByteEdit b : c.bytes) {
      b.offset = b.offset == 0 ? file.objectTypesAt.at(0) : file.extensionsAt.at(0) + b.offset - 1;
      if (b.old != b.value) {
        bytes.push_back(b);
      }
    }
    EXPECT_EQ(out.rewrites[0].bytes, bytes);
    EXPECT_EQ(out.rewrites[0].notes, c.notes);
  }
}

// A video sample may share no byte with another track's samples (audio, another MPEG-2 track
// not asked for) nor with a box other than the media data, in a sample table or a fragment.
TEST(IsoDemuxTest, RefusesVideoThatSharesBytesWithAnotherTrackOrABox) {
  const Bytes video = Cat({SequenceStart(0x85), Filler(30, 0x42)});
  const auto plan = [&](bool fragments, bool otherVideo) {
    IsoPlan p;
    p.fragments = fragments;
    IsoTrackPlan v;
    v.config = Esds();
    v.chunks = {{video}, {video}};
    IsoTrackPlan a;
    a.id = 2;
    if (otherVideo) {
      a.config = Esds();  // MPEG-2 too, left out by --pid 1
    } else {
      a.entry = "twos";
      a.video = false;
    }
    a.chunks = {{kLookAlikeAudio}, {kLookAlikeAudio}};
    p.tracks = {v, a};
    return p;
  };
  // The chunks take turns: video 0, other 0, video 1, other 1 (a fragment each pair).
  const auto v = static_cast<std::int64_t>(video.size());
  const auto a = static_cast<std::int64_t>(kLookAlikeAudio.size());
  const std::string shares = "a sample of track 1 shares bytes with one of track 2 at offset ";
  const struct {
    const char* name;
    std::size_t track, chunk;  // the chunk the table misplaces
    std::int64_t by;
    std::string failure;  // its start; none: read
  } cases[] = {
      {"other chunk onto the video before it", 1, 1, -v, shares},
      {"other chunk onto the last byte of the video before it", 1, 1, -1, shares},
      {"other chunk ending where the video begins", 1, 1, -v - a, ""},
      {"video chunk onto the first byte of the other chunk after it", 0, 1, 1, shares},
      {"video chunk onto the header of its mdat", 0, 0, -1, "a sample of track 1 at offset "},
  };
  for (const bool fragments : {false, true}) {
    for (const bool otherVideo : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (fragments ? ", fragmented" : "") +
                     (otherVideo ? ", MPEG-2 beside" : ", audio beside"));
        IsoPlan p = plan(fragments, otherVideo);
        p.tracks[c.track].misplaced[c.chunk] = c.by;
        const Bytes file = BuildIso(p).bytes;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
          const std::string failure = Demultiplex(file, piece, true, StreamKey{1}).failure;
          EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
          EXPECT_EQ(failure.empty(), c.failure.empty()) << failure;
        }
      }
    }
  }
}

// A sample entry's data reference that is not this file (no self-contained flag) puts the
// track's samples in another file, whose offsets its chunk offsets are: such a track is never
// read, nor are its chunks another track's bytes here. The entry's data_reference_index picks
// the reference.
TEST(IsoDemuxTest, TrackWithItsSamplesInAnotherFileIsLeft) {
  using References = std::vector<std::pair<std::string, std::uint32_t>>;
  const std::string away = "the samples of track 1 (MPEG-2 video) are in another file";
  const struct {
    const char* name;
    References references;
    std::uint16_t index;
    bool read;
  } cases[] = {
      {"url, this file", {{"url ", 1}}, 1, true},
      {"url, another file", {{"url ", 0}}, 1, false},
      {"alis, this file", {{"alis", 1}}, 1, true},
      {"alis, another file", {{"alis", 0}}, 1, false},
      {"the index picks this file", {{"url ", 0}, {"url ", 1}}, 2, true},
      {"the index picks another file", {{"url ", 1}, {"urn ", 0}}, 2, false},
      {"an index naming none, every reference this file", {{"url ", 1}}, 3, true},
      {"an index naming none, one another file", {{"url ", 1}, {"url ", 0}}, 0, false},
  };
  for (const bool fragments : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fragments ? ", fragmented" : ""));
      IsoPlan plan = TwoTracks("mp4v", Esds());
      plan.fragments = fragments;
      plan.tracks[0].references = c.references;
      plan.tracks[0].referenceIndex = c.index;
      const Demuxed out = Demultiplex(BuildIso(plan).bytes, 4096);
      EXPECT_EQ(out.failure.substr(0, c.read ? 0 : away.size()), c.read ? "" : away);
      EXPECT_EQ(out.video.size(), c.read ? 1u : 0u);
    }
  }
  for (const bool fragments : {false, true}) {
    SCOPED_TRACE(fragments ? "fragmented" : "sample tables");
    // Beside an MPEG-2 track of this file, one of another is left with the reason.
    IsoPlan plan = TwoTracks("mp4v", Esds());
    plan.fragments = fragments;
    plan.tracks[1].entry = "mp4v";
    plan.tracks[1].video = true;
    plan.tracks[1].config = Esds();
    plan.tracks[1].references = {{"url ", 0}};
    plan.tracks[1].misplaced[1] = -40;  // its offsets mean nothing here
    const Bytes file = BuildIso(plan).bytes;
    const Demuxed out = Demultiplex(file, 4096);
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.video.size(), 1u);
    EXPECT_EQ(out.video.at(1), VideoOf(plan));
    const ContainerSummary::Stream& left = out.summary.streams.at(2);
    EXPECT_TRUE(left.Scannable() && left.elsewhere && !left.selected);
    EXPECT_FALSE(out.summary.streams.at(1).elsewhere);
    // Asked for by --pid, it refuses the file.
    EXPECT_EQ(Demultiplex(file, 4096, true, StreamKey{2}).failure.substr(0, 23),
              "the samples of track 2 ");
    // Audio of another file whose offsets fall on the video here.
    plan.tracks[1] = TwoTracks("mp4v", Esds()).tracks[1];
    plan.tracks[1].references = {{"url ", 0}};
    plan.tracks[1].misplaced[1] = -40;
    EXPECT_EQ(Demultiplex(BuildIso(plan).bytes, 4096).failure, "");
  }
}

// A file cut short (a recording never finished) has the video before the cut handed on and the
// summary says what the cut took, wherever it falls after the sample table; one whose sample
// table is cut off or never written is refused with that reason.
TEST(IsoDemuxTest, FileCutShortHandsOnTheVideoBeforeTheCut) {
  for (const bool fragments : {false, true}) {
    IsoPlan plan = TwoTracks("mp4v", Esds());
    plan.fragments = fragments;
    const Bytes whole = BuildIso(plan).bytes;
    const Bytes video = VideoOf(plan);
    const Bytes tag = {'m', 'o', 'o', 'v'};
    const auto moov = static_cast<std::size_t>(
        std::search(whole.begin(), whole.end(), tag.begin(), tag.end()) - whole.begin() - 4);
    const std::size_t moovEnd = moov + whole[moov + 2] * 256u + whole[moov + 3];
    std::size_t cuts = 0, inFragment = 0;
    for (std::size_t cut = moov + 1; cut < whole.size(); ++cut) {
      SCOPED_TRACE((fragments ? "fragmented, cut at " : "cut at ") + std::to_string(cut));
      const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      for (const bool seekable : {true, false}) {
        const Demuxed out = Demultiplex(file, 7, seekable);
        if (cut < moovEnd) {
          EXPECT_EQ(out.failure.substr(0, 9), "the file ") << out.failure;
          continue;
        }
        ASSERT_EQ(out.failure, "");
        const Bytes got = out.video.count(1) ? out.video.at(1) : Bytes{};
        ASSERT_LE(got.size(), video.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), video.begin()));
        const auto& c = out.summary.cutShort;
        if (!c) {
          continue;  // between two boxes: nothing begun was cut
        }
        ++cuts;
        inFragment += c->inFragment ? 1 : 0;
        EXPECT_EQ(c->at, cut);
        if (!fragments) {
          EXPECT_EQ(got.size() + c->videoBytes, video.size());
          EXPECT_EQ(c->videoBytesInAll, video.size());
        } else {
          EXPECT_LE(got.size() + c->videoBytes, video.size());
          EXPECT_EQ(c->videoBytesInAll, 0u);  // fragments beyond the cut are not known
        }
      }
    }
    EXPECT_GT(cuts, 0u);
    EXPECT_EQ(inFragment > 0, fragments);
  }
  // moov at the end, cut off: nothing says where the samples are.
  IsoPlan plan = TwoTracks("mp4v", Esds());
  plan.moovFirst = false;
  const Bytes whole = BuildIso(plan).bytes;
  const Bytes tag = {'m', 'o', 'o', 'v'};
  const auto moov = static_cast<std::size_t>(
      std::search(whole.begin(), whole.end(), tag.begin(), tag.end()) - whole.begin() - 4);
  for (const std::size_t cut : {moov, moov + 20, moov - 10}) {
    SCOPED_TRACE("moov at the end, cut at " + std::to_string(cut));
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string noTable = cut == moov + 20
                                    ? "the moov box at offset " + std::to_string(moov) +
                                          " is cut short by the end of the file"
                                    : "no moov box: the file has no sample table (a recording "
                                      "that was never finished?)";
    EXPECT_EQ(Demultiplex(file, 4096, true).failure.substr(0, noTable.size()), noTable);
    EXPECT_EQ(Demultiplex(file, 4096, false).failure.substr(0, 43),
              "moov after mdat: cannot be read from a pipe");
  }
}

// An H.264 track's rates as its index states them: the frame rate of its sample durations, said
// to be the most common one's when they differ, and the most bits of its samples in one second
// of decode time; none from a table that states none or cannot be believed.
TEST(IsoDemuxTest, ReadsTheRatesOfAnH264TrackFromItsIndex) {
  using Durations = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  Durations many;  // more distinct durations than a frame rate is judged from
  for (std::uint32_t d = 1; d <= 17; ++d) {
    many.push_back({1, d});
  }
  const struct {
    const char* name;
    std::optional<std::uint32_t> timescale;
    Durations durations;
    std::optional<std::uint32_t> sttsCount;
    std::optional<FrameRate> rate;
    bool mostCommon;
    std::optional<std::uint64_t> peak;
  } cases[] = {
      {"equal durations", 12800, {{6, 512}}, {}, FrameRate{25, 1}, false, 303 * 8},
      // Four samples to a second: the window holding the last two large ones.
      {"a second of four samples", 4, {{6, 1}}, {}, FrameRate{4, 1}, false, 202 * 8},
      {"two lengths", 30000, {{4, 1001}, {2, 2002}}, {}, FrameRate{30000, 1001}, true, 303 * 8},
      {"durations of many lengths", 30, many, {}, std::nullopt, false, 303 * 8},
      {"zero durations", 25, {{6, 0}}, {}, std::nullopt, false, 303 * 8},
      {"no mdhd", {}, {{6, 1}}, {}, std::nullopt, false, std::nullopt},
      {"a zero timescale", 0, {{6, 1}}, {}, std::nullopt, false, std::nullopt},
      {"no stts", 25, {}, {}, std::nullopt, false, std::nullopt},
      // An stts that claims more entries than it holds.
      {"too many entries", 25, {{6, 1}}, 0xFFFFFFFF, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsoPlan plan;
    IsoTrackPlan v;
    v.entry = "avc1";
    v.config = IsoBox("avcC", Hex("01 64 00 33 FF E0 00"));
    v.chunks = {{Filler(100), Filler(1), Filler(1)}, {Filler(1), Filler(100), Filler(100)}};
    v.timescale = c.timescale;
    v.durations = c.durations;
    v.sttsCount = c.sttsCount;
    plan.tracks = {v};
    const Demuxed out = Demultiplex(BuildIso(plan).bytes, 4096);
    ASSERT_EQ(out.failure, "");
    const StreamRates& rates = out.summary.streams.at(1).rates;
    EXPECT_EQ(rates.frameRate, c.rate);
    EXPECT_EQ(rates.frameRateOfMostCommon, c.mostCommon);
    EXPECT_EQ(rates.peakBitRate, c.peak);
  }
}

}  // namespace
}  // namespace stavrin::testing
