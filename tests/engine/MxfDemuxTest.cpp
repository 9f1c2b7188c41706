// The MXF demultiplexer on small files built item by item: which bytes make each video stream,
// which copies of the indication it finds and how it rewrites them, what it refuses; fed in
// pieces of every size, whole and cut anywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ContainerBuilder.h"
#include "DemuxRecorder.h"
#include "MemoryPasses.h"
#include "MxfBuilder.h"
#include "StreamBuilder.h"
#include "container/Demux.h"
#include "container/MakeDemux.h"
#include "container/MxfMetadata.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin::testing {
namespace {

struct Copy {
  StreamKey stream;
  CopyKind kind;
  std::string place;
  std::uint64_t offset;
  std::uint8_t indication;
  bool operator==(const Copy&) const = default;
};

// What each test compares of a copy.
std::vector<Copy> CopiesOf(const Demuxed& d) {
  std::vector<Copy> copies;
  for (const IndicationCopy& c : d.copies) {
    copies.push_back({c.stream, c.kind, c.place, c.offset, ProfileAndLevelByte(c.indication)});
  }
  return copies;
}

// The MXF demultiplexer reads nothing out of order: fed as from a pipe. It has no check that
// could be wrong before a patch, so every group is intact.
Demuxed Demultiplex(Bytes file, std::size_t piece, std::optional<StreamKey> only = std::nullopt,
                    std::optional<std::uint8_t> rewriteTo = std::nullopt) {
  Demuxed d = stavrin::testing::Demultiplex(ContainerFormat::kMxf, std::move(file), piece,
                                            {only, false, rewriteTo});
  EXPECT_EQ(d.groupsNotIntact, 0u);
  return d;
}

constexpr std::size_t kPieces[] = {1, 2, 3, 16, 17, 25, 4096};

// Video whose one sequence extension is cut between its two bytes by the end of `first`.
std::pair<Bytes, Bytes> SplitVideo() {
  const Bytes video = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  const Bytes extension = Hex("00 00 01 B5");
  const auto cut = std::search(video.begin(), video.end(), extension.begin(), extension.end()) -
                   video.begin() + 5;
  return {Bytes(video.begin(), video.begin() + cut), Bytes(video.begin() + cut, video.end())};
}

// PCM whose samples look like a sequence extension.
const Bytes kLookAlikeAudio = Cat({Hex("00 00 01 B5 14 8A 00 00 01 B5 1F 00"), Filler(20, 0)});

struct FileCase {
  const char* name;
  Bytes file;
  std::map<StreamKey, Bytes> video;
  std::vector<Copy> copies;  // offsets from the builder
};

std::vector<FileCase> FileCases() {
  const auto [first, second] = SplitVideo();
  const Bytes whole = Cat({first, second});
  std::vector<FileCase> cases;
  {
    // As an XDCAM writer makes it, with the header metadata repeated in a body partition and
    // the footer, and the extension split across two picture elements with sound between.
    const MxfPicture xdcam[] = {MxfPicture{}};
    MxfBuilder b;
    b.Partition(0x02, 0, xdcam)
        .Partition(0x03, 1, xdcam)
        .Element(MxfElementKey(0x15010500), first)
        .Element(MxfElementKey(kMxfSoundTrack), kLookAlikeAudio)
        .Fill(30)
        .Element(MxfElementKey(0x15010500), second)
        .Partition(0x04, 0, xdcam);
    const Bytes file = b.Finish();
    std::vector<Copy> copies;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string partition = i == 0   ? "header partition"
                                    : i == 1 ? "body partition"
                                             : "footer partition";
      copies.push_back({0x100, CopyKind::kMxfCodingUl, "picture essence coding UL, " + partition,
                        b.codingUlAt[i], 0x82});
      copies.push_back({0x100, CopyKind::kMxfProfileAndLevel,
                        "MPEG-2 video descriptor, " + partition, b.profileAndLevelAt[i], 0x82});
    }
    cases.push_back({"header metadata in every partition, an extension across elements",
                     file,
                     {{0x100, whole}},
                     copies});
  }
  {
    // Clip-wrapped, after a run-in, every length in 8 bytes; no package names the descriptor
    // (the file's only picture track is its).
    MxfPicture clip;
    clip.trackNumber = 0x15010600;
    clip.profileAndLevel = 0x44;
    clip.codingUl = {{0x03, 0x02}};
    clip.named = false;
    const MxfPicture pictures[] = {clip};
    MxfBuilder b(8);
    b.RunIn(1000).Partition(0x02, 1, pictures).Element(MxfElementKey(0x15010600), whole);
    const Bytes file = b.Finish();
    cases.push_back(
        {"clip-wrapped after a run-in, 8-byte lengths",
         file,
         {{0x100, whole}},
         {{0x100, CopyKind::kMxfCodingUl, "picture essence coding UL, header partition",
           b.codingUlAt[0], 0x44},
          {0x100, CopyKind::kMxfProfileAndLevel, "MPEG-2 video descriptor, header partition",
           b.profileAndLevelAt[0], 0x44}}});
  }
  {
    // D-10: a CDCI descriptor with its own label and no ProfileAndLevel item; short lengths
    // where they fit; the descriptor names no track (the package's only picture track is it).
    MxfPicture d10;
    d10.descriptor = 0x28;
    d10.profileAndLevel.reset();
    d10.codingUl = {{0x02, 0x01}};
    d10.trackNumber = 0x05010100;
    d10.linked = false;
    const MxfPicture pictures[] = {d10};
    MxfBuilder b(1);
    b.Partition(0x02, 1, pictures)
        .Element(MxfElementKey(0x05010100), first)
        .Element(MxfElementKey(0x06011000), kLookAlikeAudio)
        .Element(MxfElementKey(0x05010100), second);
    const Bytes file = b.Finish();
    cases.push_back({"D-10, short lengths",
                     file,
                     {{0x100, whole}},
                     {{0x100, CopyKind::kMxfCodingUl, "picture essence coding UL, header partition",
                       b.codingUlAt[0], 0x85}}});
  }
  {
    // Two essence containers, each with an MPEG-2 track: two streams. Other picture elements
    // (uncompressed, element type 02) are not video to read.
    MxfPicture one, two;
    two.bodySid = 2;
    two.trackNumber = 0x15010501;
    two.profileAndLevel = 0x48;
    two.codingUl = {{0x01, 0x11}};
    const MxfPicture pictures[] = {one, two};
    MxfBuilder b;
    b.Partition(0x02, 0, pictures)
        .Partition(0x03, 1, {})
        .Element(MxfElementKey(0x15010500), first)
        .Element(MxfElementKey(0x15010200), whole)
        .Partition(0x03, 2, {})
        .Element(MxfElementKey(0x15010501), whole)
        .Partition(0x03, 1, {})
        .Element(MxfElementKey(0x15010500), second);
    const Bytes file = b.Finish();
    cases.push_back(
        {"two essence containers",
         file,
         {{0x100, whole}, {0x201, whole}},
         {{0x100, CopyKind::kMxfCodingUl, "picture essence coding UL, header partition",
           b.codingUlAt[0], 0x82},
          {0x100, CopyKind::kMxfProfileAndLevel, "MPEG-2 video descriptor, header partition",
           b.profileAndLevelAt[0], 0x82},
          {0x201, CopyKind::kMxfCodingUl, "picture essence coding UL, header partition",
           b.codingUlAt[1], 0x48},
          {0x201, CopyKind::kMxfProfileAndLevel, "MPEG-2 video descriptor, header partition",
           b.profileAndLevelAt[1], 0x48}}});
  }
  {
    // MPEG-4 visual shares the MPEG picture elements; its label says so, and its descriptor's
    // ProfileAndLevel is its own: neither video to read nor copies.
    MxfPicture mpeg4;
    mpeg4.profileAndLevel = 0xF5;
    mpeg4.codingUl = {{0x20, 0x02}};
    const MxfPicture pictures[] = {mpeg4};
    MxfBuilder b;
    b.Partition(0x02, 1, pictures).Element(MxfElementKey(0x15010500), whole);
    cases.push_back({"MPEG-4 visual", b.Finish(), {}, {}});
  }
  {
    // H.264 in the AVC NAL unit stream mapping: not the byte stream the scanner reads, nor its
    // sub-descriptor's copies to rewrite.
    MxfPicture nalUnits;
    nalUnits.profileAndLevel.reset();
    nalUnits.codingUl = {{0x31, 0x10}};
    nalUnits.avc = MxfAvcSubDescriptor{};
    nalUnits.essenceMapping = 0x0F;
    const MxfPicture pictures[] = {nalUnits};
    MxfBuilder b;
    b.Partition(0x02, 1, pictures).Element(MxfElementKey(0x15010500), whole);
    cases.push_back({"H.264 in the AVC NAL unit stream mapping", b.Finish(), {}, {}});
  }
  return cases;
}

