// The Matroska demultiplexer on small files built element by element: which bytes make each
// video stream (laced or not, header-stripped, in clusters of unknown size), the CodecPrivate's
// copy, the CRC-32 elements computed anew after a patch, and what it refuses; fed in pieces of
// every size.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ContainerBuilder.h"
#include "DemuxRecorder.h"
#include "MatroskaBuilder.h"
#include "MemoryPasses.h"
#include "PatchJob.h"
#include "StreamBuilder.h"
#include "TempFiles.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin::testing {
namespace {

// `seekable`: read as a regular file is, at any offset; else as from a pipe. The bytes that
// header stripping shares must be the file's own, where they are said to lie.
Demuxed Demultiplex(Bytes file, std::size_t piece, std::optional<StreamKey> only = std::nullopt,
                    bool seekable = false) {
  Demuxed d = stavrin::testing::Demultiplex(ContainerFormat::kMatroska, std::move(file), piece,
                                            {only, seekable, std::nullopt});
  EXPECT_TRUE(d.sharedIsFile);
  return d;
}

constexpr std::size_t kPieces[] = {1, 2, 3, 7, 16, 4096};

// Video whose one sequence extension is cut between its two bytes.
std::pair<Bytes, Bytes> SplitVideo() {
  const Bytes video = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  const Bytes extension = Hex("00 00 01 B5");
  const auto cut = std::search(video.begin(), video.end(), extension.begin(), extension.end()) -
                   video.begin() + 5;
  return {Bytes(video.begin(), video.begin() + cut), Bytes(video.begin() + cut, video.end())};
}

// PCM whose samples look like a sequence extension.
const Bytes kLookAlike = Cat({Hex("00 00 01 B5 14 8A 00 00 01 B5 1F 00"), Filler(20, 0)});

Bytes Tracks(MkvCrc crc, const Bytes& stripped = {}) {
  return MkvMaster(kMkvTracks,
                   {MkvTrackEntry({1, "V_MPEG2", SequenceStart(0x85),
                                   stripped.empty() ? Bytes{} : MkvCompression(3, stripped)}),
                    MkvTrackEntry({2, "A_PCM/INT/LIT", {}, {}})},
                   crc);
}

Bytes File(std::initializer_list<std::span<const std::uint8_t>> segment) {
  return Cat({MkvHeader(), MkvMaster(kMkvSegment, segment)});
}

struct FileCase {
  const char* name;
  Bytes file;
  Bytes video;         // of track 1
  std::size_t groups;  // CodecPrivate and CRC-32 elements handed on
};

std::vector<FileCase> FileCases() {
  const auto [first, second] = SplitVideo();
  const Bytes whole = Cat({first, second});
  const Bytes a = Bytes(whole.begin(), whole.begin() + 7);
  const Bytes b = Bytes(whole.begin() + 7, whole.begin() + 30);
  const Bytes c = Bytes(whole.begin() + 30, whole.end());
  std::vector<FileCase> cases;
  // As FFmpeg writes it: a CRC-32 element in the Tracks and in each Cluster, the extension
  // split across two blocks with sound between.
  cases.push_back({"CRC-32 in every level-1 element",
                   File({Tracks(MkvCrc::kRight),
                         MkvMaster(kMkvCluster,
                                   {MkvUnsigned(kMkvTimestamp, 0), MkvSimpleBlock(1, {first}),
                                    MkvSimpleBlock(2, {kLookAlike})},
                                   MkvCrc::kRight),
                         MkvMaster(kMkvCluster, {MkvBlockGroup(1, {second})}, MkvCrc::kWrong),
                         MkvMaster(kMkvCues, {kLookAlike})}),
                   whole, 4});
  // A live recording: segment and clusters of unknown size, ended by the next cluster, by cues
  // and by the end of the file.
  cases.push_back(
      {"segment and clusters of unknown size",
       Cat({MkvHeader("webm"),
            MkvUnknownSize(kMkvSegment,
                           Cat({Tracks(MkvCrc::kNone),
                                MkvUnknownSize(kMkvCluster, Cat({MkvSimpleBlock(1, {first}),
                                                                 MkvSimpleBlock(2, {kLookAlike})})),
                                MkvUnknownSize(kMkvCluster, MkvSimpleBlock(1, {second})),
                                MkvMaster(kMkvCues, {kLookAlike}),
                                MkvUnknownSize(kMkvCluster, MkvSimpleBlock(2, {kLookAlike}))}))}),
       whole, 1});
  for (const auto& [lacing, name] :
       {std::pair{MkvLacing::kXiph, "Xiph lacing"}, std::pair{MkvLacing::kEbml, "EBML lacing"}}) {
    cases.push_back(
        {name,
         File({Tracks(MkvCrc::kNone),
               MkvMaster(kMkvCluster, {MkvSimpleBlock(1, {a, b, c}, lacing),
                                       MkvBlockGroup(2, {kLookAlike, kLookAlike}, lacing)})}),
         whole, 1});
  }
  const Bytes half1(whole.begin(), whole.begin() + 28);
  const Bytes half2(whole.begin() + 28, whole.begin() + 56);
  const Bytes rest(whole.begin() + 56, whole.end());
  cases.push_back(
      {"fixed lacing",
       File({Tracks(MkvCrc::kNone),
             MkvMaster(kMkvCluster, {MkvBlockGroup(1, {half1, half2}, MkvLacing::kFixed),
                                     MkvSimpleBlock(1, {rest})})}),
       whole, 1});
  // Header stripping: each frame's first three bytes put back from the track header, the
  // extension's start code among them.
  {
    const Bytes prefix = Hex("00 00 01");
    const Bytes start = Hex("00 00 01 B5");
    const auto at = std::search(whole.begin(), whole.end(), start.begin(), start.end());
    const Bytes f1(whole.begin() + 3, at);  // the sequence header less its prefix
    Bytes extension(at, whole.end());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), extension.begin()));
    extension.erase(extension.begin(), extension.begin() + 3);
    cases.push_back(
        {"header stripping",
         File({Tracks(MkvCrc::kRight, prefix),
               MkvMaster(kMkvCluster, {MkvSimpleBlock(1, {f1, extension}, MkvLacing::kXiph)},
                         MkvCrc::kRight)}),
         whole, 3});
  }
  return cases;
}

