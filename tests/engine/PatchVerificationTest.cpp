// Reading a patch's result back: a faithful result passes, and each way a result can be wrong
// is caught at its first difference.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ContainerBuilder.h"
#include "EngineDrivers.h"
#include "PatchVerification.h"
#include "StreamBuilder.h"
#include "TempFiles.h"
#include "journal/Journal.h"

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

// The indication byte most tests patch to and verify against; Patch splits it into a profile code
// and a level code, and the in-place test below shows where its two nibbles land.
constexpr std::uint8_t k422Main = 0x85;

// Reads the fixture afresh on every call, so each test gets its own copy to change.
Bytes FixtureBytes() {
  return ReadFile(fs::path(STAVRIN_FIXTURE_DIR) / "testsrc-420.m2v");
}

class PatchVerificationTest : public ::testing::Test {
 protected:
  // Runs one whole job and keeps only its outcome, not the host calls. An empty destination means
  // in place, and all-or-nothing is set so an in-place job shows its edits before it writes any.
  JobOutcome Patch(const fs::path& source, const fs::path& dest, std::uint8_t indication,
                   ContainerHandling containers = ContainerHandling::kElementaryOnly) {
    JobRequest request;
    request.sourcePath = PathText(source);
    request.destPath = PathText(dest);
    request.inPlace = dest.empty();
    request.profileCode = ProfileCodeOf(indication);
    request.levelCode = LevelCodeOf(indication);
    request.environment.inPlaceAllOrNothing = true;
    request.environment.containers = containers;
    return RunJob(request).outcome;
  }
  TempDir dir_;
};

TEST_F(PatchVerificationTest, CopyDiffersOnlyInTheCodesOfItsExtensions) {
  const Bytes original = FixtureBytes();
  const fs::path source = dir_ / "in.m2v";
  const fs::path dest = dir_ / "out.m2v";
  WriteFile(source, original);
  const JobOutcome job = Patch(source, dest, k422Main);
  ASSERT_EQ(job.end, JobEnd::kCompleted);
  ASSERT_GT(job.extensionsPatched, 0u);
  const Bytes patched = ReadFile(dest);
  // Verification of a faithful copy must count exactly the extensions the job patched.
  const VerifyOutcome good = VerifyCopy(PathText(source), PathText(dest), k422Main);
  EXPECT_EQ(good.end, VerifyOutcome::End::kVerified);
  EXPECT_EQ(good.extensions, job.extensionsPatched);

  // Zero serves as "not found": a match puts the identifier byte at i + 4, so it can never be
  // offset 0. The high nibble 1 picks out sequence extensions among other 0xB5 extensions.
  std::size_t firstExtension = 0;  // the identifier byte of the first sequence extension
  for (std::size_t i = 0; i + 4 < original.size() && firstExtension == 0; ++i) {
    if (original[i] == 0 && original[i + 1] == 0 && original[i + 2] == 1 &&
        original[i + 3] == 0xB5 && (original[i + 4] >> 4) == 1) {
      firstExtension = i + 4;
    }
  }
  ASSERT_NE(firstExtension, 0u);
  using D = VerifyOutcome::Difference;
  // Each case spoils a fresh copy of the good result and names the first difference verification
  // must report. Asking for 0x82 on an unspoiled file differs at firstExtension + 1: its high
  // nibble 8 matches what was written, only the low nibble differs. The short and long cases
  // report the offset where the shorter file ends.
  const struct {
    const char* name;
    std::function<void(Bytes&)> spoil;
    std::uint8_t indication;
    D difference;
    std::uint64_t offset;
  } cases[] = {
      {"a picture byte", [](Bytes& b) { b[b.size() / 2] ^= 1; }, k422Main, D::kByte,
       patched.size() / 2},
      {"a level left as it was",
       [&](Bytes& b) { b[firstExtension + 1] = original[firstExtension + 1]; }, k422Main, D::kByte,
       firstExtension + 1},
      {"another code asked for", [](Bytes&) {}, 0x82, D::kByte, firstExtension + 1},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }, k422Main, D::kDestinationShorter,
       patched.size() - 3},
      {"longer", [](Bytes& b) { b.push_back(0); }, k422Main, D::kDestinationLonger, patched.size()},
  };
  // Each case rewrites the destination, so earlier spoils don't carry over.
  for (const auto& c : cases) {
    Bytes spoiled = patched;
    c.spoil(spoiled);
    WriteFile(dest, spoiled);
    const VerifyOutcome bad = VerifyCopy(PathText(source), PathText(dest), c.indication);
    EXPECT_EQ(bad.end, VerifyOutcome::End::kDiffers) << c.name;
    EXPECT_EQ(bad.difference, c.difference) << c.name;
    EXPECT_EQ(bad.offset, c.offset) << c.name;
  }
  // With the destination gone, the open fails and the outcome names the path that could not be
  // opened.
  fs::remove(dest);
  const VerifyOutcome missing = VerifyCopy(PathText(source), PathText(dest), k422Main);
  EXPECT_EQ(missing.end, VerifyOutcome::End::kOpenFailed);
  EXPECT_EQ(missing.path, PathText(dest));
}