TEST(MxfDemuxTest, VideoAndCopiesOfEachFileInPiecesOfAnySize) {
  for (const FileCase& c : FileCases()) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed d = Demultiplex(c.file, piece);
      EXPECT_EQ(d.failure, "");
      EXPECT_EQ(d.video, c.video);
      EXPECT_EQ(CopiesOf(d), c.copies);
      EXPECT_TRUE(d.pointsIntoFile);
    }
  }
}

TEST(MxfDemuxTest, OneStreamChosenHandsOnItsVideoAndItsCopiesAlone) {
  const FileCase c = FileCases()[3];
  const Demuxed d = Demultiplex(c.file, 7, StreamKey{0x201});
  EXPECT_EQ(d.video, (std::map<StreamKey, Bytes>{{0x201, c.video.at(0x201)}}));
  ASSERT_EQ(d.copies.size(), 2u);
  EXPECT_EQ(d.copies[0].stream, 0x201);
  EXPECT_EQ(d.copies[1].stream, 0x201);
}

// A patch changes the two bytes of the extension split across elements and the bytes of the
// descriptors' copies that say something else, and nothing else: not the look-alikes in the sound element. In order
// and in turns, in copy mode and in place.
TEST(MxfDemuxTest, PatchChangesOnlyTheExtensionAcrossElementsAndTheCopies) {
  const struct {
    std::size_t piece;
    unsigned workers;
  } passes[] = {{1, 1}, {17, 1}, {4096, 1}, {64, 2}, {4096, 3}};
  for (const FileCase& c : FileCases()) {
    // The copies' bytes that change, as their groups rewrite them to Main@High.
    std::size_t copies = 0;
    for (const CopyRewrite& rewrite : Demultiplex(c.file, 4096, std::nullopt, 0x44).rewrites) {
      for (const ByteEdit& byte : rewrite.bytes) {
        copies += byte.value != byte.old ? 1 : 0;
      }
    }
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
        const ContainerPassRun run = RunContainerPassInMemory(c.file, ContainerFormat::kMxf, pass);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.extensions, c.video.size());
        ASSERT_EQ(run.output.size(), c.file.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < c.file.size(); ++i) {
          differ += run.output[i] != c.file[i] ? 1 : 0;
        }
        // 0x85 -> 0x44: both bytes of an extension change.
        EXPECT_EQ(differ, 2 * c.video.size() + copies);
      }
    }
  }
}

