// The undo journal: its text, written by real in-place jobs and undone; an undo that finds a
// file changed since writes nothing to any file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineDrivers.h"
#include "StreamBuilder.h"
#include "TempFiles.h"
#include "journal/Journal.h"
#include "journal/JournalUndo.h"

namespace stavrin::testing {
namespace {

namespace fs = std::filesystem;

// Extensions declaring 4:2:2@Main (escape bit set), then one cut short by the end of the stream.
Bytes ExtensionStream() {
  // The stream is 75029 bytes: an 8-byte header at 0, extensions at 8, 5016 and 75024 with filler
  // between. The patched bytes sit four into each extension, which gives the journal offsets 12,
  // 5020 and 75028. The last change is one byte long because the stream ends right after it.
  return Cat({Hex("00 00 01 B3 2D 02 40 33"), Hex("00 00 01 B5 18 5A 00 01"), Filler(5000),
              Hex("00 00 01 B5 18 5A 00 01"), Filler(70000), Hex("00 00 01 B5 18")});
}

// gtest builds a new fixture for each test, so each test gets its own dir_, and names such as
// a.m2v and undo.journal never meet across tests.
class JournalTest : public ::testing::Test {
 protected:
  // Returns the full path under dir_, so the caller can patch the file and later read it back by
  // the same name.
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    WriteFile(path, bytes);
    return path;
  }

  // Patches `file` in place to Main@Main, journalled in `journal`.
  JobOutcome PatchInPlace(const fs::path& file, JournalWriter& journal, bool inTurns = false) {
    JobRequest request;
    request.sourcePath = PathText(file);
    request.inPlace = true;
    // With all-or-nothing in-place writing and the hook below, a journal that cannot record must
    // leave the source as it was, which JournalThatCannotBeWrittenStopsThePatch checks.
    request.environment.inPlaceAllOrNothing = true;
    // inTurns picks the worker arrangement, so one journal can be written by jobs run both ways.
    ChooseWorkers(request.environment, inTurns);
    // The hook captures journal and request by reference; both outlive RunJob, which returns
    // before PatchInPlace does. Record gets the same sourcePath the job opens, the grouped edits
    // and the table edits, and its result decides whether the job goes on.
    request.environment.beforeWriting = [&](const EditGroups& edits,
                                            const std::vector<ByteEdit>& tables) {
      return journal.Record(request.sourcePath, edits, tables);
    };
    return RunJob(request).outcome;
  }