TEST_F(PatchVerificationTest, InPlaceEveryExtensionCarriesTheCodeAndEveryChangeHolds) {
  // Extensions start at 0, 307 and 323 (7 + 300 filler, then 6 + 10), so their identifier bytes
  // sit at 4, 311 and 327. The last is cut off after its identifier byte yet still counts as
  // patched.
  const Bytes stream = Cat({Hex("00 00 01 B5 14 8A 00"), Filler(300), Hex("00 00 01 B5 14 8A"),
                            Filler(10), Hex("00 00 01 B5 14")});
  const fs::path file = dir_ / "clip.m2v";
  WriteFile(file, stream);
  ASSERT_EQ(Patch(file, {}, k422Main).extensionsPatched, 3u);
  // Each change is offset, bytes before, bytes after. With 0x85, 0x14 0x8A becomes 0x18 0x5A: the
  // high nibble 8 goes into the identifier byte's low half, the low nibble 5 into the next byte's
  // high half. The cut-off extension changes only its one byte.
  const std::vector<JournalChange> changes{
      {4, {0x14, 0x8A}, {0x18, 0x5A}}, {311, {0x14, 0x8A}, {0x18, 0x5A}}, {327, {0x14}, {0x18}}};
  const VerifyOutcome good = VerifyInPlace(PathText(file), k422Main, 3, changes);
  EXPECT_EQ(good.end, VerifyOutcome::End::kVerified);
  EXPECT_EQ(good.extensions, 3u);

  using D = VerifyOutcome::Difference;
  // Expecting four extensions when three are there is a count difference; the count actually found
  // is still reported.
  const VerifyOutcome count = VerifyInPlace(PathText(file), k422Main, 4, changes);
  EXPECT_EQ(count.difference, D::kExtensionCount);
  EXPECT_EQ(count.extensions, 3u);
  // Asking for another code with no journal fails at the first extension, and reports the code it
  // holds.
  const VerifyOutcome code = VerifyInPlace(PathText(file), 0x48, 3, {});
  EXPECT_EQ(code.difference, D::kExtensionCode);
  EXPECT_EQ(code.offset, 4u);
  EXPECT_EQ(code.found, k422Main);
  // Only the second byte of the second change is altered, so the difference lands at 311 + 1 =
  // 312.
  std::vector<JournalChange> otherChange = changes;
  otherChange[1].after = {0x18, 0x5B};
  const VerifyOutcome change = VerifyInPlace(PathText(file), k422Main, 3, otherChange);
  EXPECT_EQ(change.end, VerifyOutcome::End::kDiffers);
  EXPECT_EQ(change.difference, D::kByte);
  EXPECT_EQ(change.offset, 312u);
}