// A copy written in order holds back the bytes from a descriptor's first byte until the header
// metadata it lies in has been read whole and its group handed on.
TEST(MxfDemuxTest, HoldsBackFromADescriptorUntilItsGroupIsHandedOn) {
  const MxfPicture pictures[] = {MxfPicture{}};
  MxfBuilder b;
  b.Partition(0x02, 1, pictures).Element(MxfElementKey(0x15010500), SequenceStart(0x85));
  Bytes file = b.Finish();
  Demuxed out;
  DemuxRecorder sink(file, out, std::nullopt);
  const std::unique_ptr<Demux> demux = MakeDemux(ContainerFormat::kMxf, std::nullopt);
  std::vector<std::uint64_t> openFrom;  // after each byte fed
  std::optional<std::size_t> handedAt;
  for (std::size_t i = 0; i < file.size(); ++i) {
    ASSERT_TRUE(demux->Feed(std::span<std::uint8_t>(file.data() + i, 1), i, sink));
    if (!handedAt && !out.groups.empty()) {
      handedAt = i;
    }
    openFrom.push_back(demux->OpenFrom());
  }
  ASSERT_TRUE(handedAt);
  ASSERT_EQ(out.copies.size(), 2u);
  EXPECT_EQ(out.groupsNotIntact, 0u);
  const std::uint64_t group = std::stoull(out.groups[0].substr(out.groups[0].rfind(' ') + 1));
  for (std::size_t i = 0; i < file.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < group || i >= *handedAt) {
      EXPECT_EQ(openFrom[i], UINT64_MAX);
    } else if (i >= b.codingUlAt[0]) {
      EXPECT_EQ(openFrom[i], group);
    }
  }
}

