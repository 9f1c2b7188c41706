// The main dialog driven as a user drives it: start state, choices, Browse, Convert, failures.

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include "DialogSession.h"
#include "JobMessages.h"
#include "TestFiles.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {
namespace {

TEST(MainDialog, StartsWithMainAndMainInCopyModeAndTheSourceFocused) {
  DialogSession session;
  EXPECT_EQ(session.Focus(), session.Item(IDC_SOURCE_FIELD));
  for (int id : {IDC_PROFILE_SIMPLE, IDC_PROFILE_MAIN, IDC_PROFILE_SNR, IDC_PROFILE_SPATIAL,
                 IDC_PROFILE_HIGH, IDC_LEVEL_LOW, IDC_LEVEL_MAIN, IDC_LEVEL_HIGH1440,
                 IDC_LEVEL_HIGH, IDC_IN_PLACE}) {
    EXPECT_EQ(session.IsChecked(id), id == IDC_PROFILE_MAIN || id == IDC_LEVEL_MAIN) << id;
  }
  // Code 4 is the Main profile and code 8 the Main level, matching the case table of the next
  // test.
  EXPECT_EQ(session.settings().profileCode.load(), 4);
  EXPECT_EQ(session.settings().levelCode.load(), 8);
  EXPECT_EQ(session.settings().inPlace.load(), 0);
  // Walks every child of the dialog in z-order. None starts disabled, the destination field and
  // its Browse button included.
  for (HWND child = GetWindow(session.dialog(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    EXPECT_TRUE(IsWindowEnabled(child)) << GetDlgCtrlID(child);
  }
  EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), "");
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "");
  EXPECT_EQ(session.Text(IDC_STATUS), "");
  // PBM_GETPOS reads the bar's position, which is 0 before any job.
  EXPECT_EQ(SendMessageA(session.Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
}

TEST(MainDialog, EachRadioButtonSetsItsCodeAndLeavesTheOtherGroup) {
  struct Case {
    int id;
    bool profile;
    int code;
  };
  // Profile codes run from 5 for Simple down to 1 for High. Level codes run from 10 for Low down
  // to 4 for High.
  const Case cases[] = {
      {IDC_PROFILE_SIMPLE, true, 5},  {IDC_PROFILE_MAIN, true, 4},    {IDC_PROFILE_SNR, true, 3},
      {IDC_PROFILE_SPATIAL, true, 2}, {IDC_PROFILE_HIGH, true, 1},    {IDC_LEVEL_LOW, false, 10},
      {IDC_LEVEL_MAIN, false, 8},     {IDC_LEVEL_HIGH1440, false, 6}, {IDC_LEVEL_HIGH, false, 4}};
  DialogSession session;
  const PatchSettings& settings = session.settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The other group's code is read before the click, so the check below proves the click left it
    // alone.
    const int otherBefore = c.profile ? settings.levelCode.load() : settings.profileCode.load();
    session.Click(c.id);
    // code binds to the atomic of this case's own group.
    auto& code = c.profile ? settings.profileCode : settings.levelCode;
    const int other = c.profile ? settings.levelCode.load() : settings.profileCode.load();
    EXPECT_EQ(code.load(), c.code);
    EXPECT_EQ(other, otherBefore);
    EXPECT_TRUE(session.IsChecked(c.id));
  }
  // Each group keeps its own last choice: the groups do not uncheck each other.
  EXPECT_TRUE(session.IsChecked(IDC_PROFILE_HIGH));
  EXPECT_TRUE(session.IsChecked(IDC_LEVEL_HIGH));
  EXPECT_FALSE(session.IsChecked(IDC_PROFILE_MAIN));
  // Any notification from a radio button counts, not only a click.
  session.Command(IDC_PROFILE_SNR, BN_DOUBLECLICKED);
  // BN_DOUBLECLICKED on SNR still sets profile code 3, and BN_SETFOCUS on High 1440 sets level
  // code 6.
  EXPECT_EQ(settings.profileCode.load(), 3);
  session.Command(IDC_LEVEL_HIGH1440, BN_SETFOCUS);
  EXPECT_EQ(settings.levelCode.load(), 6);
}

TEST(MainDialog, CheckBoxSwitchesModeAndTheDestinationControls) {
  DialogSession session;
  // The destination is given text first, to show that disabling the field keeps that text.
  session.SetText(IDC_DEST_FIELD, "C:\\out.m2v");
  session.Click(IDC_IN_PLACE);
  EXPECT_EQ(session.settings().inPlace.load(), 1);
  EXPECT_FALSE(session.IsEnabled(IDC_DEST_FIELD));
  EXPECT_FALSE(session.IsEnabled(IDC_DEST_BROWSE));
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "C:\\out.m2v");
  session.Click(IDC_IN_PLACE);
  EXPECT_EQ(session.settings().inPlace.load(), 0);
  EXPECT_TRUE(session.IsEnabled(IDC_DEST_FIELD));
  EXPECT_TRUE(session.IsEnabled(IDC_DEST_BROWSE));
}

