#pragma once
// Runs the real main dialog (template 101, MainDialogProc) on a thread of its own, as the
// program's first thread does, and drives it from the test thread the way a user would: by
// messages to its controls, and by finding, reading and dismissing its message boxes.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "DialogState.h"

namespace stavrin::wintest {

inline constexpr DWORD kWaitMs = 20000;

// Polls `done` until it holds or `timeoutMs` has passed.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kWaitMs);

class DialogSession {
 public:
  DialogSession();
  // Ends the dialog if a test left it open: stops any job, dismisses any box.
  ~DialogSession();
  DialogSession(const DialogSession&) = delete;
  DialogSession& operator=(const DialogSession&) = delete;

  HWND dialog() const { return dialog_; }
  // The settings that the dialog keeps for its next or running job.
  const PatchSettings& settings() const { return state_->settings; }
  DWORD threadId() const { return threadId_; }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  // A mouse click on a button, handled on the dialog thread before this returns. Only for
  // buttons whose command opens no modal window.
  void Click(int id) const;
  // The same click, queued; for the Browse buttons and anything else that may open a box.
  void PostClick(int id) const;
  // WM_COMMAND as a control sends it, with any notification code.
  void Command(int id, WORD notification = BN_CLICKED) const;
  std::string Text(int id) const;
  void SetText(int id, const std::string& text) const;
  bool IsEnabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool IsChecked(int id) const;
  HWND Focus() const;

  bool WaitForText(int id, const std::string& text, DWORD timeoutMs = kWaitMs) const;
  // Waits for the status line to show the final text of a job; returns that text.
  std::string WaitForDone(DWORD timeoutMs = kWaitMs) const;
  // Waits until Convert is usable again, which it is once the job has ended.
  bool WaitForJobEnd(DWORD timeoutMs = kWaitMs) const;

  // A visible window owned by the dialog with this caption (a message box or a file dialog),
  // or null.
  HWND FindOwnedWindow(const std::string& caption) const;
  HWND WaitForOwnedWindow(const std::string& caption, DWORD timeoutMs = kWaitMs) const;
  static std::string MessageBoxText(HWND box);
  // Presses a button of a box (IDOK, or IDCANCEL for a file dialog) and waits for it to go.
  static void Press(HWND box, int button = IDOK);

  // Sends WM_CLOSE as the caption's close button does (queued).
  void PostClose() const;
  // Waits for the dialog to end; true if it did, with DialogBoxParamA's result in `result`.
  bool WaitForEnd(INT_PTR& result, DWORD timeoutMs = kWaitMs);

 private:
  static DWORD WINAPI DialogThread(LPVOID self);

  // On the heap, so that a dialog that never ends keeps its state.
  std::unique_ptr<ui::DialogState> state_ = std::make_unique<ui::DialogState>();
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND dialog_ = nullptr;
  INT_PTR result_ = -2;
  bool ended_ = false;
};

}  // namespace stavrin::wintest
