// Hand-built containers for what muxers rarely make, patched in copy mode and in place with
// pieces of every awkward size: only the two bytes of each real sequence extension may change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ContainerBuilder.h"
#include "EngineDrivers.h"
#include "MemoryPasses.h"
#include "PatchVerification.h"
#include "TempFiles.h"
#include "container/Demux.h"
#include "container/MakeDemux.h"
#include "container/TransportStreamDemux.h"
#include "format/h264/ConfigRecord.h"
#include "format/hevc/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"
#include "format/mpeg2/ProfileLevel.h"
#include "io/BlockSource.h"
#include "pass/PatchWork.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace stavrin::testing {
namespace {

constexpr std::uint8_t k422Main = 0x85;

Bytes Filler(std::size_t n) {
  return Bytes(n, 0x55);
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}
Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

ContainerPassRun Patch(const Bytes& file, ContainerFormat format, std::size_t pieceBytes,
                       bool inPlace) {
  MemoryPass pass;
  pass.inPlace = inPlace;
  pass.pieceBytes = pieceBytes;
  pass.profileCode = kProfileMain;
  pass.levelCode = kLevelHigh;
  return RunContainerPassInMemory(file, format, pass);
}

struct Case {
  std::string name;
  ContainerFormat format;
  Bytes file;
  std::size_t extensions;  // whose two bytes must change, and nothing else
  std::uint64_t scrambled = 0;
  std::uint64_t breaks = 0;
  bool refused = false;
  std::size_t unchanged = 0;  // extensions found that already declare the code
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const Bytes es = Join({SequenceStart(k422Main), Filler(40)});
  const Bytes lookAlike = SequenceStart(k422Main);
  {
    // Program stream: the extension split after its first byte, a pack header, an audio and a
    // private packet that look like video between the two halves.
    Bytes ps;
    AppendPack(ps);
    AppendPes(ps, 0xE0, Slice(es, 0, 17));
    AppendPack(ps);
    AppendPes(ps, 0xC0, lookAlike);
    AppendPes(ps, 0xBD, lookAlike);
    AppendPes(ps, 0xBF, lookAlike);
    AppendPes(ps, 0xE0, Slice(es, 17, es.size()));
    cases.push_back({"ps_split_across_packets", ContainerFormat::kProgramStream, ps, 1});
  }
  {
    // Two video streams, each its own detector: 0xE1's first half comes between 0xE0's halves.
    Bytes ps;
    AppendPack(ps);
    AppendPes(ps, 0xE0, Slice(es, 0, 15));
    AppendPes(ps, 0xE1, Slice(es, 0, 16));
    AppendPes(ps, 0xE0, Slice(es, 15, es.size()));
    AppendPes(ps, 0xE1, Slice(es, 16, es.size()));
    cases.push_back({"ps_two_video_streams", ContainerFormat::kProgramStream, ps, 2});
  }
  {
    Bytes ps;
    AppendPack(ps);
    AppendPes(ps, 0xE0, es, {.scrambled = true});
    AppendPes(ps, 0xE0, es);
    cases.push_back({"ps_scrambled_packet", ContainerFormat::kProgramStream, ps, 1, 1});
  }
  {
    // The packet after the extension carries a CRC of it: a patch would make it wrong.
    Bytes ps;
    AppendPack(ps);
    AppendPes(ps, 0xE0, es);
    AppendPes(ps, 0xE0, Filler(10), {.crcOfPrevious = true});
    cases.push_back(
        {"ps_crc_of_patched_packet", ContainerFormat::kProgramStream, ps, 0, 0, 0, true});
  }
  {
    // A CRC over an extension that already declares the code: the patch changes nothing there.
    const Bytes done = Join({SequenceStart(0x44), Filler(40)});
    Bytes ps;
    AppendPack(ps);
    AppendPes(ps, 0xE0, Slice(done, 0, 17));
    AppendPes(ps, 0xE0, Slice(done, 17, done.size()), {.crcOfPrevious = true});
    AppendPes(ps, 0xE0, es);
    AppendPes(ps, 0xE0, Filler(10));
    cases.push_back(
        {"ps_crc_of_unchanged_extension", ContainerFormat::kProgramStream, ps, 1, 0, 0, false, 1});
  }
  const std::pair<std::uint8_t, std::uint16_t> videoAndAudio[] = {{0x02, 0x100}, {0x03, 0x101}};
  // The video PES so that its profile byte is the last of the first TS packet.
  const Bytes pes = PesPacket(0xE0, Join({Filler(184 - 9 - 17), es}));
  const Bytes audio = PesPacket(0xC0, Join({lookAlike, lookAlike}));
  {
    TsBuilder ts;
    ts.Tables(videoAndAudio);
    ts.Packets(0x100, Slice(pes, 0, 184), true);
    ts.Packets(0x101, audio, true);
    ts.Packets(0x100, Slice(pes, 184, pes.size()), false, {.stuffing = 30});
    cases.push_back({"ts_split_across_packets", ContainerFormat::kTransportStream, ts.bytes(), 1});
  }
  {
    TsBuilder ts;
    ts.Tables(videoAndAudio);
    ts.Packets(0x100, Slice(pes, 0, 184), true);
    ts.LosePacket(0x100);
    ts.Packets(0x100, Slice(pes, 184, pes.size()), false);
    ts.Packets(0x100, pes, true);
    cases.push_back(
        {"ts_continuity_break_between", ContainerFormat::kTransportStream, ts.bytes(), 1, 0, 1});
  }
  {
    TsBuilder ts;
    ts.Tables(videoAndAudio);
    ts.Packets(0x100, pes, true, {.scrambled = true});
    ts.Packets(0x100, pes, true, {.transportError = true});
    ts.Packets(0x100, pes, true);
    cases.push_back(
        {"ts_scrambled_and_errored", ContainerFormat::kTransportStream, ts.bytes(), 1, 2});
  }
  {
    // A discontinuity_indicator: a pair across it is dropped, but the PES packet goes on, with
    // the counter continuous or not.
    const Bytes later = PesPacket(0xE0, Join({Filler(200), es}));
    for (const bool counterJumps : {false, true}) {
      TsBuilder ts;
      ts.Tables(videoAndAudio);
      ts.Packets(0x100, Slice(pes, 0, 184), true);
      ts.Packets(0x100, Slice(pes, 184, pes.size()), false, {.discontinuity = true});
      ts.Packets(0x100, Slice(later, 0, 184), true);
      if (counterJumps) {
        ts.LosePacket(0x100);
      }
      ts.Packets(0x100, Slice(later, 184, later.size()), false, {.discontinuity = true});
      cases.push_back({counterJumps ? "ts_discontinuity_counter_jumps" : "ts_discontinuity",
                       ContainerFormat::kTransportStream, ts.bytes(), 1});
    }
  }
  {
    // Video on a Blu-ray-style PID, a second video PID, and the PES header itself split.
    const std::pair<std::uint8_t, std::uint16_t> two[] = {{0x02, 0x1011}, {0x02, 0x1012}};
    TsBuilder ts;
    ts.Tables(two);
    ts.Packets(0x1011, Slice(pes, 0, 5), true, {.stuffing = 170});
    ts.Packets(0x1012, pes, true);
    ts.Packets(0x1011, Slice(pes, 5, pes.size()), false);
    cases.push_back({"ts_two_pids_split_header", ContainerFormat::kTransportStream, ts.bytes(), 2});
  }
  return cases;
}

class ContainerCases : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerCases, OnlyTheBytesOfEachExtensionChange) {
  const Case& c = GetParam();
  for (const bool inPlace : {false, true}) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{188}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(inPlace ? "in place" : "copy") + ", pieces of " +
                   std::to_string(piece));
      const ContainerPassRun patched = Patch(c.file, c.format, piece, inPlace);
      if (c.refused) {
        EXPECT_EQ(patched.end, PassEnd::kRefused);
        continue;
      }
      ASSERT_EQ(patched.end, PassEnd::kEndOfInput);
      ASSERT_EQ(patched.output.size(), c.file.size());
      std::vector<std::size_t> changed;
      for (std::size_t i = 0; i < c.file.size(); ++i) {
        if (patched.output[i] != c.file[i]) {
          changed.push_back(i);
        }
      }
      ASSERT_EQ(changed.size(), 2 * c.extensions);
      for (std::size_t i = 0; i < changed.size(); i += 2) {
        // 4:2:2@Main (0x18, 0x5X) becomes Main@High (0x14, 0x4X).
        EXPECT_EQ(c.file[changed[i]], 0x18);
        EXPECT_EQ(patched.output[changed[i]], 0x14);
        EXPECT_EQ(c.file[changed[i + 1]] >> 4, 0x5);
        EXPECT_EQ(patched.output[changed[i + 1]] >> 4, 0x4);
      }
      EXPECT_EQ(patched.extensions, c.extensions + c.unchanged);
      EXPECT_EQ(patched.summary.scrambledPackets, c.scrambled);
      EXPECT_EQ(patched.summary.continuityBreaks, c.breaks);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, ContainerCases, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// A stream of nothing but sequence extensions, more than a job gathers, bare or in a program
