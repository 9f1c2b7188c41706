// The MP4/QuickTime demultiplexer on small files built box by box: which bytes make the MPEG-2
// track's stream, which copies of the indication its codec configuration holds and how they are
// rewritten, what it refuses; fed in pieces of every size, moov at either end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ContainerBuilder.h"
#include "IsoBuilder.h"
#include "MemoryPasses.h"
#include "StreamBuilder.h"
#include "container/Demux.h"
#include "container/IsoMovie.h"

namespace stavrin::testing {
namespace {

struct Demuxed {
  std::map<StreamKey, Bytes> video;
  std::vector<IndicationCopy> copies;
  std::vector<CopyRewrite> rewrites;  // of each group, to `rewriteTo`
  std::string failure;
  bool pointsIntoFile = true;  // every run lies in the piece fed, at its own offset
};

class Recorder final : public DemuxSink {
 public:
  Recorder(const std::uint8_t* file, Demuxed& out, std::optional<std::uint8_t> rewriteTo)
      : file_(file), out_(out), rewriteTo_(rewriteTo) {}
  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override {
    out_.pointsIntoFile = out_.pointsIntoFile && bytes.data() == file_ + offset;
    Bytes& video = out_.video[stream];
    video.insert(video.end(), bytes.begin(), bytes.end());
  }
  void PacketStart(StreamKey /*stream*/, bool /*crcOfPrevious*/) override {}
  void Break(StreamKey stream) override { out_.video[stream].push_back('|'); }
  void Copies(const CopyGroup& group) override {
    for (const IndicationCopy& c : group.Copies()) {
      out_.copies.push_back(c);
    }
    std::vector<std::optional<std::uint8_t>> values;
    for (const IndicationCopy& c : group.Copies()) {
      values.push_back(rewriteTo_ && c.holds == CopyHolds::kProfile
                           ? std::optional<std::uint8_t>(*rewriteTo_ & 0xF0)
                           : rewriteTo_);
    }
    out_.rewrites.push_back(group.Rewrite(values));
  }

 private:
  const std::uint8_t* file_;
  Demuxed& out_;
  std::optional<std::uint8_t> rewriteTo_;
};

PositionedRead ReaderOf(const Bytes& file) {
  return [&file](std::uint64_t at, void* buffer, std::size_t size) {
    if (at >= file.size()) {
      return std::int64_t{0};
    }
    const std::size_t n = std::min<std::size_t>(size, file.size() - at);
    std::memcpy(buffer, file.data() + at, n);
    return static_cast<std::int64_t>(n);
  };
}

// `seekable`: the demultiplexer may read the file at any offset (a regular file); else a pipe.
Demuxed Demultiplex(Bytes file, std::size_t piece, bool seekable = true,
                    std::optional<StreamKey> only = std::nullopt,
                    std::optional<std::uint8_t> rewriteTo = std::nullopt) {
  Demuxed out;
  Recorder sink(file.data(), out, rewriteTo);
  const std::unique_ptr<Demux> demux =
      MakeDemux(ContainerFormat::kMp4, only, seekable ? ReaderOf(file) : PositionedRead{});
  bool parsed = true;
  for (std::size_t at = 0; at < file.size() && parsed; at += piece) {
    parsed = demux->Feed(
        std::span<std::uint8_t>(file.data() + at, std::min(piece, file.size() - at)), at, sink);
  }
  if (parsed) {
    demux->End();
  }
  out.failure = demux->summary().failure.value_or("");
  return out;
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
      ASSERT_EQ(out.copies.size(), mp4 ? 2u : 1u);
      ASSERT_EQ(file.extensionsAt.size(), 1u);
      const IndicationCopy& extension = out.copies.back();
      EXPECT_EQ(extension.stream, 1u);
      EXPECT_EQ(extension.kind, mp4 ? CopyKind::kIsoEsdsExtension : CopyKind::kIsoGlblExtension);
      EXPECT_EQ(extension.offset, file.extensionsAt[0]);
      EXPECT_EQ(extension.indication, 0x85);
      if (mp4) {
        const IndicationCopy& objectType = out.copies.front();
        EXPECT_EQ(objectType.kind, CopyKind::kIsoObjectType);
        EXPECT_EQ(objectType.holds, CopyHolds::kProfile);
        EXPECT_EQ(objectType.offset, file.objectTypesAt.at(0));
        EXPECT_EQ(objectType.indication, 0x40);  // 0x61: Main, as ffmpeg writes for 4:2:2 too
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
    Bytes f = plain;  // the second chunk moved past the end of the file
    const std::size_t stco = at(f, "stco");
    put32(f, stco + 20, static_cast<std::uint32_t>(f.size() + 100));
    files.push_back({"a sample beyond the file", f});
    reasons.push_back("a sample of track 1 at offset " + std::to_string(f.size() + 100) +
                      " lies beyond the end of the file");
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
// claims 4:2:2 keeps claiming it, and the rewrite says so.
TEST(IsoDemuxTest, RewriteNotesWhatItCannotSay) {
  const struct {
    const char* entry;
    std::uint8_t to;
    std::vector<ByteEdit> bytes;  // 0: the objectTypeIndication; 1, 2: the extension's bytes
    std::vector<std::string> notes;
  } cases[] = {
      {"mp4v", 0x85, {{0, 0x61, 0x65}}, {}},
      {"mp4v", 0x14, {{0, 0x61, 0x64}, {1, 0x18, 0x11}, {2, 0x52, 0x42}}, {}},
      {"mp4v", 0x68, {{1, 0x18, 0x16}, {2, 0x52, 0x82}},
       {"esds objectTypeIndication of track 1 left at 0x61: no objectTypeIndication names the "
        "new profile"}},
      {"xd5c", 0x48, {{1, 0x18, 0x14}, {2, 0x52, 0x82}},
       {"sample entry 'xd5c' of track 1: its code 'xd5c' still names a 4:2:2 format, which a "
        "patch does not change"}},
      {"xd5c", 0x82, {{2, 0x52, 0x22}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " to " + std::to_string(c.to));
    const bool mp4 = std::string(c.entry) == "mp4v";
    const IsoFile file = BuildIso(TwoTracks(c.entry, mp4 ? Esds() : Glbl()));
    const Demuxed out = Demultiplex(file.bytes, 4096, true, std::nullopt, c.to);
    ASSERT_EQ(out.rewrites.size(), 1u);
    const std::uint64_t base = mp4 ? file.objectTypesAt.at(0) : file.extensionsAt.at(0) - 1;
    std::vector<ByteEdit> bytes;
    for (ByteEdit b : c.bytes) {
      b.offset = b.offset == 0 ? base : file.extensionsAt.at(0) + b.offset - 1;
      if (b.old != b.value) {
        bytes.push_back(b);
      }
    }
    EXPECT_EQ(out.rewrites[0].bytes, bytes);
    EXPECT_EQ(out.rewrites[0].notes, c.notes);
  }
}

}  // namespace
}  // namespace stavrin::testing
