// Two main dialogs open at once in one process: each keeps its own choices, drops and job.

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "DialogSession.h"
#include "JobMessages.h"
#include "ShellDrop.h"
#include "TestFiles.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {
namespace {

TEST(SeparateDialogs, KeepTheirOwnChoicesDropsAndJobs) {
  TempFolder folder;
  const std::string source = folder / "clip.m2v";
  const std::string destination = source + ".patched.m2v";
  const Bytes original = MakeStream(1 << 20, 4096);
  WriteBytes(source, original);

  // The dialog opened first is the one that state shared by mistake would fail: the later
  // dialog would have taken it over.
  DialogSession first;
  DialogSession second;
  first.Click(IDC_LEVEL_LOW);
  second.Click(IDC_PROFILE_HIGH);
  EXPECT_EQ(first.settings().profileCode.load(), kProfileMain);
  EXPECT_EQ(first.settings().levelCode.load(), kLevelLow);
  EXPECT_EQ(second.settings().profileCode.load(), kProfileHigh);
  EXPECT_EQ(second.settings().levelCode.load(), kLevelMain);

  // A drop reaches the dialog whose field it landed on, and no other.
  HGLOBAL drop = Drop(first.Item(IDC_SOURCE_FIELD), {source});
  ASSERT_TRUE(first.WaitForText(IDC_DEST_FIELD, destination));
  EXPECT_TRUE(Released(drop));
  EXPECT_EQ(first.settings().sourcePath, source);
  EXPECT_EQ(second.Text(IDC_SOURCE_FIELD), "");
  EXPECT_EQ(second.settings().sourcePath, "");

  // The second dialog's job waits on its error box; meanwhile the first runs a job of its own,
  // with its own settings, reported to it alone.
  second.SetText(IDC_SOURCE_FIELD, folder / "missing.m2v");
  second.Click(IDC_CONVERT);
  HWND box = second.WaitForOwnedWindow(messages::kErrorCaption);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(second.IsEnabled(IDC_CONVERT));
  ASSERT_TRUE(first.IsEnabled(IDC_CONVERT));
  first.Click(IDC_CONVERT);
  EXPECT_EQ(first.WaitForDone().rfind("Done!", 0), 0u);
  ASSERT_TRUE(first.WaitForJobEnd());
  EXPECT_EQ(SendMessageA(first.Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 100);
  const Bytes patched = ReadBytes(destination);
  EXPECT_EQ(patched.size(), original.size());
  const auto extensions = SequenceExtensions(patched);
  ASSERT_EQ(extensions.size(), SequenceExtensions(original).size());
  for (const Extension& e : extensions) {
    ASSERT_EQ(e.profileAndLevel, 0x4A);  // Main@Low
  }
  EXPECT_EQ(second.Text(IDC_STATUS), messages::kProcessing);
  EXPECT_EQ(SendMessageA(second.Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
  EXPECT_FALSE(second.IsEnabled(IDC_CONVERT));

  // Closing the second dialog ends it once its job has ended, and leaves the first open.
  second.PostClose();
  DialogSession::Press(box);
  INT_PTR result = -2;
  ASSERT_TRUE(second.WaitForEnd(result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(IsWindowVisible(first.dialog()));
  EXPECT_EQ(first.Text(IDC_STATUS).rfind("Done!", 0), 0u);
  first.Click(IDC_PROFILE_SIMPLE);
  EXPECT_EQ(first.settings().profileCode.load(), kProfileSimple);
}

}  // namespace
}  // namespace stavrin::wintest