// stream, read in order or in turns: in place, all or nothing, they are written in bounded
// batches and every one of them is patched.
TEST(ContainerJobTest, GatheredEditsAreWrittenInBoundedBatches) {
  const Bytes extension = {0, 0, 1, 0xB5, 0x18, 0x52};
  constexpr std::size_t kPerPacket = 10000;
  constexpr std::size_t kPackets = 2 * kMostGatheredEdits / kPerPacket;
  Bytes payload;
  for (std::size_t i = 0; i < kPerPacket; ++i) {
    payload.insert(payload.end(), extension.begin(), extension.end());
  }
  Bytes ps;
  Bytes es;
  for (std::size_t i = 0; i < kPackets; ++i) {
    AppendPack(ps);
    AppendPes(ps, 0xE0, payload);
    es.insert(es.end(), payload.begin(), payload.end());
  }
  const struct {
    const char* name;
    const Bytes& bytes;
  } streams[] = {{"program stream", ps}, {"elementary stream", es}};
  for (const auto& stream : streams) {
    for (const unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << stream.name << ", " << workers << " workers");
      TempDir dir;
      WriteFile(dir / "many.mpg", stream.bytes);
      JobRequest request;
      request.sourcePath = PathText(dir / "many.mpg");
      request.inPlace = true;
      request.levelCode = kLevelHigh;
      request.environment.inPlaceAllOrNothing = true;
      request.environment.containers = ContainerHandling::kAuto;
      request.environment.workers = workers;
      std::vector<std::size_t> batches;
      request.environment.beforeWriting = [&](const EditGroups& edits,
                                              const std::vector<ByteEdit>& /*tables*/) {
        batches.push_back(edits.size());
        return true;
      };
      const JobRun run = RunJob(request);
      EXPECT_EQ(run.outcome.end, JobEnd::kCompleted);
      EXPECT_TRUE(run.outcome.writtenInBatches);
      EXPECT_EQ(run.outcome.extensionsPatched, kPackets * kPerPacket);
      ASSERT_GE(batches.size(), 2u);
      for (const std::size_t batch : batches) {
        // Checked once a piece has been read: a piece's edits more at most.
        EXPECT_LE(batch, kMostGatheredEdits + kDefaultPieceBytes / extension.size());
      }
      const Bytes after = ReadFile(dir / "many.mpg");
      std::size_t changed = 0;
      for (std::size_t i = 0; i < stream.bytes.size(); ++i) {
        changed += after[i] != stream.bytes[i] ? 1 : 0;
      }
      EXPECT_EQ(changed, 2 * kPackets * kPerPacket);  // 4:2:2@Main becomes Main@High: both bytes
    }
  }
}

// Sync slips within the first packets: the head still makes the file a transport stream (a
// 192-byte one was taken for video), and the demultiplexer finds the packets again after the
// slip, passing over the run of packets that proved them, and says how many bytes it skipped.
TEST(ContainerSyncTest, ASlipIsPassedOverAndReported) {
  const std::pair<std::uint8_t, std::uint16_t> video[] = {{0x02, 0x100}};
  TsBuilder ts;
  ts.Tables(video);
  for (int i = 0; i < 8; ++i) {
    ts.Packets(0x1FFF, Filler(184), false);
  }
  ts.Packets(0x100, PesPacket(0xE0, Join({SequenceStart(k422Main), Filler(40)})), true);
  constexpr std::size_t kSlipAfter = 5;               // packets
  const Bytes slip = {0x00, 0x47, 0x12, 0x47, 0x00};  // look-alikes of sync bytes too
  for (const std::size_t packet : {std::size_t{188}, std::size_t{192}}) {
    SCOPED_TRACE(std::to_string(packet) + "-byte packets");
    Bytes file;
    for (std::size_t i = 0; i < ts.bytes().size(); i += 188) {
      if (i == kSlipAfter * 188) {
        file.insert(file.end(), slip.begin(), slip.end());
      }
      if (packet == 192) {
        file.insert(file.end(), {0x00, 0x00, 0x10, static_cast<std::uint8_t>(i)});
      }
      file.insert(file.end(), ts.bytes().begin() + static_cast<std::ptrdiff_t>(i),
                  ts.bytes().begin() + static_cast<std::ptrdiff_t>(i + 188));
    }
    const ContainerFormat format = packet == 188 ? ContainerFormat::kTransportStream
                                                 : ContainerFormat::kPrefixedTransportStream;
    const FormatGuess guess = DetectFormat(file);
    EXPECT_EQ(guess.format, format);
    EXPECT_EQ(guess.refusal, "");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{190}, std::size_t{4096}}) {
      for (const bool inPlace : {false, true}) {
        const ContainerPassRun run = Patch(file, format, piece, inPlace);
        ASSERT_EQ(run.end, PassEnd::kEndOfInput);
        EXPECT_EQ(run.extensions, 1u);
        EXPECT_EQ(run.summary.syncLosses, 1u);
        EXPECT_EQ(run.summary.firstSyncLoss, kSlipAfter * packet);
        EXPECT_EQ(run.summary.unsyncedBytes, slip.size() + kSyncRunPackets * packet);
      }
    }
  }
}