  TempDir dir_;
};

TEST_F(JournalTest, BlockTextReadsBackWithAnyPath) {
  JournalFile file;
  // The path holds a space, a percent sign, a line break and non-ASCII bytes, and each must come
  // back unchanged from the text.
  file.path = "/clips/take 1 100%\nnew\xC3\xA9.m2v";
  file.size = 123456789012;
  // An identity part at the top of the 64-bit range must read back exactly.
  file.identity = {2049, 18446744073709551615ull};
  file.changes = {{4, {0x18, 0x5A}, {0x14, 0x8A}}, {99, {0x18}, {0x14}}};
  // A comment line and an empty line after the first line are skipped, and the same block given
  // twice is kept as two entries.
  const std::string text = std::string(kJournalFirstLine) + "\n# note\n\n" +
                           JournalBlockText(file) + JournalBlockText(file);
  // The block's first line break must be the one before the change line "4 ...", so the line break
  // inside the path never shows up raw in the text.
  EXPECT_EQ(JournalBlockText(file).find('\n'), JournalBlockText(file).find("\n4 "))
      << "the path keeps to its line";
  const JournalParse parse = ParseJournal(text);
  ASSERT_EQ(parse.error, "");
  EXPECT_EQ(parse.files, (std::vector<JournalFile>{file, file}));
}

// A change per run of an edit's neighbouring bytes that holds a change: a pair side by side is
// one change even where one of its bytes stays, a pair apart only its byte that changes; then
// the table bytes that change, neighbours joined.
TEST(JournalChangesTest, OneChangePerRunOfAnEditThatChanges) {
  EditGroups edits;
  const ByteEdit sideBySide[] = {{10, 0x18, 0x18}, {11, 0x5A, 0x8A}};
  const ByteEdit apart[] = {{200, 0x18, 0x18}, {390, 0x5A, 0x4A}};
  const ByteEdit unchanged[] = {{500, 0x14, 0x14}, {501, 0x8A, 0x8A}};
  const ByteEdit firstAlone[] = {{900, 0x18, 0x14}};
  edits.Add(sideBySide);
  edits.Add(apart);
  edits.Add(unchanged);
  edits.Add(firstAlone);
  const std::vector<ByteEdit> tables = {{1000, 0x48, 0x44}, {1001, 0x01, 0x01},
                                        {1002, 0xAA, 0xBB}, {1003, 0xCC, 0xDD}};
  // Traced: at 10 and 11 only the second byte changes, yet the pair is one change at 10. Of 200
  // and 390 only 390 changes. 500 and 501 change nothing and yield no entry. In the tables 1001
  // stays, which splits 1000 from 1002 and 1003, and those two join into one change.
  EXPECT_EQ(ChangesOf(edits, tables),
            (std::vector<JournalChange>{{10, {0x18, 0x5A}, {0x18, 0x8A}},
                                        {390, {0x5A}, {0x4A}},
                                        {900, {0x18}, {0x14}},
                                        {1000, {0x48}, {0x44}},
                                        {1002, {0xAA, 0xCC}, {0xBB, 0xDD}}}));
}

TEST_F(JournalTest, DamagedJournalsAreNamedWithTheirLine) {
  const std::string first = std::string(kJournalFirstLine) + "\n";
  // Covers a wrong first line, a change line with no file line, file lines with missing or
  // malformed fields, old and new bytes of unequal length or not hex, a negative offset, and
  // blocks whose change lines disagree with the count on their file line.
  const struct {
    std::string text;
    std::size_t line;
  } cases[] = {
      {"", 0},
      {"stavrin undo journal 3\n", 1},
      {first + "4 1448 185b\n", 2},
      {first + "file 10 1:2\n", 2},
      {first + "file x 1:2 /a\n", 2},
      {first + "file 10 12 /a\n", 2},
      {first + "file 10 1:2 /a%4\n", 2},
      {first + "file 10 1:2 x /a\n", 2},
      {first + "file 10 1:2 1 /a\n4 1448 18\n", 3},
      {first + "file 10 1:2 1 /a\n4 14g8 185b\n", 3},
      {first + "file 10 1:2 1 /a\n-4 1448 185b\n", 3},
      {first + "file 10 1:2 1 /a\n4 1448\n", 3},
      {first + "file 10 1:2 1 /a\n4 1448 185b\n8 1448 185b\n", 4},
      {first + "file 10 1:2 2 /a\n4 1448 185b\nfile 10 1:2 1 /a\n", 4},
      {first + "file 10 1:2 2 /a\n4 1448 185b\nend\n", 4},
      {first + "file 10 1:2 1 /a\n4 1448 185b\nend\nfile 10 1:2 0 /a\n", 5},
      {std::string(kJournalFirstLineVersion1) + "\nfile 10 1:2 /a\nend\n", 3},
  };
  // Each damaged text is refused whole, even where earlier blocks parsed. The error names its line
  // counted from 1, or 0 for an empty text, and no files are kept.
  for (const auto& c : cases) {
    const JournalParse parse = ParseJournal(c.text);
    EXPECT_NE(parse.error, "") << c.text;
    EXPECT_EQ(parse.errorLine, c.line) << c.text;
    EXPECT_TRUE(parse.files.empty());
  }
}

// Whether the journal reached its end, and if not, whether a block of it was cut.
TEST_F(JournalTest, HowAJournalEnds) {
  const std::string first = std::string(kJournalFirstLine) + "\n# note\n";
  // The file line's count of 2 matches the two change lines that follow it.
  const std::string block = "file 10 1:2 2 /a\n4 1448 185b\n8 1448 185b\n";
  using Ending = JournalParse::Ending;
  const struct {
    std::string text;
    Ending ending;
    std::size_t changes;
  } cases[] = {
      {first + block + "end\n", Ending::kWhole, 2},
      {first + block + "end", Ending::kWhole, 2},
      {std::string(kJournalFirstLineVersion1) + "\nfile 10 1:2 /a\n4 1448 185b\n", Ending::kWhole,
       1},
      {first + block, Ending::kRunCutShort, 2},
      {first, Ending::kRunCutShort, 0},
      {first + "file 10 1:2 2 /a\n4 1448 185b\n", Ending::kJournalCut, 1},
      {first + "file 10 1:2 2 /a\n4 1448 185b\n8 1448 185b", Ending::kJournalCut, 1},
      {first + block + "file 10 1:2 1 /a\n9 14", Ending::kJournalCut, 2},
      {first + block + "file 10 1:2 1 /", Ending::kRunCutShort, 2},
      {first + block + "en", Ending::kRunCutShort, 2},
  };
  // A text is whole when it ends with the end line, with or without its last line break, or when
  // it is a version 1 journal with no end line. Stopping between blocks, inside a file line or
  // inside the end word counts as a run cut short. Stopping before a block's counted changes are
  // all there is a cut journal, and a change line without its line break is not counted.
  for (const auto& c : cases) {
    const JournalParse parse = ParseJournal(c.text);
    ASSERT_EQ(parse.error, "") << c.text;
    EXPECT_EQ(parse.ending, c.ending) << c.text;
    std::size_t changes = 0;
    for (const JournalFile& file : parse.files) {
      changes += file.changes.size();
    }
    EXPECT_EQ(changes, c.changes) << c.text;
  }
}

// A journal written by real jobs, in turns and in order, over two files, restores both.
TEST_F(JournalTest, UndoGivesBackTheOriginalBytesOfEveryFile) {
  const Bytes original = ExtensionStream();
  const fs::path first = Write("a.m2v", original);
  const fs::path second = Write("b c.m2v", original);
  const fs::path journalPath = dir_ / "undo.journal";
  JournalWriter journal;
  ASSERT_TRUE(journal.Open(PathText(journalPath)));
  // The first job runs in turns and the second does not; both append to the one open journal
  // before Close.
  EXPECT_EQ(PatchInPlace(first, journal, true).end, JobEnd::kCompleted);
  EXPECT_EQ(PatchInPlace(second, journal, false).end, JobEnd::kCompleted);
  ASSERT_TRUE(journal.Close());
  // The patch must really have changed the file, or restoring it would prove nothing.
  ASSERT_NE(ReadFile(first), original);

  int error = 0;
  const JournalParse parse = ReadJournal(PathText(journalPath), error);
  ASSERT_EQ(parse.error, "");
  ASSERT_EQ(parse.files.size(), 2u);
  // These are the offsets traced from ExtensionStream: 12, 5020 and 75028.
  EXPECT_EQ(parse.files[0].changes, (std::vector<JournalChange>{{12, {0x18, 0x5A}, {0x14, 0x8A}},
                                                                {5020, {0x18, 0x5A}, {0x14, 0x8A}},
                                                                {75028, {0x18}, {0x14}}}));

  const UndoOutcome undo = UndoJournalFile(PathText(journalPath));
  EXPECT_EQ(undo.end, UndoOutcome::End::kRestored);
  EXPECT_EQ(undo.files, 2u);
  // Three changes in each of two files gives 6.
  EXPECT_EQ(undo.changesRestored, 6u);
  EXPECT_EQ(ReadFile(first), original);
  EXPECT_EQ(ReadFile(second), original);
  // Done twice, it finds the old bytes everywhere and has nothing left to do.
  const UndoOutcome again = UndoJournalFile(PathText(journalPath));
  EXPECT_EQ(again.end, UndoOutcome::End::kRestored);
  EXPECT_EQ(again.changesRestored, 0u);
  // Each change already holds its old bytes, so all 6 are counted as never written rather than
  // restored.
  EXPECT_EQ(again.changesNeverWritten, 6u);
}

// A run cut short after the journal but before every change was written: the changes still
// holding the old bytes are left alone, the others put back.
TEST_F(JournalTest, JournalOfARunCutShortStillRestores) {
  const Bytes original = ExtensionStream();
  const fs::path file = Write("a.m2v", original);
  const fs::path journalPath = dir_ / "undo.journal";
  JournalWriter journal;
  ASSERT_TRUE(journal.Open(PathText(journalPath)));
  ASSERT_EQ(PatchInPlace(file, journal).end, JobEnd::kCompleted);
  ASSERT_TRUE(journal.Close());
  Bytes halfDone = ReadFile(file);
  // Copying the original from 5020 onward puts back the changes at 5020 and 75028 by hand. This
  // leaves the file as if the run stopped after writing only the change at 12, so 1 change is
  // restored and 2 are never written.
  std::copy(original.begin() + 5020, original.end(), halfDone.begin() + 5020);
  WriteFile(file, halfDone);

  const UndoOutcome undo = UndoJournalFile(PathText(journalPath));
  EXPECT_EQ(undo.end, UndoOutcome::End::kRestored);
  EXPECT_EQ(undo.changesRestored, 1u);
  EXPECT_EQ(undo.changesNeverWritten, 2u);
  EXPECT_EQ(ReadFile(file), original);
}

// A journal cut inside its last block lost changes only if that block had been written.
TEST_F(JournalTest, CutBlockLostChangesOnlyIfItWasWritten) {
  const Bytes original = ExtensionStream();
  const fs::path file = Write("a.m2v", original);
  const fs::path journalPath = dir_ / "undo.journal";
  JournalWriter journal;
  ASSERT_TRUE(journal.Open(PathText(journalPath)));
  ASSERT_EQ(PatchInPlace(file, journal).end, JobEnd::kCompleted);
  ASSERT_TRUE(journal.Close());
  const Bytes patched = ReadFile(file);
  Bytes text = ReadFile(journalPath);
  // Dropping the last change line and the end line leaves a block whose file line still counts 3
  // changes.
  text.resize(text.size() - std::string("75028 18 14\nend\n").size());  // 2 of 3 changes left
  WriteFile(journalPath, text);
  const struct {
    const Bytes& file;
    JournalParse::Ending ending;
    std::uint64_t restored;
  } cases[] = {
      {original, JournalParse::Ending::kRunCutShort, 0},  // killed before the block was written
      {patched, JournalParse::Ending::kJournalCut, 2},    // the third change stays patched
  };
  // The same cut journal reads as a run cut short while the file holds every old byte, and as a
  // cut journal once the file holds the new bytes; only then are its two listed changes put back.
  for (const auto& c : cases) {
    WriteFile(file, c.file);
    const UndoOutcome undo = UndoJournalFile(PathText(journalPath));
    EXPECT_EQ(undo.end, UndoOutcome::End::kRestored);
    EXPECT_EQ(undo.journalEnding, c.ending);
    EXPECT_EQ(undo.changesRestored, c.restored);
  }
}

// The second file changed since: the undo refuses and the first stays as patched too.
TEST_F(JournalTest, FileChangedSinceIsRefusedAndNothingIsWritten) {
  const Bytes original = ExtensionStream();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    UndoOutcome::End end;
  } cases[] = {
      {"other bytes in a change",
       [](const fs::path& p) {
         Bytes b = ReadFile(p);
         // The second file's change at 5020 went from 18 5A to 14 8A. Setting 5021 to 4A makes the
         // undo find 14 4A where it wrote 14 8A, which are the values checked below.
         b[5021] = 0x4A;
         WriteFile(p, b);
       },
       UndoOutcome::End::kBytesChanged},
      {"shorter",
       [](const fs::path& p) {
         Bytes b = ReadFile(p);
         // Removing one byte makes the size differ from the one the journal recorded.
         b.pop_back();
         WriteFile(p, b);
       },
       UndoOutcome::End::kSizeChanged},
      {"another file in its place",
       [](const fs::path& p) {
         // Written before the old one goes, so that it cannot take over its identity.
         WriteFile(p.string() + ".new", ReadFile(p));
         fs::rename(p.string() + ".new", p);
       },
       UndoOutcome::End::kNotTheSameFile},
      {"gone", [](const fs::path& p) { fs::remove(p); }, UndoOutcome::End::kFileOpenFailed},
  };
  for (const auto& c : cases) {
    const fs::path first = Write("a.m2v", original);
    const fs::path second = Write("b.m2v", original);
    const fs::path journalPath = dir_ / "undo.journal";
    JournalWriter journal;
    ASSERT_TRUE(journal.Open(PathText(journalPath)));
    ASSERT_EQ(PatchInPlace(first, journal).end, JobEnd::kCompleted);
    ASSERT_EQ(PatchInPlace(second, journal).end, JobEnd::kCompleted);
    ASSERT_TRUE(journal.Close());
    const Bytes patched = ReadFile(first);
    c.change(second);
    // An empty value stands for a removed file and is compared only while the file exists.
    const Bytes secondBefore = fs::exists(second) ? ReadFile(second) : Bytes();

    // The undo refuses and names the second file in undo.path. The first file passes its own
    // checks yet stays patched, so the refusal comes before any write to any file.
    const UndoOutcome undo = UndoJournalFile(PathText(journalPath));
    EXPECT_EQ(undo.end, c.end) << c.name;
    EXPECT_EQ(undo.path, PathText(second)) << c.name;
    EXPECT_EQ(ReadFile(first), patched) << c.name;
    if (fs::exists(second)) {
      EXPECT_EQ(ReadFile(second), secondBefore) << c.name;
    }
    if (c.end == UndoOutcome::End::kBytesChanged) {
      EXPECT_EQ(undo.offset, 5020u);
      EXPECT_EQ(undo.found, (Bytes{0x14, 0x4A}));
      EXPECT_EQ(undo.wrote, (Bytes{0x14, 0x8A}));
    }
  }
}

