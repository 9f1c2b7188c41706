// The survey a report keeps: what it records from sightings, the parsing of the sequence header
// and extension behind it, and the join of stretches surveyed apart.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/mpeg2/StreamSurvey.h"

namespace stavrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct HeaderFields {
  std::uint32_t width = 720;
  std::uint32_t height = 576;
  std::uint8_t frameRateCode = 3;  // 25
  std::uint32_t bitRateValue = 20000;
  std::uint32_t vbvValue = 112;
};

// The 8 bytes of a sequence_header() after its start code value.
Bytes HeaderBytes(const HeaderFields& f) {
  return {static_cast<std::uint8_t>(f.width >> 4),
          static_cast<std::uint8_t>(((f.width & 0xF) << 4) | (f.height >> 8)),
          static_cast<std::uint8_t>(f.height & 0xFF),
          static_cast<std::uint8_t>(0x20 | f.frameRateCode),  // aspect 4:3
          static_cast<std::uint8_t>(f.bitRateValue >> 10),
          static_cast<std::uint8_t>((f.bitRateValue >> 2) & 0xFF),
          static_cast<std::uint8_t>(((f.bitRateValue & 3) << 6) | 0x20 | (f.vbvValue >> 5)),
          static_cast<std::uint8_t>((f.vbvValue & 0x1F) << 3)};
}

struct ExtensionFields {
  std::uint8_t indication = 0x48;
  std::uint8_t chroma = 1;
  std::uint8_t horizontalSizeExtension = 0;
  std::uint8_t verticalSizeExtension = 0;
  std::uint32_t bitRateExtension = 0;
  std::uint8_t vbvExtension = 0;
  std::uint8_t frameRateN = 0;
  std::uint8_t frameRateD = 0;
};

// The 6 bytes of a sequence_extension() from its identifier byte on; progressive.
Bytes ExtensionBytes(const ExtensionFields& f) {
  return {static_cast<std::uint8_t>(0x10 | (f.indication >> 4)),
          static_cast<std::uint8_t>(((f.indication & 0xF) << 4) | 0x08 | (f.chroma << 1) |
                                    (f.horizontalSizeExtension >> 1)),
          static_cast<std::uint8_t>(((f.horizontalSizeExtension & 1u) << 7) |
                                    (std::uint32_t{f.verticalSizeExtension} << 5) |
                                    (f.bitRateExtension >> 7)),
          static_cast<std::uint8_t>(((f.bitRateExtension & 0x7F) << 1) | 1),
          f.vbvExtension,
          static_cast<std::uint8_t>((f.frameRateN << 5) | f.frameRateD)};
}

Sighting Make(Sighting::Kind kind, std::uint8_t value, std::uint64_t offset, const Bytes& bytes) {
  Sighting sighting;
  sighting.kind = kind;
  sighting.value = value;
  sighting.offset = offset;
  sighting.available = static_cast<std::uint8_t>(std::min(bytes.size(), kSightingBytes));
  std::copy_n(bytes.begin(), sighting.available, sighting.bytes.begin());
  return sighting;
}

// Sightings in stream order, with file offsets that follow from the bytes each start code adds.
class SightingList {
 public:
  // A start code the detector completes, then `bytes` after its value.
  SightingList& StartCode(std::uint8_t value, const Bytes& bytes = {}) {
    sightings_.push_back(Make(Sighting::Kind::kStartCode, value, at_ + 3, bytes));
    at_ += 4 + bytes.size();
    return *this;
  }
  // A sequence extension a patch rewrites: its start code and the extension sighting.
  SightingList& Extension(const Bytes& bytes) {
    StartCode(kExtensionStartCode, bytes);
    sightings_.push_back(Make(Sighting::Kind::kSequenceExtension, 0xB5, at_ - bytes.size(), bytes));
    return *this;
  }
  SightingList& Sequence(const HeaderFields& header = {}, const ExtensionFields& extension = {}) {
    return StartCode(kSequenceHeaderCode, HeaderBytes(header)).Extension(ExtensionBytes(extension));
  }

  const std::vector<Sighting>& sightings() const { return sightings_; }

 private:
  static constexpr std::uint8_t kExtensionStartCode = 0xB5;
  std::vector<Sighting> sightings_;
  std::uint64_t at_ = 0;
};

StreamSurvey Survey(const std::vector<Sighting>& sightings, std::size_t from = 0,
                    std::size_t to = SIZE_MAX) {
  StreamSurvey survey;
  for (std::size_t i = from; i < std::min(to, sightings.size()); ++i) {
    survey.Take(sightings[i]);
  }
  return survey;
}