// A program stream whose pack or packet sequence breaks is read on at the next pack start code
// (with an MPEG-1 or MPEG-2 pack header byte after it), wherever the pieces are cut: nothing in
// between is searched, and an extension split across the gap is no pair. The lead ends with the
// first byte of an extension whose second byte comes after the gap.
TEST(ContainerSyncTest, AProgramStreamIsReadOnAtTheNextPack) {
  const Bytes es = Join({SequenceStart(k422Main), Filler(40)});
  constexpr std::size_t kProfileInEs = 16;
  Bytes lead;
  AppendPack(lead);
  AppendPes(lead, 0xE0, es);
  AppendPes(lead, 0xE0, Slice(es, 0, kProfileInEs + 1));
  Bytes tail;
  AppendPack(tail);
  AppendPes(tail, 0xE0, Slice(es, kProfileInEs + 1, es.size()));
  AppendPes(tail, 0xE0, es);
  const Bytes lookAlike = {0, 0, 1, 0xB5, 0x18, 0x52};  // an extension, outside any packet
  Bytes badPack = {0, 0, 1, 0xBA, 0x04, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  AppendPes(badPack, 0xE0, es);  // passed over: only a pack ends the hunt
  struct Expected {
    const char* name;
    Bytes broken;  // between the lead and the tail
    bool tail;     // false: the file ends while the pack is hunted
    std::uint64_t unsynced;
  };
  const Expected cases[] = {
      {"garbage between packs", {0x12, 0, 0, 1, 0xBA, 0x84, 0x47, 0, 0}, true, 9},
      {"a video start code", Join({lookAlike, {0, 0, 1, 0xBA, 0x00, 0x33}}), true, 12},
      {"a pack header neither MPEG-1 nor MPEG-2", badPack, true, badPack.size()},
      // Its length (0) cannot hold its header, whose last two bytes begin the next pack.
      {"a packet shorter than its header", {0, 0, 1, 0xE0, 0, 0, 0x80}, true, 7},
      {"the file ends in garbage", Join({{0x12}, lookAlike, {0, 0, 1, 0xBA}}), false, 11},
  };
  for (const Expected& c : cases) {
    const Bytes file = Join({lead, c.broken, c.tail ? tail : Bytes{}});
    // The two whole extensions, in the lead's first packet and the tail's last.
    std::vector<std::size_t> profiles = {14 + 9 + kProfileInEs};
    if (c.tail) {
      profiles.push_back(file.size() - es.size() + kProfileInEs);
    }
    Bytes expected = file;
    for (const std::size_t at : profiles) {
      expected[at] = 0x14;  // 4:2:2@Main becomes Main@High
      expected[at + 1] = static_cast<std::uint8_t>(0x40 | (file[at + 1] & 0x0F));
    }
    for (const std::size_t piece : {std::size_t{1}, file.size()}) {
      for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                     (inPlace ? ", in place" : ", copy"));
        const ContainerPassRun run = Patch(file, ContainerFormat::kProgramStream, piece, inPlace);
        ASSERT_EQ(run.end, PassEnd::kEndOfInput);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.extensions, profiles.size());
        EXPECT_EQ(run.summary.syncLosses, 1u);
        EXPECT_EQ(run.summary.firstSyncLoss, lead.size());
        EXPECT_EQ(run.summary.unsyncedBytes, c.unsynced);
      }
    }
  }
}

// Video the program tables do not name (yet) cannot be searched: the summary says how much went
// by before the PMT, which PMT sections failed their CRC, and whether a good one ever came.
TEST(ContainerTablesTest, VideoNotYetNamedIsCounted) {
  const std::pair<std::uint8_t, std::uint16_t> video[] = {{0x02, 0x100}};
  const Bytes pes = PesPacket(0xE0, Join({SequenceStart(k422Main), Filler(40)}));
  struct Expected {
    const char* name;
    std::vector<int> steps;  // 0: video, 1: good tables, 2: tables whose PMT has a wrong CRC
    std::uint64_t extensions, before, firstBefore, badSections, withoutTable;
  };
  const Expected cases[] = {
      {"video before the tables", {0, 0, 1, 0}, 1, 2, 0, 0, 0},
      {"a bad PMT, then a good one", {2, 0, 1, 0}, 1, 1, 2 * 188, 1, 0},
      {"a bad PMT never repeated", {2, 0, 0}, 0, 0, 0, 1, 1},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    TsBuilder ts;
    for (const int step : c.steps) {
      if (step == 0) {
        ts.Packets(0x100, pes, true);
      } else {
        ts.Tables(video, step == 2);
      }
    }
    const ContainerPassRun run = Patch(ts.bytes(), ContainerFormat::kTransportStream, 7, false);
    ASSERT_EQ(run.end, PassEnd::kEndOfInput);
    EXPECT_EQ(run.extensions, c.extensions);
    EXPECT_EQ(run.summary.videoBeforeTable.count, c.before);
    EXPECT_EQ(run.summary.videoBeforeTable.first, c.firstBefore);
    EXPECT_EQ(run.summary.badTableSections.count, c.badSections);
    EXPECT_EQ(run.summary.programsWithoutTable, c.withoutTable);
  }
}