// One file recorded twice with the same changes, under one name or two (as two jobs patching it
// at once would): each change is put back once.
TEST_F(JournalTest, OneFileRecordedTwiceIsUndoneOnce) {
  const Bytes original = ExtensionStream();
  const fs::path file = Write("a.m2v", original);
  const fs::path link = dir_ / "link.m2v";
  // A hard link gives the same file a second name, and so the same identity.
  fs::create_hard_link(file, link);
  const fs::path journalPath = dir_ / "undo.journal";
  JournalWriter journal;
  ASSERT_TRUE(journal.Open(PathText(journalPath)));
  ASSERT_EQ(PatchInPlace(file, journal).end, JobEnd::kCompleted);
  ASSERT_TRUE(journal.Close());
  int error = 0;
  const JournalFile block = ReadJournal(PathText(journalPath), error).files.at(0);
  const Bytes patched = ReadFile(file);
  // The second copy of the block names the file once under its own path and once under the link;
  // before each round the file is set back to its patched bytes.
  for (const fs::path& second : {file, link}) {
    JournalFile again = block;
    again.path = PathText(second);
    const std::string text = std::string(kJournalFirstLine) + "\n" + JournalBlockText(block) +
                             JournalBlockText(again) + "end\n";
    WriteFile(journalPath, Bytes(text.begin(), text.end()));
    WriteFile(file, patched);
    const UndoOutcome undo = UndoJournalFile(PathText(journalPath));
    EXPECT_EQ(undo.end, UndoOutcome::End::kRestored) << undo.journalError;
    // Three changes are restored, not six, although the block appears twice.
    EXPECT_EQ(undo.changesRestored, 3u);
    EXPECT_EQ(ReadFile(file), original);
  }
}