// H.264 and HEVC tracks are named and framed as their CodecPrivate says; H.264's frames are
// read, HEVC's left alone.
TEST(MatroskaDemuxTest, OtherCodecsAreNamedWithTheirFraming) {
  const struct {
    const char* codec;
    Bytes codecPrivate;
    StreamCoding coding;
  } cases[] = {
      {"V_MPEG4/ISO/AVC", Hex("01 64 00 33 FF E0 00"), {Codec::kH264, Framing::kLengthPrefixed, 4}},
      {"V_MPEG4/ISO/AVC", Hex("01 64 00 33 FE E0 00"), {Codec::kH264, Framing::kLengthPrefixed, 0}},
      {"V_MPEGH/ISO/HEVC",
       Cat({Hex("01"), Filler(20, 0), Hex("0C 00")}),
       {Codec::kHevc, Framing::kLengthPrefixed, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    const Bytes file =
        File({MkvMaster(kMkvTracks, {MkvTrackEntry({1, c.codec, c.codecPrivate, {}})}),
              MkvMaster(kMkvCluster,
                        {MkvUnsigned(kMkvTimestamp, 0), MkvSimpleBlock(1, {Filler(12, 0)})})});
    const Demuxed out = Demultiplex(file, 4096);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.video.empty(), !HasScanner(c.coding.codec));
    EXPECT_EQ(out.summary.streams.at(1).coding, c.coding);
  }
}

// A video track's DefaultDuration is its frame rate; a track without one states none.
TEST(MatroskaDemuxTest, ReadsAVideoTracksFrameRateFromItsDefaultDuration) {
  for (const std::uint64_t duration : {std::uint64_t{41708333}, std::uint64_t{0}}) {
    SCOPED_TRACE(duration);
    const Bytes file = File(
        {MkvMaster(
             kMkvTracks,
             {MkvTrackEntry({1, "V_MPEG4/ISO/AVC", Hex("01 64 00 33 FF E0 00"), {}, duration})}),
         MkvMaster(kMkvCluster,
                   {MkvUnsigned(kMkvTimestamp, 0), MkvSimpleBlock(1, {Filler(12, 0)})})});
    const Demuxed out = Demultiplex(file, 4096);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.summary.streams.at(1).rates.frameRate,
              duration != 0 ? std::optional<FrameRate>(FrameRate{24000, 1001}) : std::nullopt);
  }
}

