#pragma once
// Everything one main dialog keeps while it is open. The program's entry creates it and hands it
// to the dialog (RunMainDialog); the dialog keeps it in its user data, where its handlers and the
// path fields' procedures find it, and hands it to the worker thread of each of its jobs. One
// object serves one dialog: a fresh one agrees with the controls' start state.
//
// All of it belongs to the dialog thread, except `settings`, which the running job reads.

#include <windows.h>

#include "PatchSettings.h"

namespace stavrin::ui {

struct DialogState {
  // The dialog: where its jobs are shown (DialogJobDisplay) and owner of every message box. Set
  // when the dialog opens.
  HWND dialog = nullptr;
  // The settings of the next or running job.
  PatchSettings settings;
  // True from a Convert that started a worker until that worker's kJobEndedMessage arrives.
  bool jobRunning = false;
  // True once WM_CLOSE came while a job ran: the dialog ends when that job has ended.
  bool closePending = false;
  // The path fields' own window procedures, behind the drop handling.
  WNDPROC previousSourceFieldProc = nullptr;
  WNDPROC previousDestFieldProc = nullptr;
};

// Keeps `state` in the dialog's user data (DWLP_USER).
void AttachDialogState(HWND dialog, DialogState* state);
// The state kept by a dialog, or null before the dialog has attached it.
DialogState* DialogStateOf(HWND dialog);

}  // namespace stavrin::ui