// The copies of the indication a demultiplexer finds in the tables, fed in pieces: each group
// when its last byte has been fed, and the first byte of a group still being gathered held back.
struct FoundGroup {
  std::string text;  // "name [broken]: stream place indication ..."
  CopyRewrite rewrite;
  std::size_t copies;
};
class GroupSink final : public DemuxSink {
 public:
  void Payload(StreamKey /*stream*/, std::span<std::uint8_t> /*bytes*/,
               std::uint64_t /*offset*/) override {}
  void PacketStart(StreamKey /*stream*/, bool /*crc*/) override {}
  void Break(StreamKey /*stream*/) override {}
  void Copies(const CopyGroup& group) override {
    std::string text = group.Name() + (group.Intact() ? "" : " broken") + ":";
    std::vector<std::optional<Indication>> values;
    for (const IndicationCopy& copy : group.Copies()) {
      char indication[32];
      if (copy.indication.codec == Codec::kHevc) {
        // Its one byte is level_idc; HEVC is made to say the H.264 level's HEVC number.
        std::snprintf(indication, sizeof indication, "hevc %u %u %u", copy.indication.profile,
                      copy.indication.flags, copy.indication.level);
        EXPECT_EQ((*file)[copy.offset], copy.indication.level);
        values.push_back(HevcRelabelled(copy.indication, static_cast<std::uint8_t>(h264Level * 3)));
      } else if (copy.indication.codec == Codec::kH264) {
        // Its first byte is profile_idc; the others may lie in the next packet.
        std::snprintf(indication, sizeof indication, "avc %u 0x%02X %u", copy.indication.profile,
                      copy.indication.flags, copy.indication.level);
        EXPECT_EQ((*file)[copy.offset], copy.indication.profile);
        values.push_back(H264Relabelled(copy.indication, h264Level));
      } else {
        std::snprintf(indication, sizeof indication, "0x%02X",
                      ProfileAndLevelByte(copy.indication));
        EXPECT_EQ((*file)[copy.offset], ProfileAndLevelByte(copy.indication));
        values.emplace_back(Mpeg2Indication(0x48));
      }
      for (const std::string& part : {StreamKeyText(copy.stream), copy.place,
                                      std::string(indication)}) {
        text += ' ';
        text += part;
      }
    }
    found.push_back({text, group.Rewrite(values), group.Copies().size()});
    for (const ByteEdit& edit : found.back().rewrite.bytes) {
      if (edit.offset < fedTo) {
        // In a piece before: held back since.
        EXPECT_LE(openFrom, edit.offset) << text;
      }
    }
  }
  const Bytes* file = nullptr;
  std::uint8_t h264Level = 41;  // what H.264 copies are made to say
  std::vector<FoundGroup> found;
  std::uint64_t fedTo = 0;  // the end of the pieces before, and OpenFrom() then
  std::uint64_t openFrom = 0;
};

std::vector<FoundGroup> FindGroups(const Bytes& file, ContainerFormat format, std::size_t piece,
                                   std::optional<StreamKey> only = std::nullopt,
                                   std::uint8_t h264Level = 41) {
  const std::unique_ptr<Demux> demux = MakeDemux(format, only);
  Bytes bytes = file;
  GroupSink sink;
  sink.file = &file;
  sink.h264Level = h264Level;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    EXPECT_TRUE(demux->Feed(std::span<std::uint8_t>(bytes.data() + at, n), at, sink));
    sink.fedTo = at + n;
    sink.openFrom = demux->OpenFrom();
  }
  return sink.found;
}

// An HEVC_video_descriptor of Main (profile byte 0x01), Main tier or High (0x21): its profile
// byte, the compatibility and constraint flags, level_idc, then temporal_layer_subset_flag and
// the flags after it.
Bytes HevcVideoDescriptor(std::uint8_t profileByte, std::uint8_t level) {
  return {0x38, 0x0D, profileByte, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, level, 0x3F};
}

// An AVC_video_descriptor: profile_idc, the constraint flags, level_idc, then AVC_still_present,
// AVC_24_hour_picture_flag, Frame_Packing_SEI_not_present_flag and reserved bits.
Bytes AvcVideoDescriptor(std::uint8_t profile, std::uint8_t constraints, std::uint8_t level) {
  return {0x28, 0x04, profile, constraints, level, 0x3F};
}

// The copies are found wherever the sections lie (spanning packets, several programs, `--pid`),
// MPEG-1-only descriptors and other streams' are none, a section with a wrong CRC is handed on
// as broken; a rewrite changes only the copies and the CRC, and makes a table that checks.
TEST(ContainerTablesTest, CopiesAreFoundAndRewrittenWhereTheyLie) {
  const Bytes pes = PesPacket(0xE0, Join({SequenceStart(k422Main), Filler(40)}));
  const Bytes d85 = VideoStreamDescriptor(0x85);
  const Bytes mpeg1 = VideoStreamDescriptor(std::nullopt);
  const Bytes other = {0x0A, 0x04, 'e', 'n', 'g', 0};  // a language descriptor
  struct Expected {
    const char* name;
    ContainerFormat format;
    Bytes file;
    std::optional<StreamKey> only;
    std::vector<std::string> groups;
  };
  std::vector<Expected> cases;
  {
    // The PMT's first packet has room for 13 bytes: the section spans two packets, the copy in
    // the second; a video PID and an audio PID with a descriptor of tag 2 as well.
    TsBuilder ts;
    const TsProgram program{1, 0x1000, {{0x02, 0x100, Join({other, d85})}, {0x03, 0x101, d85}}};
    ts.Programs(std::span<const TsProgram>(&program, 1), {.stuffing = 170});
    ts.Packets(0x100, pes, true);
    cases.push_back({"pmt_spanning_packets", ContainerFormat::kTransportStream, ts.bytes(), {},
                     {"PMT section: 0x100 PMT of program 1 (PID 0x1000) 0x85"}});
  }
  {
    const TsProgram programs[] = {
        {1, 0x1000, {{0x02, 0x100, Join({mpeg1, d85})}}},
        {7, 0x1FF0, {{0x01, 0x200, VideoStreamDescriptor(0x8A)}, {0x02, 0x201, mpeg1}}}};
    TsBuilder ts;
    ts.Programs(programs);
    ts.Packets(0x100, pes, true);
    cases.push_back({"two_programs", ContainerFormat::kTransportStream, ts.bytes(), {},
                     {"PMT section: 0x100 PMT of program 1 (PID 0x1000) 0x85",
                      "PMT section: 0x200 PMT of program 7 (PID 0x1FF0) 0x8A"}});
    cases.push_back({"two_programs_one_pid", ContainerFormat::kTransportStream, ts.bytes(), 0x200,
                     {"PMT section: 0x200 PMT of program 7 (PID 0x1FF0) 0x8A"}});
  }
  {
    // A short descriptor is no copy; in a section whose CRC is wrong, neither is one whose
    // length runs past the section's end.
    TsBuilder ts;
    const TsProgram program{
        1, 0x1000, {{0x02, 0x100, Join({Bytes{0x02, 0x02, 0x18, 0x85}, d85})}}, true};
    ts.Programs(std::span<const TsProgram>(&program, 1));
    Bytes section = PmtSection(program);
    section[22] = 0x40;
    ts.Packets(0x1000, Join({Bytes{0}, section}), true);
    cases.push_back({"pmt_crc_wrong", ContainerFormat::kTransportStream, ts.bytes(), {},
                     {"PMT section broken: 0x100 PMT of program 1 (PID 0x1000) 0x85"}});
  }
  {
    Bytes ps;
    AppendPack(ps);
    const TableStream streams[] = {{0x02, 0xE0, Join({other, d85})}, {0x03, 0xC0, d85},
                                   {0x02, 0xE1, mpeg1}};
    const Bytes map = ProgramStreamMap(streams);
    // Another pack between two maps, the second with a wrong CRC.
    ps.insert(ps.end(), map.begin(), map.end());
    AppendPes(ps, 0xE0, Join({SequenceStart(k422Main), Filler(40)}));
    AppendPack(ps);
    const Bytes broken = ProgramStreamMap(streams, true);
    ps.insert(ps.end(), broken.begin(), broken.end());
    cases.push_back({"program_stream_map", ContainerFormat::kProgramStream, ps, {},
                     {"program stream map: 0xE0 program stream map 0x85",
                      "program stream map broken: 0xE0 program stream map 0x85"}});
    cases.push_back({"program_stream_map_other_id", ContainerFormat::kProgramStream, ps, 0xE1, {}});
  }
  {
    // A map's stream_type says whose copy a descriptor holds: H.264's AVC_video_descriptor.
    Bytes ps;
    AppendPack(ps);
    const TableStream streams[] = {{0x1B, 0xE2, AvcVideoDescriptor(100, 0x00, 51)},
                                   {0x02, 0xE0, d85}};
    const Bytes map = ProgramStreamMap(streams);
    ps.insert(ps.end(), map.begin(), map.end());
    cases.push_back(
        {"program_stream_map_h264",
         ContainerFormat::kProgramStream,
         ps,
         {},
         {"program stream map: 0xE2 program stream map avc 100 0x00 51 0xE0 program stream map "
          "0x85"}});
  }
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FoundGroup> whole = FindGroups(c.file, c.format, c.file.size(), c.only);
    std::vector<std::string> texts;
    for (const FoundGroup& group : whole) {
      texts.push_back(group.text);
    }
    EXPECT_EQ(texts, c.groups);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{189}}) {
      const std::vector<FoundGroup> cut = FindGroups(c.file, c.format, piece, c.only);
      ASSERT_EQ(cut.size(), whole.size()) << "pieces of " << piece;
      for (std::size_t g = 0; g < cut.size(); ++g) {
        EXPECT_EQ(cut[g].text, whole[g].text);
        EXPECT_EQ(cut[g].rewrite.bytes, whole[g].rewrite.bytes);
      }
    }
    // The rewrite of an intact group: the copy and the CRC change, the table checks again and
    // says 0x48; nothing else of the file changes.
    Bytes rewritten = c.file;
    std::size_t intact = 0;
    for (const FoundGroup& group : whole) {
      if (group.text.find("broken") != std::string::npos) {
        continue;
      }
      ++intact;
      for (const ByteEdit& edit : group.rewrite.bytes) {
        EXPECT_EQ(rewritten[edit.offset], edit.old);
        rewritten[edit.offset] = edit.value;
      }
      EXPECT_GT(group.rewrite.bytes.size(), group.copies);
      EXPECT_LE(group.rewrite.bytes.size(), group.copies + 4);
    }
    std::size_t after = 0;
    for (const FoundGroup& group : FindGroups(rewritten, c.format, 188, c.only)) {
      if (group.text.find("broken") == std::string::npos) {
        ++after;
        EXPECT_EQ(group.text.find("0x85"), std::string::npos) << group.text;
        EXPECT_EQ(group.text.find("0x8A"), std::string::npos) << group.text;
      }
    }
    EXPECT_EQ(after, intact);
  }
}