// A container is read back through its demultiplexer: an extension whose two bytes lie in two
// PES packets, with audio between that looks like an extension, verifies in both modes, and a
// level byte left as it was is found at its own offset.
TEST_F(PatchVerificationTest, AContainerIsReadBackAsThePatchReadIt) {
  // The first PES packet ends right after the extension's first byte, so the two bytes to patch
  // fall in different packets. The audio packet between them holds bytes that look like
  // extensions, which must be neither counted nor patched.
  const Bytes video = SequenceStart(k422Main);  // the extension's first byte is video[16]
  const Bytes lookAlike = Hex("00 00 01 B5 18 5A 00 00 01 B5 18 5A");
  Bytes program;
  AppendPack(program);
  AppendPes(program, 0xE0, std::span(video).first(17));
  AppendPes(program, 0xC0, lookAlike);
  AppendPes(program, 0xE0, std::span(video).subspan(17));
  const fs::path source = dir_ / "in.mpg";
  const fs::path dest = dir_ / "out.mpg";
  WriteFile(source, program);
  const VerifyScope scope{ContainerHandling::kAuto, std::nullopt, {}};
  ASSERT_EQ(Patch(source, dest, 0x44, ContainerHandling::kAuto).extensionsPatched, 1u);
  const VerifyOutcome copied = VerifyCopy(PathText(source), PathText(dest), 0x44, nullptr, scope);
  EXPECT_EQ(copied.end, VerifyOutcome::End::kVerified);
  EXPECT_EQ(copied.extensions, 1u);

  Bytes patched = ReadFile(dest);
  // File offsets of every byte the copy changed; exactly two are expected, the split pair.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (patched[i] != program[i]) {
      changed.push_back(i);
    }
  }
  ASSERT_EQ(changed.size(), 2u);
  // A gap wider than the audio payload shows the look-alike bytes between them were left alone.
  ASSERT_GT(changed[1] - changed[0], lookAlike.size());  // the two bytes lie apart
  // Undoing the second patched byte must be reported at its offset in the file, not in the
  // demultiplexed video.
  patched[changed[1]] = program[changed[1]];
  WriteFile(dest, patched);
  const VerifyOutcome spoiled = VerifyCopy(PathText(source), PathText(dest), 0x44, nullptr, scope);
  EXPECT_EQ(spoiled.difference, VerifyOutcome::Difference::kByte);
  EXPECT_EQ(spoiled.offset, changed[1]);

  // Patching the source in place and verifying with no journal checks only the code each extension
  // carries.
  ASSERT_EQ(Patch(source, {}, 0x44, ContainerHandling::kAuto).extensionsPatched, 1u);
  EXPECT_EQ(VerifyInPlace(PathText(source), 0x44, 1, {}, nullptr, scope).end,
            VerifyOutcome::End::kVerified);
  const VerifyOutcome otherCode = VerifyInPlace(PathText(source), 0x48, 1, {}, nullptr, scope);
  EXPECT_EQ(otherCode.difference, VerifyOutcome::Difference::kExtensionCode);
  // The mismatch is reported at the extension's first patched byte, as found in the file.
  EXPECT_EQ(otherCode.offset, changed[0]);
}

// A source the verification finds refused (changed since the patch, say) is said to be refused
// as a container, with the reason, not taken for a bare stream's pack start code.
TEST_F(PatchVerificationTest, AContainerRefusedOnReadingBackIsNamedWithItsReason) {
  const Bytes video = SequenceStart(k422Main);
  Bytes program;
  AppendPack(program);
  AppendPes(program, 0xE0, video);
  AppendPes(program, 0xE0, Hex("00 00 01 B8 00 00 00 00"), PesOptions{false, true, false});
  const fs::path source = dir_ / "in.mpg";
  const fs::path dest = dir_ / "out.mpg";
  WriteFile(source, program);
  // Source and destination are identical and unpatched; the difference comes from the container
  // being refused, not from a byte mismatch.
  WriteFile(dest, program);
  const VerifyScope scope{ContainerHandling::kAuto, std::nullopt, {}};
  const VerifyOutcome refused = VerifyCopy(PathText(source), PathText(dest), 0x44, nullptr, scope);
  EXPECT_EQ(refused.end, VerifyOutcome::End::kDiffers);
  EXPECT_EQ(refused.difference, VerifyOutcome::Difference::kContainerRefused);
  EXPECT_NE(refused.refusal.find("carries a CRC of the packet before"), std::string::npos)
      << refused.refusal;
}