TEST(MainDialog, EscAndEnterLeaveTheDialogOpenAndCloseEndsItWithZero) {
  DialogSession session;
  HWND field = session.Item(IDC_SOURCE_FIELD);
  // Each key goes to the source field as a press and a release. lParam 1 is a repeat count of 1;
  // 0xC0000001 adds the previous-state and transition bits of a key release.
  for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
    PostMessageA(field, WM_KEYDOWN, key, 1);
    PostMessageA(field, WM_KEYUP, key, 0xC0000001);
  }
  // Posted messages are handled in order: once this command has arrived, so have the keys.
  PostMessageA(session.dialog(), WM_COMMAND, MAKEWPARAM(IDC_PROFILE_SIMPLE, BN_CLICKED), 0);
  // Profile code 5 (Simple) shows that the command has been handled, and therefore that the keys
  // were handled before it.
  ASSERT_TRUE(WaitUntil([&] { return session.settings().profileCode.load() == 5; }));
  INT_PTR result = -2;
  // A timeout of 0 just asks whether the dialog thread has ended yet.
  EXPECT_FALSE(session.WaitForEnd(result, 0));
  EXPECT_TRUE(IsWindowVisible(session.dialog()));

  session.PostClose();
  ASSERT_TRUE(session.WaitForEnd(result));
  EXPECT_EQ(result, 0);
}

// The open-file dialog's file name box and file type list.
constexpr int kChooserNameBox = 0x47C;   // cmb13
constexpr int kChooserTypeList = 0x470;  // cmb1

// Types a name into an open-file dialog and presses its Open button.
void Choose(HWND chooser, const std::string& name) {
  // CDM_SETCONTROLTEXT fills the chooser's file name box as typing would.
  SendMessageA(chooser, CDM_SETCONTROLTEXT, kChooserNameBox,
               reinterpret_cast<LPARAM>(name.c_str()));
  // Posted, so this thread is not held while the chooser closes and the dialog thread handles the
  // choice.
  PostMessageA(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
  WaitUntil([chooser] { return !IsWindow(chooser); });
}

TEST(MainDialog, BrowseFillsTheFieldsAndCancelLeavesThem) {
  TempFolder folder;
  const std::string chosenSource = folder / "chosen.m2v";
  const std::string chosenDestination = folder / "elsewhere.m2v";
  // Both files are written with one zero byte so that they exist on disk when chosen.
  WriteBytes(chosenSource, {0});
  WriteBytes(chosenDestination, {0});
  DialogSession session;
  session.SetText(IDC_SOURCE_FIELD, "C:\\in.m2v");
  session.SetText(IDC_DEST_FIELD, "C:\\out.m2v");
  // PostClick is needed because each Browse button opens a modal chooser, and Click would block
  // until that chooser closed.
  for (auto [button, title] : {std::pair{IDC_SOURCE_BROWSE, "Choose Input File"},
                               std::pair{IDC_DEST_BROWSE, "Choose Output File"}}) {
    SCOPED_TRACE(title);
    session.PostClick(button);
    HWND chooser = session.WaitForOwnedWindow(title);
    ASSERT_NE(chooser, nullptr);
    char filter[64] = {};
    // Reads the text shown in the chooser's type list, which must be All Files.
    GetDlgItemTextA(chooser, kChooserTypeList, filter, sizeof(filter));
    EXPECT_STREQ(filter, "All Files");
    DialogSession::Press(chooser, IDCANCEL);
    // Cancel in either chooser leaves both fields with their typed text.
    EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), "C:\\in.m2v");
    EXPECT_EQ(session.Text(IDC_DEST_FIELD), "C:\\out.m2v");
  }

  // A chosen source names the destination after itself, even while that field is disabled.
  session.Click(IDC_IN_PLACE);
  session.PostClick(IDC_SOURCE_BROWSE);
  HWND chooser = session.WaitForOwnedWindow("Choose Input File");
  ASSERT_NE(chooser, nullptr);
  // In-place mode is on here, so the derived name goes into a disabled destination field.
  Choose(chooser, chosenSource);
  ASSERT_TRUE(session.WaitForText(IDC_SOURCE_FIELD, chosenSource));
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), chosenSource + ".patched.m2v");
  EXPECT_EQ(session.settings().destPath, chosenSource + ".patched.m2v");

  // A chosen destination replaces that field alone.
  session.Click(IDC_IN_PLACE);
  // In-place was clicked again, so the destination Browse button is enabled once more.
  session.PostClick(IDC_DEST_BROWSE);
  chooser = session.WaitForOwnedWindow("Choose Output File");
  ASSERT_NE(chooser, nullptr);
  Choose(chooser, chosenDestination);
  ASSERT_TRUE(session.WaitForText(IDC_DEST_FIELD, chosenDestination));
  EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), chosenSource);
}