// An H.264 stream's AVC_video_descriptor is a copy, though stavrin does not scan the stream
// itself: its level_idc rewritten, and constraint_set3_flag where Main writes 1b with it, and
// the CRC anew, with the section in one packet or parted between the descriptor's constraint
// byte and its level_idc. One too short or running past ES_info, or of another stream_type, is
// none; an MPEG-2 copy beside it keeps MPEG-2's rule.
TEST(ContainerTablesTest, AnAvcVideoDescriptorIsACopyOfAnH264Stream) {
  const Bytes high51 = AvcVideoDescriptor(100, 0x00, 51);
  const Bytes high41 = AvcVideoDescriptor(100, 0x00, 41);
  const std::string place = " PMT of program 1 (PID 0x1000) ";
  struct Expected {
    const char* name;
    std::vector<TableStream> before;
    std::vector<TableStream> after;  // as the rewrite makes them
    std::uint8_t level;              // what the H.264 copies are made to say
    std::optional<StreamKey> only;
    std::string text;  // the group found, empty for none
  };
  const Expected cases[] = {
      {"high_5.1_to_4.1",
       {{0x1B, 0x101, high51}},
       {{0x1B, 0x101, high41}},
       41,
       {},
       "PMT section: 0x101" + place + "avc 100 0x00 51"},
      {"main_1b_to_4.1",
       {{0x1B, 0x101, AvcVideoDescriptor(77, 0x50, 11)}},
       {{0x1B, 0x101, AvcVideoDescriptor(77, 0x40, 41)}},
       41,
       {},
       "PMT section: 0x101" + place + "avc 77 0x50 9"},
      {"main_3_to_1b",
       {{0x1B, 0x101, AvcVideoDescriptor(77, 0x40, 30)}},
       {{0x1B, 0x101, AvcVideoDescriptor(77, 0x50, 11)}},
       9,
       {},
       "PMT section: 0x101" + place + "avc 77 0x40 30"},
      {"high_1b_to_4.1",
       {{0x1B, 0x101, AvcVideoDescriptor(100, 0x00, 9)}},
       {{0x1B, 0x101, high41}},
       41,
       {},
       "PMT section: 0x101" + place + "avc 100 0x00 9"},
      {"beside_mpeg2",
       {{0x1B, 0x101, high51}, {0x02, 0x100, VideoStreamDescriptor(0x85)}},
       {{0x1B, 0x101, high41}, {0x02, 0x100, VideoStreamDescriptor(0x48)}},
       41,
       {},
       "PMT section: 0x101" + place + "avc 100 0x00 51 0x100" + place + "0x85"},
      {"beside_mpeg2_picked",
       {{0x1B, 0x101, high51}, {0x02, 0x100, VideoStreamDescriptor(0x85)}},
       {{0x1B, 0x101, high51}, {0x02, 0x100, VideoStreamDescriptor(0x48)}},
       41,
       0x100,
       "PMT section: 0x100" + place + "0x85"},
      {"hevc_main_and_high_tier",
       {{0x24, 0x102, HevcVideoDescriptor(0x01, 153)},
        {0x24, 0x103, HevcVideoDescriptor(0x21, 156)}},
       {{0x24, 0x102, HevcVideoDescriptor(0x01, 123)},
        {0x24, 0x103, HevcVideoDescriptor(0x21, 123)}},
       41,
       {},
       "PMT section: 0x102" + place + "hevc 1 0 153 0x103" + place + "hevc 1 1 156"},
      {"hevc_without_its_level",
       {{0x24, 0x102, {0x38, 0x0B, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0}}},
       {},
       41,
       {},
       ""},
      {"too_short", {{0x1B, 0x101, {0x28, 0x03, 100, 0x00, 51}}}, {}, 41, {}, ""},
      {"past_es_info", {{0x1B, 0x101, Slice(high51, 0, 5)}}, {}, 41, {}, ""},
      {"other_stream_types",
       {{0x02, 0x101, high51}, {0x24, 0x102, high51}, {0x1B, 0x103, VideoStreamDescriptor(0x85)}},
       {},
       41,
       {},
       ""},
  };
  // The first packet ends after the first stream's profile_idc and constraint byte.
  for (const std::size_t stuffing : {std::size_t{0}, std::size_t{161}}) {
    for (const Expected& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (stuffing > 0 ? ", parted" : ""));
      const auto build = [&](const std::vector<TableStream>& streams) {
        const TsProgram program{1, 0x1000, streams};
        TsBuilder ts;
        ts.Programs(std::span<const TsProgram>(&program, 1), {.stuffing = stuffing});
        return ts.bytes();
      };
      const Bytes file = build(c.before);
      const std::vector<FoundGroup> whole =
          FindGroups(file, ContainerFormat::kTransportStream, file.size(), c.only, c.level);
      if (c.text.empty()) {
        EXPECT_TRUE(whole.empty());
        continue;
      }
      ASSERT_EQ(whole.size(), 1u);
      EXPECT_EQ(whole[0].text, c.text);
      for (const std::size_t piece : {std::size_t{1}, std::size_t{189}}) {
        const std::vector<FoundGroup> cut =
            FindGroups(file, ContainerFormat::kTransportStream, piece, c.only, c.level);
        ASSERT_EQ(cut.size(), 1u) << "pieces of " << piece;
        EXPECT_EQ(cut[0].rewrite.bytes, whole[0].rewrite.bytes) << "pieces of " << piece;
      }
      // The very table the builder makes of the new descriptors, its CRC too.
      Bytes rewritten = file;
      for (const ByteEdit& edit : whole[0].rewrite.bytes) {
        const auto at = static_cast<std::size_t>(edit.offset);
        EXPECT_EQ(rewritten[at], edit.old);
        rewritten[at] = edit.value;
      }
      EXPECT_EQ(rewritten, build(c.after));
    }
  }
}