// The copy of the indication in a program stream map is checked with the extensions: a copy
// whose table byte is not what the patch writes fails, and so does a file patched in place whose
// table change does not hold.
TEST_F(PatchVerificationTest, ATablesCopyIsReadBackToo) {
  const TableStream streams[] = {{0x02, 0xE0, VideoStreamDescriptor(k422Main)}};
  const Bytes map = ProgramStreamMap(streams);
  Bytes program;
  AppendPack(program);
  program.insert(program.end(), map.begin(), map.end());
  AppendPes(program, 0xE0, SequenceStart(k422Main));
  // Counts back from the end of the map, past its four-byte CRC, to the descriptor's indication
  // byte. The assertion on the next line confirms it landed there.
  const std::size_t copyAt = 14 + map.size() - 4 - 2;  // the descriptor's indication byte
  ASSERT_EQ(program[copyAt], k422Main);
  const fs::path source = dir_ / "in.mpg";
  const fs::path dest = dir_ / "out.mpg";
  WriteFile(source, program);
  const VerifyScope scope{ContainerHandling::kAuto, std::nullopt, {}};
  ASSERT_EQ(Patch(source, dest, 0x44, ContainerHandling::kAuto).containerCopiesPatched, 1u);
  EXPECT_EQ(VerifyCopy(PathText(source), PathText(dest), 0x44, nullptr, scope).end,
            VerifyOutcome::End::kVerified);
  Bytes spoiled = ReadFile(dest);
  ASSERT_EQ(spoiled[copyAt], 0x44);
  // Putting the table copy back to its old value must be caught at exactly that offset.
  spoiled[copyAt] = k422Main;
  WriteFile(dest, spoiled);
  const VerifyOutcome copied = VerifyCopy(PathText(source), PathText(dest), 0x44, nullptr, scope);
  EXPECT_EQ(copied.difference, VerifyOutcome::Difference::kByte);
  EXPECT_EQ(copied.offset, copyAt);

  JobRequest request;
  request.sourcePath = PathText(source);
  request.inPlace = true;
  // Profile and level codes of 4 each; the verification below expects 0x44 from them.
  request.profileCode = 4;
  request.levelCode = 4;
  request.environment.inPlaceAllOrNothing = true;
  request.environment.containers = ContainerHandling::kAuto;
  std::vector<JournalChange> changes;
  // Captures the edits as journal changes and returns true so the job goes on to write them.
  request.environment.beforeWriting = [&](const EditGroups& edits,
                                          const std::vector<ByteEdit>& tables) {
    changes = ChangesOf(edits, tables);
    return true;
  };
  ASSERT_EQ(RunJob(request).outcome.containerCopiesPatched, 1u);
  // The table copy's change drags the map's CRC along with it, hence the four-byte third change.
  ASSERT_EQ(changes.size(), 3u);  // the extension's pair, the copy, the CRC's four bytes
  EXPECT_EQ(changes[2].after.size(), 4u);
  EXPECT_EQ(VerifyInPlace(PathText(source), 0x44, 1, changes, nullptr, scope).end,
            VerifyOutcome::End::kVerified);
  spoiled = ReadFile(source);
  // Spoils the table copy after the in-place patch; the journal still says it was changed, so
  // verification must flag it.
  spoiled[copyAt] = k422Main;
  WriteFile(source, spoiled);
  const VerifyOutcome inPlace = VerifyInPlace(PathText(source), 0x44, 1, changes, nullptr, scope);
  EXPECT_EQ(inPlace.difference, VerifyOutcome::Difference::kByte);
  EXPECT_EQ(inPlace.offset, copyAt);
}

}  // namespace
}  // namespace stavrin::testing
