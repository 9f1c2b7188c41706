// The fields of each distinct H.264 SPS a survey keeps: read from the stream's own units, cut
// where the next unit begins in any framing and across any pieces, and from the configuration
// record an MP4 or Matroska file keeps beside the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ContainerBuilder.h"
#include "IsoBuilder.h"
#include "MatroskaBuilder.h"
#include "StreamBuilder.h"
#include "container/MakeDemux.h"
#include "format/h264/ConfigRecord.h"
#include "pass/SurveyWork.h"

namespace stavrin {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Hex;

// As libx264 writes them: 1920x1080p30 High 4.1 with a NAL HRD (escapes in its VUI), and
// 1280x720p60 High 3.2.
const Bytes k1080p =
    Hex("67 64 00 29 ac d9 40 78 02 27 e5 c0 44 00 00 03 00 04 00 00 03 00 f1 91 00 00 4c 4b 40 00"
        " 0b eb c2 93 0c 01 e3 06 32 c0");
const Bytes k720p =
    Hex("67 64 00 20 ac d9 40 50 05 bb 01 10 00 00 03 00 10 00 00 07 80 f1 83 19 60");
const Bytes kPps = Hex("68 eb e3 cb 22 c0");
const Bytes kIdr = Hex("65 88 84 00 33 ff fe f6 f0 fe 05 36 56 04 50");

const Indication k1080pIndication = H264Indication(100, 0, 41);
const Indication k720pIndication = H264Indication(100, 0, 32);

// Puts each unit behind the four-byte start code 00 00 00 01, as an Annex B stream does. The
// three-byte start codes one case needs are spliced in by hand with Cat instead.
Bytes StartCoded(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Puts each unit behind its size as a four-byte big-endian count, matching the 4-byte lengths AvcC
// declares. For example, the 15-byte kIdr gets 00 00 00 0F.
Bytes LengthPrefixed(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    const auto size = static_cast<std::uint32_t>(unit.size());
    out.insert(out.end(),
               {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// An avcC of 4-byte lengths holding `sps` and the PPS.
Bytes AvcC(const Bytes& sps) {
  // Writes version 1, then the SPS's three bytes after its NAL header, then FF for 4-byte lengths
  // and E1 for one SPS. Each set then follows behind a two-byte size. The PPS's high size byte is
  // written as 00, which holds only because kPps is six bytes long.
  return Cat(
      {Hex("01"), Bytes(sps.begin() + 1, sps.begin() + 4), Hex("FF E1"),
       Bytes{static_cast<std::uint8_t>(sps.size() >> 8), static_cast<std::uint8_t>(sps.size())},
       sps, Hex("01 00"), Bytes{static_cast<std::uint8_t>(kPps.size())}, kPps});
}

// The survey of the one video stream of `file`, fed in pieces of `piece` bytes.
StreamSurvey SurveyOf(Bytes file, ContainerFormat format, std::size_t piece) {
  // One SurveyWork is built over a demux of the given container for Codec::kH264, and it lives for
  // the whole feed.
  SurveyWork work(MakeDemux(format, {}, {}, 0, Codec::kH264));
  // With pieces of 1, every start code, length and unit is split across calls, so the survey must
  // carry partial units between Take calls.
  for (std::size_t at = 0; at < file.size(); at += piece) {
    // The last piece is cut to what remains. For example, a 100-byte file in pieces of 7 ends with
    // a 2-byte piece at offset 98.
    Piece p{file.data() + at, std::min(piece, file.size() - at), 0, at, nullptr};
    // Feeding stops once a piece is refused. Finish still runs, so whatever was surveyed before
    // the refusal is kept.
    if (work.Take(p).end == PassEnd::kRefused) {
      break;
    }
  }
  // The surveys are taken only after Finish, once every piece has been fed, including a last unit
  // that no later start code closes.
  work.Finish(true);
  std::map<StreamKey, StreamSurvey> surveys = work.TakeSurveys();
  EXPECT_EQ(surveys.size(), 1u);
  // If the count check fails, an empty survey is returned, so the caller's checks still run
  // instead of reading from an empty map.
  return surveys.empty() ? StreamSurvey{} : surveys.begin()->second;
}

// Builds one avc1 track whose sample entry carries the avcC box, with all samples in a single
// chunk.
Bytes Mp4(const Bytes& avcC, const std::vector<Bytes>& samples) {
  testing::IsoPlan plan;
  testing::IsoTrackPlan track;
  track.entry = "avc1";
  track.config = testing::IsoBox("avcC", avcC);
  track.chunks = {samples};
  plan.tracks = {track};
  return testing::BuildIso(plan).bytes;
}

// The SPS across two packets, more than a sighting's bytes in the first.
Bytes Ts() {
  testing::TsBuilder ts;
  // Stream type 0x1B on PID 0x100 marks the one elementary stream as H.264 in the program tables.
  const std::pair<std::uint8_t, std::uint16_t> video[] = {{0x1B, 0x100}};
  ts.Tables(video);
  // The 130 filler bytes push the SPS that follows the slice late into the first packet, so its
  // bytes continue in the next one.
  const Bytes slice = Cat({kIdr, testing::Filler(130)});
  ts.Packets(0x100, testing::PesPacket(0xE0, StartCoded({slice, k1080p, kPps, kIdr})), true);
  return ts.bytes();
}

Bytes Mkv(const Bytes& avcC, const Bytes& frame) {
  using namespace testing;
  // Builds a segment with one track, number 1, whose CodecPrivate is the avcC, and one cluster at
  // timestamp 0 holding the frame as a SimpleBlock.
  return Cat({MkvHeader(),
              MkvMaster(kMkvSegment,
                        {MkvMaster(kMkvTracks, {MkvTrackEntry({1, "V_MPEG4/ISO/AVC", avcC, {}})}),
                         MkvMaster(kMkvCluster,
                                   {MkvUnsigned(kMkvTimestamp, 0), MkvSimpleBlock(1, {frame})})})});
}

TEST(H264SurveyTest, KeepsTheFieldsOfEachDistinctSpsInEveryFraming) {
  // Keeps the first 20 bytes of the SPS, so the indication bytes are present but the unit stops
  // mid-way. The survey counts it by indication but reads no fields from it.
  const Bytes truncated(k1080p.begin(), k1080p.begin() + 20);
  const struct {
    const char* name;
    ContainerFormat format;
    Bytes file;
    std::map<Indication, std::uint64_t> counted;  // parameterSets()
    std::vector<Indication> read;                 // parameterSetFields()
  } cases[] = {
      {"bare stream",
       ContainerFormat::kElementary,
       StartCoded({k1080p, kPps, kIdr}),
       {{k1080pIndication, 1}},
       {k1080pIndication}},
      {"bare stream, three-byte start codes, the SPS repeated and another",
       ContainerFormat::kElementary,
       Cat({Hex("00 00 01"), k1080p, Hex("00 00 01"), kIdr, Hex("00 00 01"), k1080p,
            Hex("00 00 01"), k720p, Hex("00 00 01"), kIdr}),
       {{k1080pIndication, 2}, {k720pIndication, 1}},
       {k720pIndication, k1080pIndication}},
      {"bare stream ending with the SPS",
       ContainerFormat::kElementary,
       StartCoded({kIdr, k1080p}),
       {{k1080pIndication, 1}},
       {k1080pIndication}},
      {"bare stream, the SPS cut short by the next unit",
       ContainerFormat::kElementary,
       StartCoded({truncated, kPps, kIdr}),
       {{k1080pIndication, 1}},
       {}},
      {"bare stream ending inside the SPS",
       ContainerFormat::kElementary,
       StartCoded({kIdr, truncated}),
       {{k1080pIndication, 1}},
       {}},
      {"transport stream, the SPS across packets",
       ContainerFormat::kTransportStream,
       Ts(),
       {{k1080pIndication, 1}},
       {k1080pIndication}},
      {"MP4, the SPS in the avcC only",
       ContainerFormat::kMp4,
       Mp4(AvcC(k1080p), {LengthPrefixed({kIdr})}),
       {},
       {k1080pIndication}},
      {"MP4, another SPS in the samples",
       ContainerFormat::kMp4,
       Mp4(AvcC(k1080p), {LengthPrefixed({kIdr}), LengthPrefixed({k720p, kPps, kIdr})}),
       {{k720pIndication, 1}},
       {k720pIndication, k1080pIndication}},
      {"MP4, an avcC whose SPS is cut short",
       ContainerFormat::kMp4,
       Mp4(AvcC(truncated), {LengthPrefixed({kIdr})}),
       {},
       {}},
      {"Matroska, the SPS in the CodecPrivate only",
       ContainerFormat::kMatroska,
       Mkv(AvcC(k1080p), LengthPrefixed({kIdr})),
       {},
       {k1080pIndication}},
  };
  for (const auto& c : cases) {
    // A piece of 1 splits everything, 7 lands boundaries at odd points inside units, and 4096
    // hands over each file whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const StreamSurvey survey = SurveyOf(c.file, c.format, piece);
      EXPECT_EQ(survey.parameterSets(), c.counted);
      std::vector<Indication> read;
      // parameterSetFields is visited in key order, which is why the expected lists put the 720p
      // indication before the 1080p one whatever order the stream holds them in.
      for (const auto& [indication, fields] : survey.parameterSetFields()) {
        read.push_back(indication);
      }
      EXPECT_EQ(read, c.read);
      // The field checks run only where that indication was read. Truncated cases read nothing and
      // skip them.
      if (const auto found = survey.parameterSetFields().find(k1080pIndication);
          found != survey.parameterSetFields().end()) {
        const H264SpsFields& f = found->second;
        EXPECT_EQ(f.width, 1920u);
        EXPECT_EQ(f.height, 1080u);
        // An ASSERT here returns from the whole test, so a missing timing or HRD ends every
        // remaining case instead of reading an empty optional.
        ASSERT_TRUE(f.timing && f.nalHrd);
        // H.264 timing counts two ticks a frame, so time_scale 60 is the stream's 30 frames a
        // second.
        EXPECT_EQ(f.timing->timeScale, 60u);
        EXPECT_EQ(f.nalHrd->bitRate, 20'000'000u);
      }
      if (const auto found = survey.parameterSetFields().find(k720pIndication);
          found != survey.parameterSetFields().end()) {
        EXPECT_EQ(found->second.width, 1280u);
        EXPECT_EQ(found->second.height, 720u);
      }
    }
  }
}

// Surveys of consecutive stretches join as one survey of the whole: the first SPS of an
// indication keeps its fields, within the bound.
TEST(H264SurveyTest, AppendKeepsTheFirstFieldsOfEachIndication) {
  StreamSurvey first;
  first.AddParameterSetFields(k720p);
  StreamSurvey later;
  // The later stretch sees the 1080p SPS first, then a changed 720p SPS whose indication is
  // already taken by the first stretch.
  later.AddParameterSetFields(k1080p);
  Bytes otherWidth = k720p;
  otherWidth[7] = 0x48;  // the same indication, pic_width_in_mbs_minus1 71: 1152 wide
  later.AddParameterSetFields(otherWidth);
  // Inside one survey the changed SPS is the first of its indication, so it is the one kept.
  ASSERT_EQ(later.parameterSetFields().size(), 2u);
  EXPECT_EQ(later.parameterSetFields().at(k720pIndication).width, 1152u);
  // Append keeps first's own 1280-wide fields for the shared indication and adds only the 1080p
  // indication it lacks.
  first.Append(later);
  ASSERT_EQ(first.parameterSetFields().size(), 2u);
  EXPECT_EQ(first.parameterSetFields().at(k720pIndication).width, 1280u);
  EXPECT_EQ(first.parameterSetFields().at(k1080pIndication).width, 1920u);

  StreamSurvey full;
  for (std::uint8_t level = 10; full.parameterSetFields().size() < StreamSurvey::kMaxFormats;
       ++level) {
    // Changing only the level byte gives a new indication on each pass. The loop stops once the
    // map holds kMaxFormats entries.
    Bytes sps = k720p;
    sps[3] = level;
    full.AddParameterSetFields(sps);
  }
  // A full survey takes no new indication from the one appended, so 1080p's fields are dropped.
  full.Append(first);
  EXPECT_EQ(full.parameterSetFields().size(), StreamSurvey::kMaxFormats);
  EXPECT_FALSE(full.parameterSetFields().contains(k1080pIndication));
}

}  // namespace
}  // namespace stavrin