// A patch relabels each copy of a PMT by its own stream's codec: the MPEG-2 copy with the codes,
// the H.264 one with the H.264 level when one is given and not otherwise, in a copy and in place.
TEST(ContainerTablesTest, APatchRewritesEachCopyByItsCodec) {
  const auto build = [](std::uint8_t avcLevel, std::uint8_t mpeg2) {
    const TsProgram program{1,
                            0x1000,
                            {{0x1B, 0x101, AvcVideoDescriptor(100, 0x00, avcLevel)},
                             {0x02, 0x100, VideoStreamDescriptor(mpeg2)}}};
    TsBuilder ts;
    ts.Programs(std::span<const TsProgram>(&program, 1));
    ts.Packets(0x100, PesPacket(0xE0, Join({SequenceStart(mpeg2), Filler(40)})), true);
    return ts.bytes();
  };
  const Bytes file = build(51, k422Main);
  for (const std::uint8_t h264Level : {std::uint8_t{41}, std::uint8_t{0}}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE("H.264 level " + std::to_string(h264Level) + (inPlace ? ", in place" : ""));
      MemoryPass pass;
      pass.inPlace = inPlace;
      pass.pieceBytes = 100;
      pass.profileCode = kProfileMain;
      pass.levelCode = kLevelHigh;
      pass.h264Level = h264Level;
      const ContainerPassRun run =
          RunContainerPassInMemory(file, ContainerFormat::kTransportStream, pass);
      ASSERT_EQ(run.end, PassEnd::kEndOfInput);
      EXPECT_EQ(run.extensions, 1u);
      EXPECT_EQ(run.output, build(h264Level == 0 ? 51 : h264Level, 0x44));
    }
  }
}

// A PMT section whose packets lie far apart: it is whole when its last packet comes within
// kMostSectionSpan of its first byte, and otherwise dropped as lost, so that nothing holds back
// a copy written in order past that span.
TEST(ContainerTablesTest, ASectionSpreadTooFarIsLost) {
  const TsProgram program{1, 0x1000, {{0x02, 0x100, VideoStreamDescriptor(0x85)}}};
  const Bytes section = Join({Bytes{0}, PmtSection(program)});
  const std::size_t nulls = TransportStreamDemux::kMostSectionSpan / 188;
  for (const std::size_t between : {nulls - 1, nulls + 2}) {
    SCOPED_TRACE(std::to_string(between) + " packets between");
    const bool lost = between > nulls;
    TsBuilder ts;
    ts.Programs(std::span<const TsProgram>(&program, 1));
    // The first 10 bytes end the packet, after an adaptation field.
    const std::size_t begun = ts.bytes().size() + 188 - 10;
    ts.Packets(0x1000, Slice(section, 0, 11), true);
    for (std::size_t i = 0; i < between; ++i) {
      ts.Packets(0x1FFF, Filler(184), false);
    }
    ts.Packets(0x1000, Slice(section, 11, section.size()), false);
    EXPECT_EQ(FindGroups(ts.bytes(), ContainerFormat::kTransportStream, 1 << 16).size(),
              lost ? 1u : 2u);
    // Held back while it may still come whole; no longer once it cannot.
    const std::unique_ptr<Demux> demux = MakeDemux(ContainerFormat::kTransportStream, {});
    Bytes bytes = ts.bytes();
    GroupSink sink;
    sink.file = &ts.bytes();
    const std::size_t cuts[] = {begun + TransportStreamDemux::kMostSectionSpan - 1000,
                                bytes.size() - 188};
    ASSERT_TRUE(demux->Feed(std::span<std::uint8_t>(bytes.data(), cuts[0]), 0, sink));
    EXPECT_EQ(demux->OpenFrom(), begun);
    ASSERT_TRUE(demux->Feed(std::span<std::uint8_t>(bytes.data() + cuts[0], cuts[1] - cuts[0]),
                            cuts[0], sink));
    EXPECT_EQ(demux->OpenFrom(), lost ? UINT64_MAX : begun);
  }
}