TEST(MatroskaDemuxTest, HandsOnTheVideoFramesWhateverThePieces) {
  for (const FileCase& c : FileCases()) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed d = Demultiplex(c.file, piece);
      EXPECT_EQ(d.failure, "");
      EXPECT_TRUE(d.pointsIntoFile);
      ASSERT_EQ(d.video.size(), 1u);
      EXPECT_EQ(d.video.at(1), c.video);
      EXPECT_EQ(d.groups.size(), c.groups);
      ASSERT_EQ(d.copies.size(), 1u);
      EXPECT_EQ(ProfileAndLevelByte(d.copies[0].indication), 0x85);
      EXPECT_EQ(d.copies[0].kind, CopyKind::kMatroskaCodecPrivate);
      EXPECT_EQ(c.file[d.copies[0].offset - 1], 0xB5);
    }
  }
}

// A patch changes the extension's bytes, the CodecPrivate's and the CRC-32 elements over them,
// and nothing else; a CRC-32 that checked still checks, a wrong one stays wrong.
TEST(MatroskaDemuxTest, PatchKeepsEachCrc32AsRightAsItWas) {
  const struct {
    std::size_t piece;
    unsigned workers;
  } passes[] = {{1, 1}, {17, 1}, {4096, 1}, {64, 2}, {4096, 3}};
  for (const FileCase& c : FileCases()) {
    const std::vector<bool> before = MkvCrcChecks(c.file);
    for (const bool inPlace : {false, true}) {
      for (const auto& p : passes) {
        SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy") + ", pieces of " +
                     std::to_string(p.piece) + ", " + std::to_string(p.workers) + " workers");
        MemoryPass pass;
        pass.inPlace = inPlace;
        pass.pieceBytes = p.piece;
        pass.workers = p.workers;
        pass.profileCode = kProfileMain;
        pass.levelCode = kLevelHigh;
        const ContainerPassRun run =
            RunContainerPassInMemory(c.file, ContainerFormat::kMatroska, pass);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.extensions, 1u);
        EXPECT_EQ(run.containerCopies, 1u);
        ASSERT_EQ(run.output.size(), c.file.size());
        EXPECT_EQ(MkvCrcChecks(run.output), before);
        const Demuxed after = Demultiplex(run.output, 4096);
        ASSERT_EQ(after.copies.size(), 1u);
        EXPECT_EQ(ProfileAndLevelByte(after.copies[0].indication), 0x44);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < c.file.size(); ++i) {
          differ += run.output[i] != c.file[i] ? 1 : 0;
        }
        // Two bytes of the extension, two of the CodecPrivate, up to 4 of each CRC-32 element.
        EXPECT_GE(differ, 4u);
        EXPECT_LE(differ, 4u + 4 * before.size());
        EXPECT_EQ(Demultiplex(run.output, 4096).video.at(1).size(), c.video.size());
      }
    }
  }
}

