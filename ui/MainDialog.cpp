#include "MainDialog.h"

#include "BrowseForFile.h"
#include "DialogJobHost.h"
#include "DropIntake.h"
#include "JobMessages.h"
#include "MainWindow.h"
#include "PatchWorker.h"
#include "PathField.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

namespace {

// True once WM_CLOSE came while a job ran: the dialog ends when that job has ended.
bool closePending = false;

void OpenDialog(HWND dialog) {
  mainDialog = dialog;
  // The record agrees with the controls' start state: Main and Main, copy mode, no paths.
  patchSettings.sourcePath.clear();
  patchSettings.destPath.clear();
  patchSettings.profileCode.store(kProfileMain);
  patchSettings.levelCode.store(kLevelMain);
  patchSettings.inPlace.store(0);
  patchSettings.stopRequested.store(false);
  jobRunning = false;
  closePending = false;
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_STAVRIN));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendDlgItemMessageA(dialog, IDC_PROFILE_MAIN, BM_SETCHECK, BST_CHECKED, 0);
  SendDlgItemMessageA(dialog, IDC_LEVEL_MAIN, BM_SETCHECK, BST_CHECKED, 0);
  InstallDropHandling(dialog);
}

void EndMainDialog(HWND dialog) {
  RemoveDropHandling(dialog);
  EndDialog(dialog, 0);
}

// The in-place check box decides the mode and whether a destination can be chosen.
void ApplyModeSwitch(HWND dialog) {
  const bool inPlace = IsDlgButtonChecked(dialog, IDC_IN_PLACE) == BST_CHECKED;
  patchSettings.inPlace.store(inPlace ? 1 : 0);
  EnableWindow(GetDlgItem(dialog, IDC_DEST_BROWSE), !inPlace);
  EnableWindow(GetDlgItem(dialog, IDC_DEST_FIELD), !inPlace);
}

// Convert and the mode can only be changed between jobs: the engine state exists once, and a
// job runs in one mode from start to end.
void EnableJobControls(HWND dialog, bool enable) {
  HWND convert = GetDlgItem(dialog, IDC_CONVERT);
  HWND inPlace = GetDlgItem(dialog, IDC_IN_PLACE);
  const HWND focus = GetFocus();
  EnableWindow(convert, enable);
  EnableWindow(inPlace, enable);
  if (!enable && (focus == convert || focus == inPlace)) {
    // Keep the keyboard usable: a disabled control cannot keep the focus.
    SendMessageA(dialog, WM_NEXTDLGCTL, 0, FALSE);
  }
}

void Convert(HWND dialog) {
  if (jobRunning || closePending) {
    return;
  }
  patchSettings.sourcePath = ReadPathField(dialog, IDC_SOURCE_FIELD);
  patchSettings.destPath = ReadPathField(dialog, IDC_DEST_FIELD);
  SetDlgItemTextA(dialog, IDC_STATUS, messages::kProcessing);
  jobRunning = true;
  EnableJobControls(dialog, false);
  if (!StartPatchWorker()) {
    jobRunning = false;
    EnableJobControls(dialog, true);
    SetDlgItemTextA(dialog, IDC_STATUS, "");
    MessageBoxA(dialog, "Could not start the conversion!", messages::kErrorCaption, MB_OK);
  }
}

void JobEnded(HWND dialog) {
  jobRunning = false;
  if (closePending) {
    EndMainDialog(dialog);
    return;
  }
  EnableJobControls(dialog, true);
}

void Close(HWND dialog) {
  if (!jobRunning) {
    EndMainDialog(dialog);
    return;
  }
  // Stop the job at its next safe point and end when it has closed its files; meanwhile the
  // dialog keeps handling the job's status, progress and message box.
  closePending = true;
  // The engine never clears the request, so it holds even if the job is only starting.
  patchSettings.stopRequested.store(true);
}

void Command(HWND dialog, WORD id) {
  switch (id) {
    case IDC_CONVERT:
      Convert(dialog);
      break;
    case IDC_PROFILE_SIMPLE:
      patchSettings.profileCode.store(kProfileSimple);
      break;
    case IDC_PROFILE_MAIN:
      patchSettings.profileCode.store(kProfileMain);
      break;
    case IDC_PROFILE_SNR:
      patchSettings.profileCode.store(kProfileSnrScalable);
      break;
    case IDC_PROFILE_SPATIAL:
      patchSettings.profileCode.store(kProfileSpatiallyScalable);
      break;
    case IDC_PROFILE_HIGH:
      patchSettings.profileCode.store(kProfileHigh);
      break;
    case IDC_LEVEL_LOW:
      patchSettings.levelCode.store(kLevelLow);
      break;
    case IDC_LEVEL_MAIN:
      patchSettings.levelCode.store(kLevelMain);
      break;
    case IDC_LEVEL_HIGH1440:
      patchSettings.levelCode.store(kLevelHigh1440);
      break;
    case IDC_LEVEL_HIGH:
      patchSettings.levelCode.store(kLevelHigh);
      break;
    case IDC_IN_PLACE:
      if (!jobRunning) {
        ApplyModeSwitch(dialog);
      }
      break;
    case IDC_SOURCE_BROWSE:
      BrowseForSource();
      break;
    case IDC_DEST_BROWSE:
      BrowseForDestination();
      break;
    default:  // IDOK and IDCANCEL (Enter, Esc) among them: the dialog stays open
      break;
  }
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OpenDialog(dialog);
      return TRUE;  // the focus goes to the first tab stop, the source field
    case WM_COMMAND:
      Command(dialog, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      Close(dialog);
      return TRUE;
    case kJobEndedMessage:
      JobEnded(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace stavrin::ui
