// The survey's record of a container's copies of the indication: one entry for each place, kind,
// value and state of its check, however often a table repeats; bounded; and the judgement of
// whether the copies and the extensions agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/CopyRecord.h"
#include "container/Demux.h"
#include "format/h264/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"
#include "pass/SurveyWork.h"

namespace stavrin {
namespace {

// A CopyGroup that returns a fixed list of copies and a fixed intact flag. Offset reads the first
// copy's offset, so every group built in these tests holds at least one copy. Rewrite returns an
// empty CopyRewrite, so no group here asks for any bytes to change.
class FakeGroup final : public CopyGroup {
 public:
  FakeGroup(std::vector<IndicationCopy> copies, bool intact)
      : copies_(std::move(copies)), intact_(intact) {}
  std::span<const IndicationCopy> Copies() const override { return copies_; }
  bool Intact() const override { return intact_; }
  std::string Name() const override { return "PMT section"; }
  std::uint64_t Offset() const override { return copies_.front().offset; }
  CopyRewrite Rewrite(std::span<const std::optional<Indication>> /*values*/) const override {
    return {};
  }

 private:
  std::vector<IndicationCopy> copies_;
  bool intact_;
};

// Hands on the next group with each piece, as a container hands on a table once it is whole.
class GroupsDemux final : public Demux {
 public:
  explicit GroupsDemux(std::vector<FakeGroup> groups) : groups_(std::move(groups)) {}
  // Ignores the bytes and the offset. Each call passes the next unsent group to the sink, calls
  // after the last group pass nothing, and every call returns true.
  bool Feed(std::span<std::uint8_t> /*bytes*/, std::uint64_t /*offset*/, DemuxSink& sink) override {
    if (next_ < groups_.size()) {
      sink.Copies(groups_[next_++]);
    }
    return true;
  }