TEST(MatroskaDemuxTest, Refusals) {
  const auto [first, second] = SplitVideo();
  const Bytes cluster = MkvMaster(kMkvCluster, {MkvSimpleBlock(1, {first})});
  const Bytes whole = File({Tracks(MkvCrc::kNone), cluster});
  Bytes blockPastCluster = MkvMaster(kMkvCluster, {MkvSimpleBlock(1, {first})});
  blockPastCluster[6] += 1;  // the block's size, one more than its cluster holds
  Bytes xiphTooLong = MkvSimpleBlock(1, {first, second}, MkvLacing::kXiph);
  xiphTooLong[7] = 200;  // the first frame larger than the block
  const Bytes fixedUneven =
      MkvElement(0xA3, Cat({Hex("81 00 00 84 01"), Filler(7, 0x11)}));  // 7 bytes in 2 frames
  const struct {
    const char* name;
    Bytes file;
    const char* why;
  } cases[] = {
      {"element past its parent", File({Tracks(MkvCrc::kNone), blockPastCluster}),
       "runs past the end of its parent"},
      {"lace sizes past the block",
       File({Tracks(MkvCrc::kNone), MkvMaster(kMkvCluster, {xiphTooLong})}),
       "a lace that does not add up"},
      {"fixed lace of uneven frames",
       File({Tracks(MkvCrc::kNone), MkvMaster(kMkvCluster, {fixedUneven})}),
       "a lace that does not add up"},
      {"zlib",
       File({MkvMaster(kMkvTracks, {MkvTrackEntry({1, "V_MPEG2", {}, MkvCompression(0, {})})}),
             cluster}),
       "compressed (ContentCompAlgo 0)"},
      {"encrypted",
       File({MkvMaster(kMkvTracks,
                       {MkvTrackEntry(
                           {1,
                            "V_MPEG2",
                            {},
                            MkvMaster(0x6D80, {MkvMaster(0x6240, {MkvMaster(0x5035, {})})})})}),
             cluster}),
       "encrypted"},
      {"a block before the tracks", File({cluster, Tracks(MkvCrc::kNone)}),
       "comes before the Tracks element"},
      // From a pipe, the block's bytes have gone to the patch before the cut is known.
      {"cut short inside a video block, read from a pipe", Bytes(whole.begin(), whole.end() - 3),
       "the file ends"},
      {"a track number defined twice",
       File({MkvMaster(kMkvTracks, {MkvTrackEntry({1, "V_MPEG2", {}, {}}),
                                    MkvTrackEntry({1, "A_PCM/INT/LIT", {}, {}})}),
             cluster}),
       "track number 1 is defined twice"},
      {"a track number defined twice, sound first",
       File({MkvMaster(kMkvTracks, {MkvTrackEntry({1, "A_PCM/INT/LIT", {}, {}}),
                                    MkvTrackEntry({1, "V_MPEG2", {}, {}})}),
             cluster}),
       "track number 1 is defined twice"},
      // As where an EBML Void was written over with a Tracks element of its own.
      {"a second Tracks element",
       File({Tracks(MkvCrc::kNone),
             MkvMaster(kMkvTracks, {MkvTrackEntry({1, "A_PCM/INT/LIT", {}, {}})}), cluster}),
       "a second Tracks element"},
      {"a second Tracks element after the clusters",
       File({Tracks(MkvCrc::kNone), cluster,
             MkvMaster(kMkvTracks, {MkvTrackEntry({3, "V_MPEG2", {}, {}})})}),
       "a second Tracks element"},
      {"unknown size of a block",
       Cat({MkvHeader(),
            MkvUnknownSize(kMkvSegment,
                           Cat({Tracks(MkvCrc::kNone),
                                MkvUnknownSize(kMkvCluster, MkvUnknownSize(0xA3, first))}))}),
       "unknown size"},
      {"no EBML header", MkvMaster(kMkvSegment, {Tracks(MkvCrc::kNone)}), "no EBML header"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_NE(Demultiplex(c.file, piece).failure.find(c.why), std::string::npos)
          << Demultiplex(c.file, piece).failure;
    }
  }
}

