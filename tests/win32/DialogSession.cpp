/*
 * Hosts the real main dialog on a second thread and lets the test thread drive it through window
 * messages. The constructor starts DialogThread, which runs ui::RunMainDialog on the heap-held
 * state_. It then polls that thread's windows until a visible dialog appears, so every method that
 * uses dialog_ relies on the constructor having found it. Reads and waits poll with WaitUntil, and
 * owned message boxes and file dialogs are found by caption and owner. The destructor posts
 * WM_CLOSE and dismisses any boxes in the way; if the thread still runs after that, it gives up
 * ownership of state_.
 */
#include "DialogSession.h"

#include <commctrl.h>

#include <vector>

#include "JobMessages.h"
#include "MainDialog.h"
#include "resources/ResourceIds.h"

namespace stavrin::wintest {

// Returns true as soon as done() holds, and false once more than timeoutMs has passed. done is
// checked before the clock, so a timeout of 0 still gives one check. Unsigned subtraction keeps
// the elapsed count right across a GetTickCount wraparound.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) {
      return false;
    }
    // The 5 ms sleep between checks keeps the poll from spinning on the CPU.
    Sleep(5);
  }
  return true;
}

DWORD WINAPI DialogSession::DialogThread(LPVOID self) {
  // Registers the progress bar class before the dialog is created, because its template holds a
  // msctls_progress32 control.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  auto* session = static_cast<DialogSession*>(self);
  // result_ is written here, and WaitForEnd reads it only after it has seen the thread end.
  session->result_ = ui::RunMainDialog(GetModuleHandleA(nullptr), *session->state_);
  return 0;
}

namespace {

// The visible dialog window (class #32770) of a thread, or null.
BOOL CALLBACK MatchVisibleDialog(HWND window, LPARAM found) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof(className));
  if (IsWindowVisible(window) && std::string(className) == "#32770") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DialogSession::DialogSession() {
  // DialogThread reaches state_ through this pointer and writes result_ back into it.
  thread_ = CreateThread(nullptr, 0, DialogThread, this, 0, &threadId_);
  // Polls until the dialog thread shows a visible #32770 window. If none appears within kWaitMs,
  // dialog_ stays null and every later call targets a null window.
  WaitUntil([&] {
    EnumThreadWindows(threadId_, MatchVisibleDialog, reinterpret_cast<LPARAM>(&dialog_));
    return dialog_ != nullptr;
  });
}

DialogSession::~DialogSession() {
  if (thread_ == nullptr) {
    return;
  }
  INT_PTR result = 0;
  if (!ended_) {
    PostClose();
    // A box or a file dialog may be open; dismiss whatever stands in the way.
    const DWORD start = GetTickCount();
    // Polls the thread in 50 ms steps for at most kWaitMs. In each round it presses Cancel on a
    // file dialog (caption starting with C) and OK on a message box, since a modal box keeps
    // WM_CLOSE from ending the dialog.
    while (WaitForSingleObject(thread_, 50) == WAIT_TIMEOUT && GetTickCount() - start < kWaitMs) {
      for (const char* caption : {"Error", "Warning", "Choose Input File", "Choose Output File"}) {
        if (HWND box = FindOwnedWindow(caption)) {
          Press(box, caption[0] == 'C' ? IDCANCEL : IDOK);
        }
      }
    }
    // A timeout of 0 only records whether the thread has ended by now.
    if (!WaitForEnd(result, 0)) {
      state_.release();  // still in use by the dialog that did not end
    }
  }
  CloseHandle(thread_);
}

void DialogSession::Click(int id) const {
  // SendMessage blocks until the dialog thread has handled the click, so state can be checked
  // right after. A modal box opened by the click would block this call as well.
  SendMessageA(Item(id), BM_CLICK, 0, 0);
}

void DialogSession::PostClick(int id) const {
  // Returns at once; the click runs later, in order, from the dialog thread's queue.
  PostMessageA(Item(id), BM_CLICK, 0, 0);
}

void DialogSession::Command(int id, WORD notification) const {
  // lParam carries the control's window, as a real control notification does.
  SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(id, notification),
               reinterpret_cast<LPARAM>(Item(id)));
}

std::string DialogSession::Text(int id) const {
  // Text longer than 8191 characters comes back cut to that length. A failed read returns length
  // 0, which gives an empty string.
  std::vector<char> text(8192);
  const UINT length = GetDlgItemTextA(dialog_, id, text.data(), static_cast<int>(text.size()));
  return std::string(text.data(), length);
}

void DialogSession::SetText(int id, const std::string& text) const {
  SetDlgItemTextA(dialog_, id, text.c_str());
}

bool DialogSession::IsChecked(int id) const {
  return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

HWND DialogSession::Focus() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  // If the call fails, info stays zeroed and null is returned.
  GetGUIThreadInfo(threadId_, &info);
  return info.hwndFocus;
}

bool DialogSession::WaitForText(int id, const std::string& text, DWORD timeoutMs) const {
  return WaitUntil([&] { return Text(id) == text; }, timeoutMs);
}

std::string DialogSession::WaitForDone(DWORD timeoutMs) const {
  std::string status;
  WaitUntil(
      [&] {
        status = Text(IDC_STATUS);
        // rfind at position 0 is a prefix test. On timeout, the last status read is returned.
        return status.rfind("Done!", 0) == 0;
      },
      timeoutMs);
  return status;
}

bool DialogSession::WaitForJobEnd(DWORD timeoutMs) const {
  return WaitUntil([&] { return IsEnabled(IDC_CONVERT) && IsEnabled(IDC_IN_PLACE); }, timeoutMs);
}

namespace {

struct OwnedWindowSearch {
  HWND owner;
  const std::string* caption;
  HWND found;
};

BOOL CALLBACK MatchOwnedWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<OwnedWindowSearch*>(data);
  char text[256] = {};
  GetWindowTextA(window, text, sizeof(text));
  // Needs visibility, owner dialog_ and an exact caption match; captions are read up to 255
  // characters.
  if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == search->owner &&
      *search->caption == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND DialogSession::FindOwnedWindow(const std::string& caption) const {
  OwnedWindowSearch search{dialog_, &caption, nullptr};
  // Message boxes and file dialogs are top-level windows, so EnumWindows reaches them; the first
  // match stops the walk.
  EnumWindows(MatchOwnedWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND DialogSession::WaitForOwnedWindow(const std::string& caption, DWORD timeoutMs) const {
  HWND window = nullptr;
  // The assignment inside the lambda keeps the last window found for the return.
  WaitUntil([&] { return (window = FindOwnedWindow(caption)) != nullptr; }, timeoutMs);
  return window;
}

std::string DialogSession::MessageBoxText(HWND box) {
  char text[4096] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));  // the box's text is static 0xFFFF
  return text;
}

void DialogSession::Press(HWND box, int button) {
  // Posted rather than sent, so this thread is not held while the box closes. The wait then uses
  // the default timeout until the box's window is destroyed.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  WaitUntil([box] { return !IsWindow(box); });
}

void DialogSession::PostClose() const {
  PostMessageA(dialog_, WM_CLOSE, 0, 0);
}

bool DialogSession::WaitForEnd(INT_PTR& result, DWORD timeoutMs) {
  // Once ended_ is set, later calls skip the wait. result_ keeps its initial -2 until the thread
  // has written the dialog's result.
  if (!ended_ && WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0) {
    ended_ = true;
  }
  result = result_;
  return ended_;
}

}  // namespace stavrin::wintest