TEST_F(JournalTest, JournalThatCannotBeWrittenStopsThePatch) {
  const Bytes original = ExtensionStream();
  const fs::path file = Write("a.m2v", original);
  JournalWriter journal;
  // The directory does not exist, so Open fails and leaves a nonzero system error.
  EXPECT_FALSE(journal.Open(PathText(dir_ / "missing" / "undo.journal")));
  EXPECT_NE(journal.LastError(), 0);
  // Record cannot succeed on a journal that never opened, so the job stops with kJournalFailed
  // before touching the file.
  EXPECT_EQ(PatchInPlace(file, journal).end, JobEnd::kJournalFailed);
  EXPECT_EQ(ReadFile(file), original);
}

TEST_F(JournalTest, UnusableJournalsChangeNothing) {
  const fs::path notAJournal = Write("clip.m2v", ExtensionStream());
  // A video file is refused as not a journal, and the bytes after the call show it was left as it
  // was.
  const UndoOutcome wrong = UndoJournalFile(PathText(notAJournal));
  EXPECT_EQ(wrong.end, UndoOutcome::End::kJournalUnusable);
  EXPECT_EQ(wrong.journalError, "not a stavrin undo journal");
  EXPECT_EQ(ReadFile(notAJournal), ExtensionStream());

  const UndoOutcome missing = UndoJournalFile(PathText(dir_ / "none.journal"));
  EXPECT_EQ(missing.end, UndoOutcome::End::kJournalUnusable);
  // A journal that cannot be read reports the system's error code.
  EXPECT_NE(missing.systemError, 0);

  const fs::path overlapping = Write("overlap.journal", [] {
    const std::string t = std::string(kJournalFirstLine) +
                          "\nfile 10 1:2 1 /a\n4 1448 185b\nfile 10 1:2 1 /a\n5 48 5b\nend\n";
    return Bytes(t.begin(), t.end());
  }());
  EXPECT_EQ(UndoJournalFile(PathText(overlapping)).journalError, "two changes of one file overlap");
}

}  // namespace
}  // namespace stavrin::testing