// What a report reads of a survey.
void ExpectSameRecord(const StreamSurvey& actual, const StreamSurvey& expected) {
  EXPECT_EQ(actual.startCodes(), expected.startCodes());
  EXPECT_EQ(actual.sequenceHeaders(), expected.sequenceHeaders());
  EXPECT_EQ(actual.sequenceExtensions(), expected.sequenceExtensions());
  EXPECT_EQ(actual.profileAndLevelCounts(), expected.profileAndLevelCounts());
  EXPECT_EQ(actual.truncatedExtension(), expected.truncatedExtension());
  EXPECT_EQ(actual.packStartCodes(), expected.packStartCodes());
  EXPECT_EQ(actual.firstPackOffset(), expected.firstPackOffset());
  EXPECT_EQ(actual.pictureCodingTypes(), expected.pictureCodingTypes());
  EXPECT_EQ(actual.formats(), expected.formats());
  EXPECT_EQ(actual.headersOfFormatsNotKept(), expected.headersOfFormatsNotKept());
}

TEST(SequenceHeaderTest, EveryFieldIncludingTheExtensionsHighBits) {
  const Bytes header = HeaderBytes({1920, 1080, 4, 0x3FFFE, 0x3FF});
  const Bytes extension = ExtensionBytes({0x82, 2, 1, 2, 0xABC, 0x12, 1, 3});
  const PictureFormat picture =
      DescribePicture(*ParseSequenceHeader(header), *ParseSequenceExtension(extension));
  EXPECT_EQ(picture.width, 4096u + 1920u);
  EXPECT_EQ(picture.height, 2u * 4096u + 1080u);
  EXPECT_EQ(picture.frameRate, (FrameRate{30000 * 2, 1001 * 4}));
  EXPECT_EQ(picture.chroma, ChromaFormat::k422);
  EXPECT_TRUE(picture.progressive);
  EXPECT_EQ(picture.bitRate, ((std::uint64_t{0xABC} << 18) | 0x3FFFE) * 400);
  EXPECT_EQ(picture.vbvBits, ((std::uint64_t{0x12} << 10) | 0x3FF) * 16384);
  EXPECT_EQ(ParseSequenceExtension(extension)->profileAndLevel, 0x82);
}

TEST(SequenceHeaderTest, VariableBitRateReservedFrameRateAndShortInput) {
  const PictureFormat picture = DescribePicture(
      *ParseSequenceHeader(HeaderBytes({.frameRateCode = 9, .bitRateValue = 0x3FFFF})),
      *ParseSequenceExtension(ExtensionBytes({})));
  EXPECT_EQ(picture.bitRate, std::nullopt);
  EXPECT_EQ(picture.frameRate, std::nullopt);
  EXPECT_STREQ(FrameRateCodeFault(9), "reserved");
  EXPECT_STREQ(FrameRateCodeFault(0), "forbidden");

  const Bytes header = HeaderBytes({});
  EXPECT_FALSE(ParseSequenceHeader(std::span(header).first(7)));
  const Bytes extension = ExtensionBytes({});
  EXPECT_FALSE(ParseSequenceExtension(std::span(extension).first(5)));
  const Bytes displayExtension = {0x25, 0, 0, 0, 0, 0};  // identifier 2
  EXPECT_FALSE(ParseSequenceExtension(displayExtension));
}

TEST(SequenceHeaderTest, TheFixtureReadsAsFfmpegWroteIt) {
  std::ifstream file(STAVRIN_FIXTURE_DIR "/testsrc-420.m2v", std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(stream.size(), 22u);
  ASSERT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{0, 0, 1, 0xB3}));
  const PictureFormat picture =
      DescribePicture(*ParseSequenceHeader(std::span(stream).subspan(4)),
                      *ParseSequenceExtension(std::span(stream).subspan(16)));
  EXPECT_EQ(picture.width, 176u);
  EXPECT_EQ(picture.height, 144u);
  EXPECT_EQ(picture.frameRate, (FrameRate{25, 1}));
  EXPECT_EQ(picture.chroma, ChromaFormat::k420);
}

TEST(StreamSurveyTest, CountsAndTheFirstPackStartCode) {
  SightingList list;
  list.Sequence()
      .StartCode(0xB8, {0, 0, 0, 0})
      .StartCode(0x00, {0, 0, 0, 0})
      .Sequence({}, {.indication = 0x85})
      .StartCode(0xBA)
      .StartCode(0xBA)
      // After a pack start code a patch rewrites nothing: a start code, not an extension.
      .StartCode(0xB5, ExtensionBytes({}))
      // Picture headers: an I and a B picture, and one whose coding type the stream cuts off.
      .StartCode(0x00, {0x01, 0x08})
      .StartCode(0x00, {0x02, 0x18})
      .StartCode(0x00, {0x03});
  StreamSurvey survey = Survey(list.sightings());
  // The stream ends one byte into a sequence extension.
  survey.Take(Make(Sighting::Kind::kSequenceExtension, 0xB5, 1000, {0x14}));

  EXPECT_EQ(survey.startCodes(), 12u);
  EXPECT_EQ(survey.sequenceHeaders(), 2u);
  EXPECT_EQ(survey.sequenceExtensions(), 3u);
  EXPECT_EQ(survey.profileAndLevelCounts(),
            (std::map<std::uint8_t, std::uint64_t>{{0x48, 1}, {0x85, 1}}));
  EXPECT_TRUE(survey.truncatedExtension());
  EXPECT_EQ(survey.packStartCodes(), 2u);
  EXPECT_EQ(survey.firstPackOffset(), 2u * 22u + 2u * 8u);
  // The one picture header before holds 0 (forbidden).
  EXPECT_EQ(survey.pictureCodingTypes(), (std::array<std::uint64_t, 8>{1, 1, 0, 1, 0, 0, 0, 0}));
}

