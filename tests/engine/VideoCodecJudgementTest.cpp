// Streams whose container names no codec (a bare stream, a program stream's video ids) are
// judged by their first bytes. MPEG-2's slice start codes share every value of an H.264 NAL unit
// header, so a stream cut in the middle of a picture must not read as H.264: it would be
// scanned for SPSs it does not have, and a slice's byte written over.

#include <gtest/gtest.h>

#include "ContainerBuilder.h"
#include "StreamBuilder.h"
#include "container/ProgramStreamVideoCodecs.h"
#include "format/BareStreamCodec.h"

namespace stavrin::testing {
namespace {

// libx264's SPS of a 1280x720 High 3.2 stream, and an access unit delimiter.
const Bytes kSps =
    Hex("00 00 00 01 67 64 00 20 ac d9 40 50 05 bb 01 10 00 00 03 00 10 00 00 07 80 f1 83 19 60");
const Bytes kAud = Hex("00 00 00 01 09 10");
// A slice of MPEG-2 picture data whose start code value and next byte look like an SPS of a
// known profile, and one like an access unit delimiter: a stream cut before its next picture.
const Bytes kSliceLikeSps = Hex("00 00 01 67 64 00 33 12 34 56 78 9a bc de f0");
const Bytes kSliceLikeAud = Hex("00 00 01 09 10 8f 33 21 00 00 01 0a 10 45");
const Bytes kPicture = Hex("00 00 01 00 00 0f ff f8");

TEST(VideoCodecJudgementTest, ABareStreamIsH264OnlyWhereAUnitReadsAsOneThroughout) {
  struct Case {
    const char* name;
    Bytes head;
    Codec codec;
  };
  const Case cases[] = {
      {"sps", kSps, Codec::kH264},
      {"delimiter then sps", Cat({kAud, kSps}), Codec::kH264},
      {"mpeg-2 sequence", SequenceStart(0x85), Codec::kMpeg2Video},
      {"slice like an sps, then a picture", Cat({kSliceLikeSps, kPicture}), Codec::kMpeg2Video},
      {"slice like a delimiter, then a picture", Cat({kSliceLikeAud, kPicture}),
       Codec::kMpeg2Video},
      {"delimiter cut by the head's end", Hex("00 00 01 09 10"), Codec::kMpeg2Video},
      {"sps cut by the head's end", Bytes(kSps.begin(), kSps.begin() + 12), Codec::kMpeg2Video},
      {"nothing deciding", Filler(64), Codec::kMpeg2Video},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BareStreamCodec(c.head), c.codec) << c.name;
  }
}

// A program stream's video codec: the map's stream_type where it names one, else the stream's
// first bytes, gathered across packets, each id its own.
TEST(VideoCodecJudgementTest, AProgramStreamsVideoIsNamedByItsMapElseItsFirstBytes) {
  const Bytes h264 = Cat({kAud, kSps, Filler(40)});
  const Bytes mpeg2 = Cat({SequenceStart(0x48), Filler(40)});
  const auto map = [](std::uint8_t type, std::uint8_t id) {
    const TableStream streams[] = {{type, id, {}}};
    return ProgramStreamMap(streams);
  };
  struct Case {
    const char* name;
    Bytes map;  // before the packets, if any
    Codec e0;   // of stream 0xE0, which carries MPEG-2 video
    Codec e2;   // of stream 0xE2, which carries H.264, its SPS parted between two packets
  };
  const Case cases[] = {
      {"no map", {}, Codec::kMpeg2Video, Codec::kH264},
      {"h264 named", map(0x1B, 0xE2), Codec::kMpeg2Video, Codec::kH264},
      {"mpeg-2 named over h264 bytes", map(0x02, 0xE2), Codec::kMpeg2Video, Codec::kMpeg2Video},
      {"h264 named over mpeg-2 bytes", map(0x1B, 0xE0), Codec::kH264, Codec::kH264},
      {"mpeg-4 visual named", map(0x10, 0xE0), Codec::kOther, Codec::kH264},
      {"a private type leaves the bytes to say", map(0x80, 0xE2), Codec::kMpeg2Video, Codec::kH264},
  };
  for (const Case& c : cases) {
    Bytes ps;
    AppendPack(ps);
    ps.insert(ps.end(), c.map.begin(), c.map.end());
    AppendPes(ps, 0xE2, std::span<const std::uint8_t>(h264).first(12));
    AppendPes(ps, 0xE0, mpeg2);
    AppendPes(ps, 0xE2, std::span<const std::uint8_t>(h264).subspan(12));
    const VideoIdCodecs codecs = ProgramStreamVideoCodecs(ps);
    EXPECT_EQ(codecs[0x0], c.e0) << c.name;
    EXPECT_EQ(codecs[0x2], c.e2) << c.name;
    EXPECT_EQ(codecs[0x5], Codec::kMpeg2Video) << c.name << ": an id the head does not reach";
  }
}

}  // namespace
}  // namespace stavrin::testing