TEST(MxfDemuxTest, RewriteOfTheCopies) {
  const struct {
    const char* name;
    MxfPicture picture;
    std::uint8_t to;
    std::vector<ByteEdit> edits;  // offsets from the P&L byte (0) and the label's PP byte (100)
    std::size_t notes;
  } cases[] = {
      // 4:2:2@High long GOP -> Main@High: the label's PP says MP@HL, the GOP kind is kept.
      {"422P@HL to MP@HL", {}, 0x44, {{100, 0x04, 0x03}, {0, 0x82, 0x44}}, 0},
      // To and from MP@ML the GOP kinds have codes of their own.
      {"422P@HL to MP@ML", {}, 0x48, {{100, 0x04, 0x01}, {101, 0x03, 0x11}, {0, 0x82, 0x48}}, 0},
      {"MP@ML intra to 422P@ML",
       {.profileAndLevel = 0x48, .codingUl = {{0x01, 0x10}}},
       0x85,
       {{100, 0x01, 0x02}, {101, 0x10, 0x02}, {0, 0x48, 0x85}},
       0},
      // High profile has no label: the item changes, the label is left with a note.
      {"to High@High", {}, 0x14, {{0, 0x82, 0x14}}, 1},
      // D-10's labels are of 422P@ML alone.
      {"D-10 to MP@ML",
       {.descriptor = 0x28, .profileAndLevel = std::nullopt, .codingUl = {{0x02, 0x01}}},
       0x48,
       {},
       1},
      {"the same value", {}, 0x82, {}, 0},
      // A GOP byte of no known kind is not guessed at across MP@ML.
      {"unknown GOP kind to MP@ML", {.codingUl = {{0x04, 0x07}}}, 0x48, {{0, 0x82, 0x48}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MxfPicture pictures[] = {c.picture};
    MxfBuilder b;
    b.Partition(0x02, 1, pictures);
    const Demuxed d = Demultiplex(b.Finish(), 4096, std::nullopt, c.to);
    ASSERT_EQ(d.rewrites.size(), 1u);
    std::vector<ByteEdit> expected;
    for (ByteEdit e : c.edits) {
      e.offset = e.offset >= 100 ? b.codingUlAt[0] + e.offset - 100 : b.profileAndLevelAt[0];
      expected.push_back(e);
    }
    EXPECT_EQ(d.rewrites[0].bytes, expected);
    EXPECT_EQ(d.rewrites[0].notes.size(), c.notes);
  }
}

// An H.264 track (its label names H.264): its SPSs are relabelled, and so is the AVC
// sub-descriptor its descriptor names, in the header and the footer partition, whatever dynamic
// tags the primer gives its items and wherever it lies; level 1b moves AVCProfileConstraint's
// flag where the profile writes 1b so, and a sub-descriptor without that item is left alone
// rather than made to say 1.1. The MPEG video descriptor's ProfileAndLevel item is MPEG-2's.
TEST(MxfDemuxTest, H264AndItsAvcSubDescriptorsAreRelabelledTogether) {
  struct Bytes3 {
    std::uint8_t constraints, level;
  };
  const MxfPicture cdci{.descriptor = 0x28,
                        .profileAndLevel = std::nullopt,
                        .codingUl = {{0x31, 0x10}},
                        .avc = MxfAvcSubDescriptor{}};
  const auto with = [&cdci](MxfAvcSubDescriptor avc) {
    MxfPicture picture = cdci;
    picture.avc = avc;
    return picture;
  };
  const struct {
    const char* name;
    MxfPicture picture;
    std::uint8_t profile, constraints, level;  // the SPS's
    std::uint8_t to;                           // level_idc relabelled to, 1b as 9
    Bytes3 sps, copy;                          // after
  } cases[] = {
      {"High 5.1 to 4.1, tags as FFmpeg's", cdci, 100, 0x00, 51, 41, {0x00, 41}, {0x00, 41}},
      {"other tags, the sub-descriptor first",
       with({.firstTag = 0xFF10, .first = true}),
       100,
       0x00,
       51,
       41,
       {0x00, 41},
       {0x00, 41}},
      {"High to 1b", cdci, 100, 0x00, 51, 9, {0x00, 9}, {0x00, 9}},
      {"Main 1.1 to 1b",
       with({.profile = 77, .constraints = 0x40, .level = 11}),
       77,
       0x40,
       11,
       9,
       {0x50, 11},
       {0x50, 11}},
      {"Main 1b to 1.1",
       with({.profile = 77, .constraints = 0x50, .level = 11}),
       77,
       0x50,
       11,
       11,
       {0x40, 11},
       {0x40, 11}},
      {"Main without AVCProfileConstraint to 4.1",
       with({.profile = 77, .constraints = std::nullopt, .level = 51}),
       77,
       0x40,
       51,
       41,
       {0x40, 41},
       {0x00, 41}},
      {"Main without AVCProfileConstraint to 1b: the copy is left",
       with({.profile = 77, .constraints = std::nullopt, .level = 51}),
       77,
       0x40,
       51,
       9,
       {0x50, 11},
       {0x00, 51}},
      {"AVC-Intra in an MPEG video descriptor with a ProfileAndLevel item",
       {.descriptor = 0x51,
        .profileAndLevel = 0x82,
        .codingUl = {{0x32, 0x20}},
        .avc = MxfAvcSubDescriptor{.profile = 110, .level = 51}},
       110,
       0x00,
       51,
       41,
       {0x00, 41},
       {0x00, 41}},
  };
  for (const auto& c : cases) {
    const MxfPicture pictures[] = {c.picture};
    const Bytes sps = Cat({Hex("00 00 00 01 67"), Bytes{c.profile, c.constraints, c.level},
                           Hex("AC D9 40 00 00 01 65 88")});
    MxfBuilder b;
    b.Partition(0x02, 0, pictures)
        .Partition(0x03, 1)
        .Element(MxfElementKey(0x15010500), sps)
        .Element(MxfElementKey(kMxfSoundTrack), sps)
        .Partition(0x04, 0, pictures);
    const Bytes file = b.Finish();
    const std::size_t spsAt = static_cast<std::size_t>(
        std::search(file.begin(), file.end(), sps.begin(), sps.end()) - file.begin() + 5);
    Bytes expected = file;
    expected[spsAt + 1] = c.sps.constraints;
    expected[spsAt + 2] = c.sps.level;
    ASSERT_EQ(b.avcLevelAt.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      expected[b.avcLevelAt[i]] = c.copy.level;
      if (i < b.avcConstraintsAt.size()) {
        expected[b.avcConstraintsAt[i]] = c.copy.constraints;
      }
    }
    SCOPED_TRACE(c.name);
    const Demuxed d = Demultiplex(file, 17);
    EXPECT_EQ(d.failure, "");
    EXPECT_EQ(d.video, (std::map<StreamKey, Bytes>{{0x100, sps}}));
    ASSERT_EQ(d.copies.size(), 2u);
    for (const IndicationCopy& copy : d.copies) {
      EXPECT_EQ(copy.kind, CopyKind::kMxfAvcSubDescriptor);
      EXPECT_EQ(copy.stream, 0x100);
    }
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "in place" : "copy");
      MemoryPass pass;
      pass.inPlace = inPlace;
      pass.pieceBytes = 64;
      pass.h264Level = c.to;
      const ContainerPassRun run = RunContainerPassInMemory(file, ContainerFormat::kMxf, pass);
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(run.summary.streams.at(0x100).coding.codec, Codec::kH264);
      EXPECT_EQ(run.output, expected);
    }
  }
}