TEST(StreamSurveyTest, KeepsEachDistinctFormatOnceWithItsCountAndFirstOffset) {
  const HeaderFields hd{.width = 1920, .height = 1080};
  SightingList list;
  list.Sequence()
      .StartCode(0x00, {0, 0})
      .Sequence()                          // the same again: counted, not kept twice
      .Sequence(hd, {.chroma = 2})         // the second half changes format
      .Sequence({}, {.indication = 0x44})  // the same picture declared otherwise
      .Sequence(hd, {.chroma = 2});
  const StreamSurvey survey = Survey(list.sightings());
  ASSERT_EQ(survey.formats().size(), 3u);
  const auto& formats = survey.formats();
  EXPECT_EQ((std::vector<std::uint64_t>{formats[0].sequenceHeaders, formats[1].sequenceHeaders,
                                        formats[2].sequenceHeaders}),
            (std::vector<std::uint64_t>{2, 2, 1}));
  EXPECT_EQ((std::vector<std::uint64_t>{formats[0].firstOffset, formats[1].firstOffset,
                                        formats[2].firstOffset}),
            (std::vector<std::uint64_t>{0, 2 * 22 + 6, 3 * 22 + 6}));
  EXPECT_EQ(formats[1].picture.width, 1920u);
  EXPECT_EQ(formats[1].picture.chroma, ChromaFormat::k422);
  EXPECT_EQ(formats[2].profileAndLevel, 0x44);
}

TEST(StreamSurveyTest, OnlyTheExtensionRightAfterAHeaderDescribesIt) {
  const Bytes header = HeaderBytes({});
  SightingList list;
  list.StartCode(0xB3, header)
      .StartCode(0xB2, {0, 0})  // user data between them: this header has no extension
      .Extension(ExtensionBytes({}))
      .StartCode(0xB3, Bytes(header.begin(), header.begin() + 5));  // the file ends inside it
  const StreamSurvey survey = Survey(list.sightings());
  EXPECT_EQ(survey.sequenceHeaders(), 2u);
  EXPECT_EQ(survey.sequenceExtensions(), 1u);
  EXPECT_TRUE(survey.formats().empty());
}

TEST(StreamSurveyTest, MemoryStaysBoundedBeyondTheKeptFormats) {
  SightingList list;
  for (std::uint32_t i = 0; i < StreamSurvey::kMaxFormats + 3; ++i) {
    list.Sequence({.width = 16 + 16 * i});
  }
  list.Sequence({.width = 16});  // a kept format comes back
  const StreamSurvey survey = Survey(list.sightings());
  EXPECT_EQ(survey.formats().size(), StreamSurvey::kMaxFormats);
  EXPECT_EQ(survey.formats().front().sequenceHeaders, 2u);
  EXPECT_EQ(survey.headersOfFormatsNotKept(), 3u);
}

// The parallel data path surveys stretches apart and joins them: every split point, including
// one between a header and its extension and one between an extension's two sightings, must give
// what one survey of the whole gives.
TEST(StreamSurveyTest, StretchesJoinedGiveTheSurveyOfTheWhole) {
  SightingList list;
  list.StartCode(0x00, {0x00, 0x08})
      .Sequence()
      .StartCode(0xB8, {0, 0, 0, 0})
      .Sequence({.width = 1920, .height = 1080}, {.chroma = 2})
      .StartCode(0xBA)
      .Sequence()
      .StartCode(0xB3, HeaderBytes({.width = 352, .height = 288}))  // ends on a header
      ;
  const std::vector<Sighting>& all = list.sightings();
  const StreamSurvey whole = Survey(all);
  for (std::size_t first = 0; first <= all.size(); ++first) {
    for (std::size_t second = first; second <= all.size(); ++second) {
      SCOPED_TRACE(std::to_string(first) + ", " + std::to_string(second));
      StreamSurvey joined = Survey(all, 0, first);
      joined.Append(Survey(all, first, second));
      joined.Append(Survey(all, second));
      ExpectSameRecord(joined, whole);
    }
  }
  EXPECT_EQ(whole.formats().size(), 2u);
}

TEST(StreamSurveyTest, AHeaderAtTheEndOfAStretchMeetsTheNextStretchsExtension) {
  SightingList list;
  list.StartCode(0xB3, HeaderBytes({})).Extension(ExtensionBytes({}));
  StreamSurvey earlier = Survey(list.sightings(), 0, 1);
  StreamSurvey later = Survey(list.sightings(), 1);
  EXPECT_TRUE(earlier.formats().empty());
  EXPECT_TRUE(later.formats().empty());
  earlier.Append(later);
  ASSERT_EQ(earlier.formats().size(), 1u);
  EXPECT_EQ(earlier.formats().front().firstOffset, 0u);
}

}  // namespace
}  // namespace stavrin