// A file cut short, as an interrupted recording leaves it: the blocks that lie whole are patched
// (the CodecPrivate's copy too), the block the cut runs through is not, nor are the blocks under
// a CRC-32 element whose covered bytes the cut took; the demultiplexer hands on the same blocks to
// a survey whatever the pieces.
TEST(MatroskaDemuxTest, ACutFileIsPatchedWhereItsBlocksLieWhole) {
  const Bytes video1 = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  const Bytes video2 = Cat({SequenceStart(0x85), Filler(40, 0x43)});
  const Bytes block1 = MkvSimpleBlock(1, {video1});
  const Bytes block2 = MkvSimpleBlock(1, {video2});
  const Bytes group2 = MkvBlockGroup(1, {video2});
  const Bytes sound = MkvSimpleBlock(2, {kLookAlike});
  const auto find = [](const Bytes& file, const Bytes& part) -> std::size_t {
    if (part.empty()) {
      return file.size();
    }
    return static_cast<std::size_t>(
        std::search(file.begin(), file.end(), part.begin(), part.end()) - file.begin());
  };
  const Bytes tracks = Tracks(MkvCrc::kRight);
  const struct {
    const char* name;
    Bytes whole;
    Bytes cutIn;           // the part the cut lies in
    std::size_t cutAfter;  // bytes of it left
    Bytes untouchedFrom;   // the part from which on nothing changes (or none)
    std::uint64_t extensions;
    std::uint64_t videoCut;
    std::uint64_t underLostCheck;
  } cases[] = {
      // The extension of the cut block lies whole in the file: still left alone.
      {"inside the last video block",
       File({tracks, MkvMaster(kMkvCluster, {block1}, MkvCrc::kRight),
             MkvMaster(kMkvCluster, {block2, sound})}),
       block2, block2.size() - 5, block2, 1, 1, 0},
      {"inside the sound after whole video, under a CRC-32 element",
       File({tracks, MkvMaster(kMkvCluster, {block1}),
             MkvMaster(kMkvCluster, {block2, sound}, MkvCrc::kRight)}),
       sound, 10, block2, 1, 0, 1},
      {"inside the id of the element after whole video",
       File({tracks, MkvMaster(kMkvCluster, {block1, block2, MkvElement(0x5854, Bytes(4, 0))})}),
       Hex("58 54"),
       1,
       {},
       2,
       0,
       0},
      {"inside a block of a live recording",
       Cat({MkvHeader("webm"),
            MkvUnknownSize(kMkvSegment,
                           Cat({tracks, MkvUnknownSize(kMkvCluster, Cat({block1, sound})),
                                MkvUnknownSize(kMkvCluster, block2)}))}),
       block2, 30, block2, 1, 1, 0},
      {"inside a block group", File({tracks, MkvMaster(kMkvCluster, {block1, group2})}), group2, 40,
       group2, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const std::size_t cutAt = find(c.whole, c.cutIn) + c.cutAfter;
    ASSERT_LT(cutAt, c.whole.size()) << c.name;
    const Bytes file(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(cutAt));
    const std::size_t untouched = std::min(find(c.whole, c.untouchedFrom), cutAt);
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed d = Demultiplex(file, piece, std::nullopt, true);
      EXPECT_EQ(d.failure, "");
      // A block left alone is a gap in its stream ('|').
      EXPECT_EQ(d.video.at(1),
                c.extensions == 2 ? Cat({video1, video2}) : Cat({video1, Bytes{'|'}}));
    }
    for (const bool inPlace : {false, true}) {
      for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy") + ", " +
                     std::to_string(workers) + " workers");
        MemoryPass pass;
        pass.inPlace = inPlace;
        pass.workers = workers;
        pass.pieceBytes = 64;
        pass.levelCode = kLevelHigh;
        const ContainerPassRun run =
            RunContainerPassInMemory(file, ContainerFormat::kMatroska, pass);
        EXPECT_EQ(run.end, PassEnd::kEndOfInput);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.extensions, c.extensions);
        EXPECT_EQ(run.containerCopies, 1u);
        ASSERT_EQ(run.output.size(), file.size());
        EXPECT_NE(run.output, file);
        EXPECT_TRUE(std::equal(run.output.begin() + static_cast<std::ptrdiff_t>(untouched),
                               run.output.end(),
                               file.begin() + static_cast<std::ptrdiff_t>(untouched)));
        ASSERT_TRUE(run.summary.cutShort.has_value());
        EXPECT_EQ(run.summary.cutShort->at, file.size());
        EXPECT_EQ(run.summary.cutShort->missingBytes, c.whole.size() - file.size());
        EXPECT_EQ(run.summary.cutShort->videoCut.count, c.videoCut);
        EXPECT_EQ(run.summary.cutShort->videoUnderLostCheck.count, c.underLostCheck);
      }
    }
  }
}