TEST(MxfDemuxTest, RefusesWhatItCannotFollow) {
  const MxfPicture pictures[] = {MxfPicture{}};
  const auto video = SequenceStart(0x85);
  const auto withElement = [&](const Bytes& element) {
    MxfBuilder b;
    b.Partition(0x02, 1, pictures).Raw(element);
    return b.Finish();
  };
  const MxfUl picture = MxfElementKey(0x15010500);
  const Bytes pictureKey(picture.begin(), picture.end());
  const Bytes good = withElement(MxfBuilder().Klv(picture, video));
  Bytes shortPack = MxfBuilder().Klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01,
                                      0x02, 0x01, 0x01, 0x02, 0x04, 0x00},
                                     Filler(40, 0));
  // A footer said to lie inside the essence element that follows.
  Bytes pastFooter;
  {
    MxfBuilder b;
    b.Partition(0x02, 1, pictures).Element(picture, video).Partition(0x04, 0);
    pastFooter = b.Finish();
    // The element's length grows by one: it runs into the footer partition pack.
    const auto at =
        std::search(pastFooter.begin(), pastFooter.end(), picture.begin(), picture.end());
    ++at[19];
  }
  const Bytes unknownLength = withElement(Cat({pictureKey, Hex("80"), video}));
  const Bytes longBer = withElement(Cat({pictureKey, Hex("89 00 00 00 00 00 00 00 00 05"), video}));
  const Bytes encrypted =
      withElement(MxfBuilder().Klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x07, 0x0D, 0x01,
                                    0x03, 0x01, 0x02, 0x7E, 0x01, 0x00},
                                   video));
  // A descriptor whose length says 4 MiB, past the end of the header metadata of its partition.
  Bytes hugeSet = good;
  {
    const std::uint8_t key[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x51, 0x00};
    const auto at = std::search(hugeSet.begin(), hugeSet.end(), std::begin(key), std::end(key));
    at[17] = 0x40;
  }
  // ... and a header byte count that takes it in: more than a set may be.
  Bytes hugeMetadata = hugeSet;
  hugeMetadata[20 + 32 + 2] = 0x01;
  // A header byte count no file could hold: its header metadata never ends.
  Bytes endlessMetadata = good;
  std::fill_n(endlessMetadata.begin() + 20 + 32, 8, 0xFF);
  // Cut inside the picture descriptor: header metadata cut short is not trusted.
  Bytes cutMetadata = good;
  {
    const std::uint8_t key[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x51, 0x00};
    cutMetadata.resize(static_cast<std::size_t>(
        std::search(good.begin(), good.end(), std::begin(key), std::end(key)) - good.begin() + 30));
  }
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"a partition pack too short", shortPack, "a partition pack of 40 bytes, fewer than 88"},
      {"header metadata cut short", cutMetadata, "bytes before the end of the KLV item at"},
      {"an item past the footer", pastFooter, "runs past the footer partition"},
      {"an item past the header metadata", hugeSet,
       "runs past the header metadata of its header partition"},
      {"a set longer than any", hugeMetadata,
       "a header metadata set of 4194365 bytes at offset 472, more than stavrin reads"},
      {"a header byte count beyond any file", endlessMetadata,
       "the file ends inside the header metadata of its last partition"},
      {"an element of unknown length", unknownLength, "a KLV item of unknown length (BER 0x80)"},
      {"a length of 9 bytes", longBer, "whose BER length takes more than 8 bytes"},
      {"encrypted essence", encrypted, "encrypted essence"},
      {"a run-in of 64 KiB", Cat({Filler(kMxfRunInBytes), good}),
       "no partition pack in its first 64 KiB"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed d = Demultiplex(c.file, piece);
      EXPECT_NE(d.failure.find(c.reason), std::string::npos) << d.failure;
    }
  }
  EXPECT_EQ(Demultiplex(good, 1).failure, "");
}

