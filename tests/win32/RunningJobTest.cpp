// A running job kept safe: one job at a time, the mode fixed, clicks reaching the next sequence
// extension, a close that stops the job before the dialog ends, and jobs that never share files.

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "DialogSession.h"
#include "JobMessages.h"
#include "TestFiles.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {
namespace {

constexpr std::size_t kLongStreamBytes = 8 << 20;
constexpr std::size_t kStride = 64 << 10;
constexpr std::uint8_t kMainAtMain = 0x48;
constexpr std::uint8_t kHighAtMain = 0x18;

// Runs `onReport` on the dialog thread at each progress report of a job, while the worker
// waits for the report to be handled: a deterministic point in the middle of a job.
class ProgressHook {
 public:
  ProgressHook(HWND bar, std::function<void(int)> onReport) : bar_(bar) {
    onReport_ = std::move(onReport);
    reports_ = 0;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  ~ProgressHook() {
    if (IsWindow(bar_)) {
      SetWindowLongPtrA(bar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    }
  }
  ProgressHook(const ProgressHook&) = delete;
  ProgressHook& operator=(const ProgressHook&) = delete;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PBM_SETPOS && wParam < 100) {
      onReport_(++reports_);
    }
    return CallWindowProcA(previous_, window, message, wParam, lParam);
  }
  static inline WNDPROC previous_ = nullptr;
  static inline std::function<void(int)> onReport_;
  static inline int reports_ = 0;
  HWND bar_;
};

// The source with every sequence extension rewritten to `indication`.
Bytes Patched(Bytes stream, std::uint8_t indication) {
  for (const Extension& e : SequenceExtensions(stream)) {
    stream[e.offset + 4] =
        static_cast<std::uint8_t>((stream[e.offset + 4] & 0xF0) | indication >> 4);
    stream[e.offset + 5] =
        static_cast<std::uint8_t>((stream[e.offset + 5] & 0x0F) | indication << 4);
  }
  return stream;
}

TEST(RunningJob, KeepsConvertAndModeLockedWhileCodesStayLive) {
  TempFolder folder;
  const std::string source = folder / "long.m2v";
  const std::string destination = folder / "long.out";
  const std::string secondDestination = folder / "second.out";
  const Bytes original = MakeStream(kLongStreamBytes, kStride);
  WriteBytes(source, original);

  DialogSession session;
  bool convertEnabled = true;
  bool inPlaceEnabled = true;
  bool profileEnabled = false;
  ProgressHook hook(session.Item(IDC_PROGRESS), [&](int report) {
    if (report != 2)
      return;
    convertEnabled = session.IsEnabled(IDC_CONVERT);
    inPlaceEnabled = session.IsEnabled(IDC_IN_PLACE);
    profileEnabled = session.IsEnabled(IDC_PROFILE_HIGH);
    // A second Convert, sent anyway, is refused.
    session.SetText(IDC_DEST_FIELD, secondDestination);
    session.Command(IDC_CONVERT);
    // The user changes the profile in the middle of the job.
    session.Click(IDC_PROFILE_HIGH);
  });
  session.SetText(IDC_SOURCE_FIELD, source);
  session.SetText(IDC_DEST_FIELD, destination);
  session.Click(IDC_CONVERT);
  EXPECT_EQ(session.WaitForDone().rfind("Done!", 0), 0u);
  ASSERT_TRUE(session.WaitForJobEnd());

  EXPECT_FALSE(convertEnabled);
  EXPECT_FALSE(inPlaceEnabled);
  EXPECT_TRUE(profileEnabled);
  EXPECT_FALSE(FileExists(secondDestination));
  const Bytes patched = ReadBytes(destination);
  ASSERT_EQ(patched.size(), original.size());
  // Main@Main up to the click, High@Main from the next extension on: one switch, no mixture.
  const auto extensions = SequenceExtensions(patched);
  ASSERT_EQ(extensions.size(), kLongStreamBytes / kStride);
  std::size_t switches = 0;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    const std::uint8_t want = i == 0 ? kMainAtMain : extensions[i - 1].profileAndLevel;
    if (extensions[i].profileAndLevel != want) {
      ++switches;
      EXPECT_EQ(extensions[i].profileAndLevel, kHighAtMain);
    }
  }
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(extensions.front().profileAndLevel, kMainAtMain);
  EXPECT_EQ(extensions.back().profileAndLevel, kHighAtMain);
}