// A copy makes all the bytes of a group or none: in the piece, held back, or (the pass writing
// the pieces) late over the copy; a group one of whose bytes has gone out unchanged stays as it
// was, where no byte of it is half made.
TEST(ContainerTablesTest, ACopyMakesAllOfAGroupOrNone) {
  class Out final : public CopyWriter {
   public:
    bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
      if (out.size() < offset + bytes.size()) {
        out.resize(offset + bytes.size());
      }
      std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
      return true;
    }
    Bytes out;
  };
  struct Expected {
    const char* name;
    bool passWrites;
    std::uint64_t heldFrom;  // OpenFrom() once the first piece is taken
    PatchSink::Made made;
  };
  const Expected cases[] = {
      {"gone out", false, UINT64_MAX, PatchSink::Made::kPassed},
      {"held back", false, 5, PatchSink::Made::kMade},
      {"late over the copy", true, UINT64_MAX, PatchSink::Made::kMade},
  };
  const ByteEdit group[] = {{5, 0, 0xA5}, {15, 0, 0xB5}};  // one in each piece
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes first(10, 0);
    Bytes second(10, 0);
    Piece pieces[] = {{first.data(), 10, 0, 0, nullptr}, {second.data(), 10, 0, 10, nullptr}};
    Out writer;
    CopySink sink(writer, c.passWrites);
    sink.Begin(pieces[0], 0, 10);
    ASSERT_TRUE(sink.Taken(10, c.heldFrom));
    if (c.passWrites) {
      writer.Write(first, 0);
    }
    sink.Begin(pieces[1], 0, 10);
    EXPECT_EQ(sink.Bytes(group, {}), c.made);
    ASSERT_TRUE(sink.Taken(20, UINT64_MAX));
    if (c.passWrites) {
      writer.Write(second, 10);
    }
    ASSERT_TRUE(sink.StreamEnded());
    ASSERT_TRUE(sink.WriteLate());
    Bytes expected(20, 0);
    if (c.made == PatchSink::Made::kMade) {
      expected[5] = 0xA5;
      expected[15] = 0xB5;
    }
    EXPECT_EQ(writer.out, expected);
  }
}

// A patch that finds copies in the tables but no sequence extension has nothing to patch, as
// before: the tables alone are not written, in a copy or in place.
TEST(ContainerTablesTest, TablesAloneAreNothingToPatch) {
  const TsProgram program{1, 0x1000, {{0x02, 0x100, VideoStreamDescriptor(k422Main)}}};
  TsBuilder ts;
  ts.Programs(std::span<const TsProgram>(&program, 1));
  ts.Packets(0x100, PesPacket(0xE0, Filler(100)), true);
  TempDir dir;
  const auto source = dir.path() / "tables.ts";
  WriteFile(source, ts.bytes());
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copy");
    JobRequest request;
    request.sourcePath = PathText(source);
    request.destPath = inPlace ? "" : PathText(dir.path() / "out.ts");
    request.inPlace = inPlace;
    request.environment.inPlaceAllOrNothing = true;
    request.environment.requireExtension = true;
    request.environment.containers = ContainerHandling::kAuto;
    EXPECT_EQ(RunJob(request).outcome.end, JobEnd::kNothingToPatch);
    EXPECT_EQ(ReadFile(source), ts.bytes());
  }
}

// A video stream whose last byte is an extension's first: that byte is replaced, as in an
// elementary stream, in a copy and in place, and both verifications agree with the patch.
TEST(ContainerJobTest, AnExtensionCutAfterItsFirstByteKeepsItsReplacement) {
  const Bytes cut = Slice(SequenceStart(k422Main), 0, 17);
  Bytes ps;
  AppendPack(ps);
  AppendPes(ps, 0xE0, cut);
  AppendPes(ps, 0xC0, Filler(30));  // the file goes on after the video stream ends
  const std::pair<std::uint8_t, std::uint16_t> video[] = {{0x02, 0x100}};
  TsBuilder ts;
  ts.Tables(video);
  ts.Packets(0x100, PesPacket(0xE0, cut), true);
  const struct {
    const char* name;
    Bytes file;
    std::size_t idByte;
  } cases[] = {
      {"program stream", ps, 14 + 9 + 16},
      {"transport stream", ts.bytes(), ts.bytes().size() - 1},
  };
  for (const auto& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copy"));
      TempDir dir;
      WriteFile(dir / "source", c.file);
      JobRequest request;
      request.sourcePath = PathText(dir / "source");
      request.destPath = inPlace ? std::string() : PathText(dir / "copy");
      request.inPlace = inPlace;
      request.levelCode = kLevelHigh;
      request.environment.containers = ContainerHandling::kAuto;
      const JobRun run = RunJob(request);
      ASSERT_EQ(run.outcome.end, JobEnd::kCompleted);
      EXPECT_EQ(run.outcome.extensionsPatched, 1u);
      const Bytes after = ReadFile(dir / (inPlace ? "source" : "copy"));
      ASSERT_EQ(after.size(), c.file.size());
      Bytes expected = c.file;
      ASSERT_EQ(expected[c.idByte], 0x18);
      expected[c.idByte] = 0x14;
      EXPECT_EQ(after, expected);
      const VerifyScope scope{ContainerHandling::kAuto, std::nullopt, {}};
      const VerifyOutcome verified =
          inPlace ? VerifyInPlace(request.sourcePath, 0x44, 1, {}, nullptr, scope)
                  : VerifyCopy(request.sourcePath, request.destPath, 0x44, nullptr, scope);
      EXPECT_EQ(verified.end, VerifyOutcome::End::kVerified);
    }
  }
}

