// Files dropped onto the path fields, as the shell drops them.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DialogSession.h"
#include "ShellDrop.h"
#include "TestFiles.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {
namespace {

TEST(DroppedFiles, OneFileFillsSourceAndDerivedDestination) {
  DialogSession session;
  session.SetText(IDC_SOURCE_FIELD, "C:\\typed before.m2v");
  session.Click(IDC_IN_PLACE);  // the disabled destination field still takes the name
  // Released(drop) is checked at the end of each test on the handle that Drop returns.
  HGLOBAL drop = Drop(session.Item(IDC_SOURCE_FIELD), {"C:\\video\\clip.m2v"});
  ASSERT_TRUE(session.WaitForText(IDC_SOURCE_FIELD, "C:\\video\\clip.m2v"));
  // The destination is the source with .patched.m2v appended: C:\video\clip.m2v becomes
  // C:\video\clip.m2v.patched.m2v.
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "C:\\video\\clip.m2v.patched.m2v");
  EXPECT_EQ(session.settings().sourcePath, "C:\\video\\clip.m2v");
  EXPECT_EQ(session.settings().destPath, "C:\\video\\clip.m2v.patched.m2v");
  EXPECT_EQ(session.FindOwnedWindow("Warning"), nullptr);
  EXPECT_EQ(session.FindOwnedWindow("Error"), nullptr);
  EXPECT_TRUE(Released(drop));
}

TEST(DroppedFiles, SeveralFilesWarnAndTakeTheFirst) {
  DialogSession session;
  HGLOBAL drop =
      Drop(session.Item(IDC_SOURCE_FIELD), {"C:\\a\\first.m2v", "C:\\b\\second.m2v", "C:\\c"});
  // Nothing is taken from the drop until this warning box is pressed.
  HWND box = session.WaitForOwnedWindow("Warning");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogSession::MessageBoxText(box),
            "Multiple files dropped - only one file will be processed");
  EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), "");  // nothing taken before the box is dismissed
  DialogSession::Press(box);
  ASSERT_TRUE(session.WaitForText(IDC_SOURCE_FIELD, "C:\\a\\first.m2v"));
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "C:\\a\\first.m2v.patched.m2v");
  EXPECT_TRUE(Released(drop));
}

TEST(DroppedFiles, LongNameIsTakenWhole) {
  std::string name = "C:\\";
  // Repeats the 17-character folder segment past 596 characters and cuts it at 596, so the .m2v
  // suffix makes the name exactly 600.
  while (name.size() < 596) {
    name += "long folder name\\";
  }
  name.resize(596);
  name += ".m2v";
  ASSERT_EQ(name.size(), 600u);
  DialogSession session;
  HGLOBAL drop = Drop(session.Item(IDC_SOURCE_FIELD), {name});
  ASSERT_TRUE(session.WaitForText(IDC_SOURCE_FIELD, name));
  // The derived destination is 612 characters (600 plus the 12 of .patched.m2v) and is written
  // whole.
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), name + ".patched.m2v");
  EXPECT_EQ(session.settings().sourcePath, name);
  EXPECT_TRUE(Released(drop));
}

TEST(DroppedFiles, NameTooLongForItsDestinationIsRefused) {
  // Convert reads at most 2047 bytes of a field: a longer derived name would be cut.
  const std::string name = "C:\\" + std::string(2040, 'x');
  DialogSession session;
  session.SetText(IDC_SOURCE_FIELD, "C:\\kept.m2v");
  HGLOBAL drop = Drop(session.Item(IDC_SOURCE_FIELD), {name});
  HWND box = session.WaitForOwnedWindow("Error");
  ASSERT_NE(box, nullptr);
  DialogSession::Press(box);
  EXPECT_TRUE(Released(drop));
  // The refused drop keeps the source typed earlier and writes no destination.
  EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), "C:\\kept.m2v");
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "");
}

TEST(DroppedFiles, DropOnTheDestinationFieldChangesNothing) {
  DialogSession session;
  session.SetText(IDC_SOURCE_FIELD, "C:\\in.m2v");
  session.SetText(IDC_DEST_FIELD, "C:\\out.m2v");
  HGLOBAL drop = Drop(session.Item(IDC_DEST_FIELD), {"C:\\other.m2v"});
  // Dropping onto the destination field takes nothing: both fields keep their typed text and no
  // box opens.
  EXPECT_TRUE(Released(drop));
  EXPECT_EQ(session.Text(IDC_SOURCE_FIELD), "C:\\in.m2v");
  EXPECT_EQ(session.Text(IDC_DEST_FIELD), "C:\\out.m2v");
  EXPECT_EQ(session.FindOwnedWindow("Warning"), nullptr);
  EXPECT_EQ(session.FindOwnedWindow("Error"), nullptr);
}

}  // namespace
}  // namespace stavrin::wintest