// A recording that stopped mid-item: the items before the cut are read, and what the file holds
// of the item cut goes on its stream; the summary says which item the cut reached and how much
// of it is missing. Only header metadata cut short refuses the file (above).
TEST(MxfDemuxTest, AFileCutShortKeepsWhatItHolds) {
  const MxfPicture pictures[] = {MxfPicture{}};
  const MxfUl picture = MxfElementKey(0x15010500);
  const Bytes video = Cat({SequenceStart(0x85), Filler(40, 0x42)});
  MxfBuilder b;
  b.Partition(0x02, 1, pictures)
      .Element(picture, video)
      .Element(MxfElementKey(kMxfSoundTrack), kLookAlikeAudio)
      .Element(picture, video);
  const Bytes whole = b.Finish();
  const std::size_t lastPicture = whole.size() - 20 - video.size();  // 4-byte BER lengths
  const std::size_t sound = lastPicture - 20 - kLookAlikeAudio.size();
  const struct {
    const char* name;
    std::size_t size;
    std::uint64_t item, missing;
    bool video;
    std::uint64_t extensions;  // patched: those whose two bytes the file holds
  } cases[] = {
      {"in the last picture element, past its extension", whole.size() - 3, lastPicture, 3, true,
       2},
      {"in the last picture element, in its sequence header", lastPicture + 25, lastPicture,
       video.size() - 5, true, 1},
      {"in the key of the last picture element", lastPicture + 5, lastPicture, 0, false, 1},
      {"in the sound", sound + 22, sound, kLookAlikeAudio.size() - 2, false, 1},
  };
  for (const auto& c : cases) {
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{17}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Demuxed d = Demultiplex(file, piece);
      EXPECT_EQ(d.failure, "");
      EXPECT_EQ(d.summary.cutItem, std::optional<std::uint64_t>(c.item));
      EXPECT_EQ(d.summary.cutItemMissing, c.missing);
      EXPECT_EQ(d.summary.cutVideo, c.video);
      const std::size_t held = c.video ? video.size() - c.missing : 0;
      EXPECT_EQ(
          d.video.at(0x100),
          Cat({video, Bytes(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(held))}));
    }
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy"));
      MemoryPass pass;
      pass.inPlace = inPlace;
      pass.pieceBytes = 64;
      pass.levelCode = kLevelHigh;
      const ContainerPassRun run = RunContainerPassInMemory(file, ContainerFormat::kMxf, pass);
      EXPECT_EQ(run.end, PassEnd::kEndOfInput);
      EXPECT_EQ(run.extensions, c.extensions);
      EXPECT_EQ(run.containerCopies, 2u);  // the descriptor's and the label's, rewritten
      ASSERT_EQ(run.output.size(), file.size());
      // The sound's look-alikes, and everything else past the header metadata, but the
      // extensions' bytes.
      std::size_t differ = 0;
      for (std::size_t i = 0; i < file.size(); ++i) {
        differ += run.output[i] != file[i] ? 1 : 0;
      }
      EXPECT_EQ(differ, 2 * c.extensions + 2);
    }
  }
}

}  // namespace
}  // namespace stavrin::testing