// A transport stream cut anywhere but between packets (a recording begun mid-packet, a file
// split by size) is judged and patched as one, read from its first whole packet: its audio's
// look-alike, whose second byte ends a packet, is left alone, and so is the next sync byte. A
// bare-stream reading would rewrite that sync byte.
TEST(ContainerJobTest, AStreamCutInsideAPacketIsReadFromItsFirstWholePacket) {
  const std::pair<std::uint8_t, std::uint16_t> streams[] = {{0x02, 0x100}, {0x03, 0x101}};
  TsBuilder ts;
  ts.Packets(0x1FFF, Filler(184), false);  // what the cut takes part of
  ts.Tables(streams);
  Bytes audio = PesPacket(0xC0, Join({Filler(170), {0, 0, 1, 0xB5, 0x14}}));
  ASSERT_EQ(audio.size(), 184u);
  ts.Packets(0x101, audio, true);
  ts.Packets(0x100, PesPacket(0xE0, Join({SequenceStart(k422Main), Filler(40)})), true);
  ts.Packets(0x101, audio, true);
  for (const std::size_t packet : {std::size_t{188}, std::size_t{192}}) {
    Bytes whole;
    for (std::size_t i = 0; i < ts.bytes().size(); i += 188) {
      if (packet == 192) {
        whole.insert(whole.end(), {0x00, 0x00, 0x10, static_cast<std::uint8_t>(i)});
      }
      whole.insert(whole.end(), ts.bytes().begin() + static_cast<std::ptrdiff_t>(i),
                   ts.bytes().begin() + static_cast<std::ptrdiff_t>(i + 188));
    }
    // Around the header and the prefix, the middle, and the end of the packet (FormatRecognition
    // tries every cut).
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{3}, std::size_t{5}, packet / 2, packet - 2, packet - 1}) {
      const Bytes file = Slice(whole, cut, whole.size());
      // Only the video's extension changes: 4:2:2@Main becomes Main@Main.
      const Bytes extension = {0, 0, 1, 0xB5, 0x18};
      const std::size_t id =
          static_cast<std::size_t>(
              std::search(file.begin(), file.end(), extension.begin(), extension.end()) -
              file.begin()) +
          4;
      ASSERT_LT(id, file.size());
      Bytes expected = file;
      expected[id] = 0x14;
      expected[id + 1] = static_cast<std::uint8_t>(0x80 | (file[id + 1] & 0x0F));
      for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(std::to_string(packet) + "-byte packets cut " + std::to_string(cut) +
                     " bytes in" + (inPlace ? ", in place" : ", copy"));
        TempDir dir;
        WriteFile(dir / "source", file);
        JobRequest request;
        request.sourcePath = PathText(dir / "source");
        request.destPath = inPlace ? std::string() : PathText(dir / "copy");
        request.inPlace = inPlace;
        request.environment.containers = ContainerHandling::kAuto;
        const JobRun run = RunJob(request);
        ASSERT_EQ(run.outcome.end, JobEnd::kCompleted);
        EXPECT_EQ(run.outcome.format, packet == 188 ? ContainerFormat::kTransportStream
                                                    : ContainerFormat::kPrefixedTransportStream);
        EXPECT_EQ(run.outcome.extensionsPatched, 1u);
        ASSERT_TRUE(run.outcome.container);
        EXPECT_EQ(run.outcome.container->leadingBytes, packet - cut);
        EXPECT_EQ(run.outcome.container->syncLosses, 0u);
        EXPECT_EQ(ReadFile(dir / (inPlace ? "source" : "copy")), expected);
        const VerifyScope scope{ContainerHandling::kAuto, std::nullopt, {}};
        const VerifyOutcome verified =
            inPlace ? VerifyInPlace(request.sourcePath, 0x48, 1, {}, nullptr, scope)
                    : VerifyCopy(request.sourcePath, request.destPath, 0x48, nullptr, scope);
        EXPECT_EQ(verified.end, VerifyOutcome::End::kVerified);
      }
    }
  }
}

// The two bytes of an extension that lie further apart in the file than a patch holds back are
// not trusted: in every mode the pair is left alone, and a copy written in order never holds back
// more than that (a hostile file could otherwise make it hold the whole file in memory).
TEST(ContainerJobTest, APairSpreadTooFarIsLeftAlone) {
  const Bytes start = SequenceStart(k422Main);
  const std::size_t cut = 17;  // the extension's first byte ends the first PES packet
  const std::size_t audio = PatchWork::kMostPairSpan / 184;
  for (const std::size_t between : {std::size_t{100}, 2 * audio}) {
    SCOPED_TRACE(std::to_string(between) + " audio packets between");
    const bool apart = between > audio;
    const std::pair<std::uint8_t, std::uint16_t> streams[] = {{0x02, 0x100}, {0x03, 0x101}};
    TsBuilder ts;
    ts.Tables(streams);
    ts.Packets(0x100, PesPacket(0xE0, Slice(start, 0, cut)), true);
    for (std::size_t i = 0; i < between; ++i) {
      ts.Packets(0x101, Filler(184), false);
    }
    ts.Packets(0x100, PesPacket(0xE0, Slice(start, cut, start.size())), true);
    for (const MemoryPass& pass : {MemoryPass{false, 1, 1 << 16}, MemoryPass{false, 2, 1 << 16},
                                   MemoryPass{true, 1, 1 << 16}}) {
      SCOPED_TRACE(std::string(pass.inPlace ? "in place" : "copy") + ", " +
                   std::to_string(pass.workers) + " workers");
      const ContainerPassRun run =
          RunContainerPassInMemory(ts.bytes(), ContainerFormat::kTransportStream, pass);
      EXPECT_EQ(run.error, "");
      EXPECT_EQ(run.extensions, apart ? 0u : 1u);
      EXPECT_EQ(run.output == ts.bytes(), apart);
      EXPECT_LE(run.mostHeld, PatchWork::kMostPairSpan + (1u << 16));
    }
  }
}

#ifndef _WIN32
// A pipe cannot be read twice: its head, read to judge the format, must still reach the pass.
// Through a FIFO, each source gives exactly what the same bytes give from a regular file.
TEST(ContainerJobTest, FromAPipeTheFormatIsJudgedAndNothingIsLost) {
  const Bytes es = Join({SequenceStart(k422Main), Filler(100)});
  Bytes ps;
  AppendPack(ps);
  AppendPes(ps, 0xE0, es);
  const std::pair<std::uint8_t, std::uint16_t> video[] = {{0x02, 0x100}};
  TsBuilder ts;
  ts.Tables(video);
  ts.Packets(0x100, PesPacket(0xE0, es), true);
  Bytes longEs;
  while (longEs.size() < 3 * kFormatHeadBytes) {
    longEs.insert(longEs.end(), es.begin(), es.end());
  }
  const struct {
    const char* name;
    Bytes file;
    ContainerFormat format;
  } cases[] = {
      {"program stream", ps, ContainerFormat::kProgramStream},
      {"transport stream", ts.bytes(), ContainerFormat::kTransportStream},
      {"elementary stream longer than the head", longEs, ContainerFormat::kElementary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "file", c.file);
    ASSERT_EQ(mkfifo(PathText(dir / "pipe").c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream pipe(dir / "pipe", std::ios::binary);
      pipe.write(reinterpret_cast<const char*>(c.file.data()),
                 static_cast<std::streamsize>(c.file.size()));
    });
    JobRequest request;
    request.levelCode = kLevelHigh;
    request.environment.containers = ContainerHandling::kAuto;
    request.sourcePath = PathText(dir / "pipe");
    request.destPath = PathText(dir / "from-pipe");
    const JobRun fromPipe = RunJob(request);
    writer.join();
    request.sourcePath = PathText(dir / "file");
    request.destPath = PathText(dir / "from-file");
    const JobRun fromFile = RunJob(request);
    EXPECT_EQ(fromPipe.outcome.end, JobEnd::kCompleted);
    EXPECT_EQ(fromPipe.outcome.format, c.format);
    EXPECT_EQ(fromPipe.outcome.extensionsPatched, fromFile.outcome.extensionsPatched);
    EXPECT_GT(fromPipe.outcome.extensionsPatched, 0u);
    EXPECT_EQ(ReadFile(dir / "from-pipe"), ReadFile(dir / "from-file"));
  }
}
#endif

}  // namespace
}  // namespace stavrin::testing