TEST(MainDialog, ConvertPatchesARealStream) {
  TempFolder folder;
  const std::string source = folder / "clip.m2v";
  const std::string destination = folder / "clip.m2v.patched.m2v";
  const Bytes original = ReadBytes(FixturePath("testsrc-422.m2v"));
  ASSERT_FALSE(original.empty());
  // The fixture must hold at least one sequence extension, or the byte comparison below would test
  // no patch.
  ASSERT_FALSE(SequenceExtensions(original).empty());
  WriteBytes(source, original);

  DialogSession session;
  // High profile is code 1 and High 1440 is level code 6, the values the expected bytes below
  // carry.
  session.Click(IDC_PROFILE_HIGH);
  session.Click(IDC_LEVEL_HIGH1440);
  session.SetText(IDC_SOURCE_FIELD, source);
  session.SetText(IDC_DEST_FIELD, destination);
  session.Click(IDC_CONVERT);
  // The fixture is small enough for the job to report 0 seconds elapsed.
  EXPECT_EQ(session.WaitForDone(), "Done!  [elapsed: 0 sec]");
  ASSERT_TRUE(session.WaitForJobEnd());
  // A finished job leaves the progress bar at 100.
  EXPECT_EQ(SendMessageA(session.Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 100);

  const Bytes patched = ReadBytes(destination);
  ASSERT_EQ(patched.size(), original.size());
  Bytes expected = original;
  // For each sequence extension, the low nibble of the byte at offset + 4 becomes 1 and the high
  // nibble of the byte at offset + 5 becomes 6, matching the codes clicked above. Every other byte
  // must stay as it was.
  for (const Extension& e : SequenceExtensions(original)) {
    expected[e.offset + 4] = static_cast<std::uint8_t>((expected[e.offset + 4] & 0xF0) | 0x1);
    expected[e.offset + 5] = static_cast<std::uint8_t>((expected[e.offset + 5] & 0x0F) | 0x60);
  }
  EXPECT_TRUE(patched == expected);
  // In copy mode the source file is left unchanged.
  EXPECT_EQ(ReadBytes(source), original);
}

TEST(MainDialog, EachFailureShowsItsBoxThenTheDoneText) {
  TempFolder folder;
  const std::string good = folder / "good.m2v";
  const std::string program = folder / "program.mpg";
  WriteBytes(good, MakeStream(4096, 1024));
  WriteBytes(program, MakeProgramStream());
  // An MXF file: edited as a bare stream, its other tracks could change too.
  const std::string mxf = folder / "clip.mxf";
  Bytes mxfBytes = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                    0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  const Bytes video = MakeStream(4096, 1024);
  mxfBytes.insert(mxfBytes.end(), video.begin(), video.end());
  WriteBytes(mxf, mxfBytes);
  // The missing subfolder makes the output file impossible to open.
  const std::string noFolder = folder / "missing\\out.m2v";
  struct Case {
    const char* name;
    std::string source, destination, message;
  };
  // Output-file messages put the destination path before the closing !, so an empty destination
  // gives a bare newline and !.
  const Case cases[] = {
      {"both fields empty", "", "", messages::kInputOpenFailed},
      {"missing source", folder / "nothing.m2v", folder / "never.m2v", messages::kInputOpenFailed},
      {"destination folder missing", good, noFolder,
       "Could not open the output file\n" + noFolder + "!"},
      {"empty destination", good, "", "Could not open the output file\n!"},
      {"program stream", program, folder / "program.out", messages::kProgramStream},
      {"MXF file", mxf, folder / "mxf.out",
       "The input file must be an elementary\nstream, not an MXF file."},
  };
  DialogSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.SetText(IDC_SOURCE_FIELD, c.source);
    session.SetText(IDC_DEST_FIELD, c.destination);
    session.Click(IDC_CONVERT);
    HWND box = session.WaitForOwnedWindow(messages::kErrorCaption);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(DialogSession::MessageBoxText(box), c.message);
    // While the box is open the status shows the processing text. The Done! text comes only after
    // the box is dismissed.
    EXPECT_EQ(session.Text(IDC_STATUS), messages::kProcessing);
    DialogSession::Press(box);
    const std::string done = session.WaitForDone();
    // The elapsed seconds vary, so only the prefix and the " sec]" ending are checked.
    EXPECT_EQ(done.rfind("Done!  [elapsed: ", 0), 0u) << done;
    EXPECT_EQ(done.substr(done.size() - 5), " sec]");
    // Waiting for the job to end before the next case makes Convert usable again for that case's
    // click.
    ASSERT_TRUE(session.WaitForJobEnd());
  }
  // No failing case creates its destination file, and the MXF source stays byte for byte as
  // written.
  EXPECT_FALSE(FileExists(folder / "never.m2v"));
  EXPECT_FALSE(FileExists(folder / "mxf.out"));
  EXPECT_TRUE(ReadBytes(mxf) == mxfBytes);
}

}  // namespace
}  // namespace stavrin::wintest