TEST(RunningJob, CloseStopsTheJobAndEndsOnlyWhenItsFilesAreClosed) {
  TempFolder folder;
  const std::string source = folder / "long.m2v";
  const std::string destination = folder / "long.out";
  const Bytes original = MakeStream(kLongStreamBytes, kStride);
  WriteBytes(source, original);

  auto session = std::make_unique<DialogSession>();
  ProgressHook hook(session->Item(IDC_PROGRESS), [&](int report) {
    if (report == 2) {
      SendMessageA(session->dialog(), WM_CLOSE, 0, 0);  // the close button, mid-job
    }
  });
  session->SetText(IDC_SOURCE_FIELD, source);
  session->SetText(IDC_DEST_FIELD, destination);
  session->Click(IDC_CONVERT);
  INT_PTR result = -2;
  ASSERT_TRUE(session->WaitForEnd(result));
  EXPECT_EQ(result, 0);
  // The dialog ended after the job: nothing holds either file any more.
  EXPECT_TRUE(IsClosedEverywhere(source));
  EXPECT_TRUE(IsClosedEverywhere(destination));
  const Bytes partial = ReadBytes(destination);
  EXPECT_LT(partial.size(), original.size());
  const Bytes expected = Patched(original, kMainAtMain);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin()));
  Sleep(200);
  EXPECT_EQ(ReadBytes(destination).size(), partial.size());
  EXPECT_EQ(ReadBytes(source), original);
}

TEST(RunningJob, CloseWhileTheJobShowsAMessageWaitsForTheUser) {
  TempFolder folder;
  DialogSession session;
  session.SetText(IDC_SOURCE_FIELD, folder / "missing.m2v");
  session.Click(IDC_CONVERT);
  HWND box = session.WaitForOwnedWindow(messages::kErrorCaption);
  ASSERT_NE(box, nullptr);
  session.PostClose();
  INT_PTR result = -2;
  EXPECT_FALSE(session.WaitForEnd(result, 300));
  EXPECT_TRUE(IsWindowVisible(box));
  DialogSession::Press(box);
  ASSERT_TRUE(session.WaitForEnd(result));
  EXPECT_EQ(result, 0);
}

TEST(RunningJob, NoStreamOfAFailedJobReachesTheNextJobsFiles) {
  TempFolder folder;
  const std::string source = folder / "clip.m2v";
  const std::string program = folder / "program.mpg";
  const std::string destination = folder / "clip.out";
  const Bytes original = MakeStream(1 << 20, 4096);
  WriteBytes(source, original);
  WriteBytes(program, MakeProgramStream());
  struct Case {
    const char* name;
    std::string firstSource, firstDestination;
  };
  const Case cases[] = {
      {"first job failed on its destination", source, folder / "missing\\clip.out"},
      {"first job refused a program stream into the same destination", program, destination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogSession session;
    session.SetText(IDC_SOURCE_FIELD, c.firstSource);
    session.SetText(IDC_DEST_FIELD, c.firstDestination);
    session.Click(IDC_CONVERT);
    HWND box = session.WaitForOwnedWindow(messages::kErrorCaption);
    ASSERT_NE(box, nullptr);
    DialogSession::Press(box);
    ASSERT_TRUE(session.WaitForJobEnd());
    EXPECT_TRUE(IsClosedEverywhere(c.firstSource));

    session.SetText(IDC_SOURCE_FIELD, source);
    session.SetText(IDC_DEST_FIELD, destination);
    session.Click(IDC_CONVERT);
    EXPECT_EQ(session.WaitForDone().rfind("Done!", 0), 0u);
    ASSERT_TRUE(session.WaitForJobEnd());
    Sleep(100);
    EXPECT_TRUE(ReadBytes(destination) == Patched(original, kMainAtMain));
    EXPECT_TRUE(IsClosedEverywhere(destination));
  }
}

TEST(RunningJob, WorkerThatCannotStartIsReportedAndLeavesControlsUsable) {
  DialogSession session;
  // Take the address space that a new thread's stack would need; small holes stay for the
  // box that reports the failure.
  std::vector<void*> reserved;
  for (SIZE_T chunk = SIZE_T{256} << 20; chunk >= (SIZE_T{1} << 20); chunk /= 2) {
    while (void* block = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS)) {
      reserved.push_back(block);
    }
  }
  session.PostClick(IDC_CONVERT);
  HWND box = session.WaitForOwnedWindow(messages::kErrorCaption);
  for (void* block : reserved) {
    VirtualFree(block, 0, MEM_RELEASE);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogSession::MessageBoxText(box), "Could not start the conversion!");
  DialogSession::Press(box);
  ASSERT_TRUE(session.WaitForJobEnd());
  EXPECT_NE(session.Text(IDC_STATUS), messages::kProcessing);
  // Usable again: a new Convert starts a job.
  session.Click(IDC_CONVERT);
  box = session.WaitForOwnedWindow(messages::kErrorCaption);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogSession::MessageBoxText(box), messages::kInputOpenFailed);
  DialogSession::Press(box);
  EXPECT_EQ(session.WaitForDone().rfind("Done!", 0), 0u);
}

}  // namespace
}  // namespace stavrin::wintest
