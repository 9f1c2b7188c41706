// HEVC's configuration record: its own level and every VPS's and SPS's are copies, found where
// they lie (behind escapes), and a relabel lowers the sub-layer levels above the new one with them.

#include <gtest/gtest.h>

#include <vector>

#include "StreamBuilder.h"
#include "format/ConfigRecord.h"
#include "format/hevc/ConfigRecord.h"
#include "format/hevc/ParameterSetLayout.h"

namespace stavrin::testing {
namespace {

// An hvcC of Main 5.1 holding one SPS of three sub-layers (general 5.1, sub-layer 0 at 6 with
// its profile, sub-layer 1 at 3), 4-byte lengths.
Bytes Record(const Bytes& sps) {
  Bytes record =
      Hex("01 01 60 00 00 00 90 00 00 00 00 00 99 f0 00 fc fd f8 f8 00 00 0f 01"
          " a1 00 01");
  record.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  record.push_back(static_cast<std::uint8_t>(sps.size()));
  record.insert(record.end(), sps.begin(), sps.end());
  return record;
}

TEST(HevcConfigRecordTest, CopiesLieBehindEscapesAndSubLayersAboveAreLowered) {
  const Bytes sps =
      Hex("42 01 05 01 60 00 00 03 00 90 00 00 03 00 00 03 00 99 d0 00"
          " 01 60 00 00 03 00 90 00 00 03 00 00 03 00 b4 5a 77");
  const Bytes record = Record(sps);
  const std::size_t spsAt = 28;  // after the fixed part, the array's header and the length
  ASSERT_EQ(HevcLengthBytes(record), 4);
  const std::vector<RecordCopy> copies = CopiesInRecord(Codec::kHevc, record);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].at, 12u);
  EXPECT_EQ(copies[0].indication, HevcIndication(1, false, 153));
  EXPECT_EQ(copies[1].at, spsAt + 17);
  EXPECT_EQ(copies[1].indication, HevcIndication(1, false, 153));
  const std::vector<RecordCopy::Bounded> subLevels = {{spsAt + 34, 180}, {spsAt + 35, 90}};
  EXPECT_EQ(copies[1].bounded, subLevels);

  struct Case {
    std::uint8_t level;
    std::vector<ByteEdit> edits;  // at file offset 1000 + index
  };
  const Case cases[] = {
      {123, {{1000 + spsAt + 17, 153, 123}, {1000 + spsAt + 34, 180, 123}}},
      {186, {{1000 + spsAt + 17, 153, 186}}},  // no sub-layer above 6.2
      {60,
       {{1000 + spsAt + 17, 153, 60}, {1000 + spsAt + 34, 180, 60}, {1000 + spsAt + 35, 90, 60}}},
  };
  for (const Case& c : cases) {
    std::vector<ByteEdit> edits;
    RewriteRecordCopy(Codec::kHevc, copies[1], 1000 + copies[1].at,
                      HevcRelabelled(copies[1].indication, c.level), edits);
    EXPECT_EQ(edits, c.edits) << "level_idc " << int(c.level);
  }
}

}  // namespace
}  // namespace stavrin::testing