// Header stripping that took an extension's own bytes from every frame: a patch would change
// them for all frames at once, so it refuses and writes nothing.
TEST(MatroskaDemuxTest, ExtensionInTheStrippedBytesRefusesAPatch) {
  const Bytes whole = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  const Bytes extension = Hex("00 00 01 B5");
  const auto at = static_cast<std::size_t>(
      std::search(whole.begin(), whole.end(), extension.begin(), extension.end()) - whole.begin());
  // Every frame starts with the sequence header and the extension's first bytes.
  const Bytes stripped(whole.begin(), whole.begin() + at + 6);
  const Bytes rest(whole.begin() + at + 6, whole.end());
  const Bytes file =
      File({Tracks(MkvCrc::kNone, stripped), MkvMaster(kMkvCluster, {MkvSimpleBlock(1, {rest})})});
  MemoryPass pass;
  pass.profileCode = kProfileMain;
  pass.levelCode = kLevelHigh;
  const ContainerPassRun run = RunContainerPassInMemory(file, ContainerFormat::kMatroska, pass);
  EXPECT_EQ(run.end, PassEnd::kRefused);
}

}  // namespace
}  // namespace stavrin::testing

namespace stavrin::testing {
namespace {

// A copy written in order holds back an element from its CRC-32 element to its end: one longer
// than PatchWork::kMostHeldBytes is refused there, and patched in place (nothing held).
TEST(MatroskaDemuxTest, ACopyInOrderHoldsBackNoMoreThan64MiB) {
  const Bytes file = File(
      {Tracks(MkvCrc::kNone), MkvMaster(kMkvCluster,
                                        {MkvSimpleBlock(1, {SequenceStart(0x85)}),
                                         MkvElement(kMkvVoid, Bytes(std::size_t{65} << 20, 0))},
                                        MkvCrc::kRight)});
  MemoryPass pass;
  pass.pieceBytes = std::size_t{1} << 20;
  pass.levelCode = kLevelHigh;
  EXPECT_EQ(RunContainerPassInMemory(file, ContainerFormat::kMatroska, pass).end,
            PassEnd::kRefused);
  pass.inPlace = true;
  const ContainerPassRun run = RunContainerPassInMemory(file, ContainerFormat::kMatroska, pass);
  EXPECT_EQ(run.end, PassEnd::kEndOfInput);
  EXPECT_EQ(run.extensions, 1u);
  EXPECT_EQ(MkvCrcChecks(run.output), std::vector<bool>{true});
}

}  // namespace
}  // namespace stavrin::testing

namespace stavrin::testing {
namespace {

// Asks for a stop once the job has consumed `after` bytes.
class StopAfter final : public JobHost {
 public:
  StopAfter(PatchSettings& settings, std::uint64_t after) : settings_(settings), after_(after) {}
  void Progress(std::uint64_t bytesConsumed, std::int64_t /*sourceSize*/) override {
    if (bytesConsumed >= after_) {
      settings_.stopRequested = true;
    }
  }

 private:
  PatchSettings& settings_;
  std::uint64_t after_;
};

// Written in place as it goes (the dialog's way), a stop never falls between a block's edit and
// the CRC-32 element of its Cluster, written when the Cluster ends.
TEST(MatroskaDemuxTest, AStopInPlaceLeavesEveryCrc32Right) {
  const Bytes video = Cat({SequenceStart(0x85), Filler(200, 0x42)});
  const Bytes cluster = MkvMaster(
      kMkvCluster, {MkvSimpleBlock(1, {video}), MkvSimpleBlock(2, {kLookAlike})}, MkvCrc::kRight);
  const Bytes file = File({Tracks(MkvCrc::kRight), cluster, cluster, cluster, cluster});
  ASSERT_EQ(MkvCrcChecks(file), std::vector<bool>(5, true));
  TempDir dir;
  for (std::uint64_t after = 1; after < file.size(); after += 37) {
    SCOPED_TRACE("stop asked for at byte " + std::to_string(after));
    WriteFile(dir.path() / "in.mkv", file);
    PatchSettings settings;
    settings.sourcePath = PathText(dir.path() / "in.mkv");
    settings.inPlace = true;
    settings.levelCode = kLevelHigh;
    StopAfter host(settings, after);
    JobEnvironment environment;
    environment.pieceBytes = 16;
    environment.workers = 1;
    environment.containers = ContainerHandling::kAuto;
    const JobOutcome outcome = RunPatchJob(settings, host, environment);
    EXPECT_EQ(outcome.end, JobEnd::kStopped);
    EXPECT_EQ(MkvCrcChecks(ReadFile(dir.path() / "in.mkv")), std::vector<bool>(5, true));
  }
}

}  // namespace
}  // namespace stavrin::testing
