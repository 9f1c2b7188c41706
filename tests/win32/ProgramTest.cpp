// Stavrin.exe as a process: its exit code, and a close in the middle of a job.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DialogSession.h"
#include "TestFiles.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {
namespace {

class Program {
 public:
  Program() {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    // The path is quoted so that spaces keep it as one argument. CreateProcessA may write into its
    // command line, so this must be a mutable string.
    std::string commandLine = std::string("\"") + STAVRIN_GUI_EXE + "\"";
    started_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_) != FALSE;
    if (started_) {
      // Waits until the new process shows its main window, found by title.
      WaitUntil([&] { return (dialog_ = FindDialog()) != nullptr; });
    }
  }
  ~Program() {
    if (started_) {
      // A process still running at teardown is killed with exit code 99, so it does not outlive
      // the test.
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  HWND dialog() const { return dialog_; }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  // The exit code, or STILL_ACTIVE if the process has not ended in time.
  DWORD WaitForExit() const {
    // Waits at most kWaitMs. If the process still runs after that, GetExitCodeProcess reports
    // STILL_ACTIVE.
    WaitForSingleObject(process_.hProcess, kWaitMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  struct Search {
    DWORD process;
    HWND found;
  };
  static BOOL CALLBACK MatchDialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char text[64] = {};
    GetWindowTextA(window, text, sizeof(text));
    if (owner == search->process && IsWindowVisible(window) &&
        std::string(text).rfind("Stavrin 1.0.0", 0) == 0) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }
  HWND FindDialog() const {
    Search search{process_.dwProcessId, nullptr};
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  PROCESS_INFORMATION process_{};
  bool started_ = false;
  HWND dialog_ = nullptr;
};

TEST(StavrinProgram, ExitsWithZeroWhenClosed) {
  Program program;
  ASSERT_NE(program.dialog(), nullptr);
  PostMessageA(program.dialog(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.WaitForExit(), 0u);
}

TEST(StavrinProgram, CloseDuringAJobEndsTheProcessWithTheDestinationClosed) {
  TempFolder folder;
  const std::string source = folder / "long.m2v";
  const std::string destination = folder / "long.out";
  // A large stream, so that the job is still running when the close arrives.
  const Bytes original = MakeStream(std::size_t{64} << 20, std::size_t{1} << 20);
  WriteBytes(source, original);

  Program program;
  ASSERT_NE(program.dialog(), nullptr);
  // WM_SETTEXT is sent straight to the edit controls of the other process.
  SendMessageA(program.Item(IDC_SOURCE_FIELD), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(source.c_str()));
  SendMessageA(program.Item(IDC_DEST_FIELD), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(destination.c_str()));
  // Convert, then at once the close button.
  PostMessageA(program.dialog(), WM_COMMAND, MAKEWPARAM(IDC_CONVERT, BN_CLICKED), 0);
  // Both messages are posted in order, so the close is handled right after Convert has started the
  // job.
  PostMessageA(program.dialog(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.WaitForExit(), 0u);

  // The destination must be closed everywhere and shorter than the source, because the job stopped
  // early.
  EXPECT_TRUE(IsClosedEverywhere(destination));
  const Bytes partial = ReadBytes(destination);
  EXPECT_LT(partial.size(), original.size()) << "the job was stopped, not finished";
  // The size is read again after 200 ms to show that nothing is still writing to the file.
  Sleep(200);
  EXPECT_EQ(ReadBytes(destination).size(), partial.size());
  EXPECT_TRUE(ReadBytes(source) == original);
}

}  // namespace
}  // namespace stavrin::wintest