 private:
  std::vector<FakeGroup> groups_;
  std::size_t next_ = 0;
};

// Builds a transport-descriptor copy whose value is the one-byte MPEG-2 indication. By default the
// copy holds both profile and level.
IndicationCopy Copy(StreamKey stream, std::string place, std::uint64_t offset,
                    std::uint8_t indication, CopyHolds holds = CopyHolds::kProfileAndLevel) {
  return {stream, CopyKind::kTransportDescriptor, holds, std::move(place),
          offset, Mpeg2Indication(indication)};
}

// Gives one zeroed 188-byte piece per group, so GroupsDemux passes each group to SurveyWork
// exactly once and in order. It then calls Finish(true) and returns the survey's records keyed by
// stream.
std::map<StreamKey, CopyRecord> Survey(std::vector<FakeGroup> groups) {
  const std::size_t pieces = groups.size();
  SurveyWork work(std::make_unique<GroupsDemux>(std::move(groups)));
  std::vector<std::uint8_t> bytes(188);
  for (std::size_t i = 0; i < pieces; ++i) {
    // Offsets step by 188 (0, 188, 376, …), as if the pieces were back-to-back transport packets.
    Piece piece{bytes.data(), bytes.size(), 0, i * bytes.size(), nullptr};
    work.Take(piece);
  }
  work.Finish(true);
  return work.TakeCopies();
}

using Entry = CopyRecord::Entry;

// Stream 0x100 sees 0x48 in 300 tables. 0x44 then arrives once intact and once with a bad check.
// 0x48 then returns. Stream 0x101 sees 0x85 in the same 300 tables only.
TEST(CopyRecordTest, RepetitionsOfATableAreOneEntryEachChangeAnother) {
  const std::string pmt = "PMT of program 1 (PID 0x1000)";
  std::vector<FakeGroup> groups;
  for (std::uint64_t i = 0; i < 300; ++i) {  // 30 s of a table every 100 ms
    groups.push_back(
        {{Copy(0x100, pmt, 1000 + i * 188, 0x48), Copy(0x101, pmt, 1005 + i * 188, 0x85)}, true});
  }
  groups.push_back({{Copy(0x100, pmt, 90'000, 0x44)}, true});   // the table changes
  groups.push_back({{Copy(0x100, pmt, 91'000, 0x44)}, false});  // its CRC is wrong
  groups.push_back({{Copy(0x100, pmt, 92'000, 0x48)}, true});   // back as it was

  const std::map<StreamKey, CopyRecord> copies = Survey(std::move(groups));
  ASSERT_EQ(copies.size(), 2u);
  const auto kind = CopyKind::kTransportDescriptor;
  const auto both = CopyHolds::kProfileAndLevel;
  const auto says = [](std::uint8_t indication) { return Mpeg2Indication(indication); };
  // Each entry holds place, kind, holds, value, intact, repetitions and first offset. The 0x48 at
  // 92'000 folds back into the first entry, giving 300 + 1 = 301, and the entry keeps its first
  // offset of 1000. The two 0x44 copies stay apart because only their intact flags differ.
  EXPECT_EQ(copies.at(0x100).entries(),
            (std::vector<Entry>{{pmt, kind, both, says(0x48), true, 301, 1000},
                                {pmt, kind, both, says(0x44), true, 1, 90'000},
                                {pmt, kind, both, says(0x44), false, 1, 91'000}}));
  EXPECT_EQ(copies.at(0x101).entries(),
            (std::vector<Entry>{{pmt, kind, both, says(0x85), true, 300, 1005}}));
  EXPECT_EQ(copies.at(0x100).notKept(), 0u);
}

// Makes kMaxEntries + 3 places that are all different. The first kMaxEntries become entries and
// the last three only add to notKept. Seeing program 0 again raises the kept entry's count to 2
// and does not count as not kept.
TEST(CopyRecordTest, DistinctEntriesAreCappedAndTheRestCounted) {
  std::vector<FakeGroup> groups;
  for (std::uint64_t program = 0; program < CopyRecord::kMaxEntries + 3; ++program) {
    groups.push_back(
        {{Copy(0x100, "PMT of program " + std::to_string(program), program, 0x48)}, true});
  }
  groups.push_back({{Copy(0x100, "PMT of program 0", 999, 0x48)}, true});  // a kept one again
  const CopyRecord record = Survey(std::move(groups)).at(0x100);
  ASSERT_EQ(record.entries().size(), CopyRecord::kMaxEntries);
  EXPECT_EQ(record.entries().front().repetitions, 2u);
  EXPECT_EQ(record.notKept(), 3u);
}

// Each case maps each extension's indication byte to how often it was seen. It gives the expected
// reference byte, the index of the copy used as the reference when no extension exists, the
// indices of disagreeing copies, and whether the extensions disagree among themselves.
TEST(CopyRecordTest, AgreementOfExtensionsAndCopies) {
  struct Case {
    const char* name;
    std::map<std::uint8_t, std::uint64_t> extensions;
    std::vector<IndicationCopy> copies;
    std::optional<std::uint8_t> reference;
    std::optional<std::size_t> referenceCopy;
    std::vector<std::size_t> disagreeing;
    bool extensionsDisagree;
  };
  const auto profile = CopyHolds::kProfile;
  // With extensions 0x48 ×1 and 0x85 ×7, the reference is 0x85, copy 1 (0x48) disagrees, and the
  // mixed extensions set extensionsDisagree. With no extension, copy 0 holds a profile only and is
  // passed over, so copy 1 (0x85) becomes the reference and copies 2 and 3 disagree. When every
  // copy holds a profile only, copy 0 serves.
  const std::vector<Case> cases = {
      {"extensions alone", {{0x48, 10}}, {}, 0x48, {}, {}, false},
      {"copies say the same",
       {{0x48, 10}},
       {Copy(1, "a", 0, 0x48), Copy(1, "b", 9, 0x48)},
       0x48,
       {},
       {},
       false},
      {"a copy left at the old value",
       {{0x48, 10}},
       {Copy(1, "a", 0, 0x48), Copy(1, "b", 9, 0x85)},
       0x48,
       {},
       {1},
       false},
      {"a copy of the profile agrees whatever the level",
       {{0x44, 10}},
       {Copy(1, "esds", 0, 0x40, profile)},
       0x44,
       {},
       {},
       false},
      {"a copy of another profile",
       {{0x85, 10}},
       {Copy(1, "esds", 0, 0x40, profile)},
       0x85,
       {},
       {0},
       false},
      {"copies are held to what most extensions say",
       {{0x48, 1}, {0x85, 7}},
       {Copy(1, "a", 0, 0x85), Copy(1, "b", 0, 0x48)},
       0x85,
       {},
       {1},
       true},
      {"no extension: held to the first whole copy",
       {},
       {Copy(1, "esds", 0, 0x80, profile), Copy(1, "a", 0, 0x85), Copy(1, "b", 0, 0x82),
        Copy(1, "c", 0, 0x48)},
       0x85,
       1,
       {2, 3},
       false},
      {"no extension, profiles only",
       {},
       {Copy(1, "x", 0, 0x40, profile), Copy(1, "y", 0, 0x10, profile)},
       0x40,
       0,
       {1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, with every copy taken as intact, so no case depends on another.
    CopyRecord record;
    for (const IndicationCopy& copy : c.copies) {
      record.Take(copy, true);
    }
    std::map<Indication, std::uint64_t> declared;
    for (const auto& [indication, count] : c.extensions) {
      declared.emplace(Mpeg2Indication(indication), count);
    }
    const CopyAgreement agreement = JudgeCopies(declared, record);
    ASSERT_EQ(agreement.reference.has_value(), c.reference.has_value());
    if (c.reference) {
      EXPECT_EQ(ProfileAndLevelByte(*agreement.reference), *c.reference);
    }
    EXPECT_EQ(agreement.referenceCopy, c.referenceCopy);
    EXPECT_EQ(agreement.disagreeing, c.disagreeing);
    EXPECT_EQ(agreement.extensionsDisagree, c.extensionsDisagree);
    // Agree is expected to be true only when no copy disagrees and the extensions agree among
    // themselves.
    EXPECT_EQ(agreement.Agree(), c.disagreeing.empty() && !c.extensionsDisagree);
  }
}

// An H.264 copy that keeps no constraint flags (an MXF AVC sub-descriptor without
// AVCProfileConstraint) is held to the stream's profile and level alone; one that keeps them, to
// its flags too. Without the flag it cannot say 1b where the profile writes 1b with it.
TEST(CopyRecordTest, AnH264CopyWithoutFlagsIsHeldToItsProfileAndLevel) {
  // The stream's flags are 0x40 or 0x50 while the copy's are 0x00. A flagless copy is judged on
  // profile and level alone, so the Main 4.1 pair agrees. Holding the same copy to
  // kProfileAndLevel makes the flags count, and it disagrees.
  const auto flagless = CopyHolds::kProfileAndLevelWithoutFlags;
  const struct {
    const char* name;
    Indication stream;
    CopyHolds holds;
    Indication copy;
    bool agrees;
  } cases[] = {
      {"Main 4.1, flags unknown", H264Indication(77, 0x40, 41), flagless,
       H264Indication(77, 0x00, 41), true},
      {"Main 4.1, another level", H264Indication(77, 0x40, 41), flagless,
       H264Indication(77, 0x00, 31), false},
      {"Main 1b: level_idc 11 alone says 1.1", H264Indication(77, 0x50, 11), flagless,
       H264Indication(77, 0x00, 11), false},
      {"High 1b", H264Indication(100, 0x00, 9), flagless, H264Indication(100, 0x00, 9), true},
      {"flags kept, and other", H264Indication(77, 0x40, 41), CopyHolds::kProfileAndLevel,
       H264Indication(77, 0x00, 41), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyRecord record;
    // A single intact MXF sub-descriptor copy, so the result rests on that one copy.
    record.Take({1, CopyKind::kMxfAvcSubDescriptor, c.holds, "AVC sub-descriptor", 0, c.copy},
                true);
    // The stream's own indication stands as the only extension, seen three times, so it is the
    // reference.
    const CopyAgreement agreement = JudgeCopies({{c.stream, 3}}, record);
    EXPECT_EQ(agreement.disagreeing.empty(), c.agrees);
  }
}

}  // namespace
}  // namespace stavrin
