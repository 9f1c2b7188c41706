#include "MainDialog.h"

#include "BrowseForFile.h"
#include "DropIntake.h"
#include "JobMessages.h"
#include "PatchWorker.h"
#include "PathField.h"
#include "format/mpeg2/ProfileLevel.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

namespace {

// The settings of a fresh state agree with the controls' start state set here: Main and Main,
// copy mode, no paths.
void OpenDialog(HWND dialog, DialogState& state) {
  state.dialog = dialog;
  AttachDialogState(dialog, &state);
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_STAVRIN));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendDlgItemMessageA(dialog, IDC_PROFILE_MAIN, BM_SETCHECK, BST_CHECKED, 0);
  SendDlgItemMessageA(dialog, IDC_LEVEL_MAIN, BM_SETCHECK, BST_CHECKED, 0);
  InstallDropHandling(state);
}

void EndMainDialog(DialogState& state) {
  RemoveDropHandling(state);
  EndDialog(state.dialog, 0);
}

// The in-place check box decides the mode and whether a destination can be chosen.
void ApplyModeSwitch(DialogState& state) {
  const HWND dialog = state.dialog;
  const bool inPlace = IsDlgButtonChecked(dialog, IDC_IN_PLACE) == BST_CHECKED;
  state.settings.inPlace.store(inPlace);
  EnableWindow(GetDlgItem(dialog, IDC_DEST_BROWSE), !inPlace);
  EnableWindow(GetDlgItem(dialog, IDC_DEST_FIELD), !inPlace);
}

// Convert and the mode can only be changed between jobs: the dialog's settings serve one job at
// a time, and a job runs in one mode from start to end.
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

void Convert(DialogState& state) {
  if (state.jobRunning || state.closePending) {
    return;
  }
  const HWND dialog = state.dialog;
  state.settings.sourcePath = ReadPathField(dialog, IDC_SOURCE_FIELD);
  state.settings.destPath = ReadPathField(dialog, IDC_DEST_FIELD);
  SetDlgItemTextA(dialog, IDC_STATUS, messages::kProcessing);
  state.jobRunning = true;
  EnableJobControls(dialog, false);
  if (!StartPatchWorker(state)) {
    state.jobRunning = false;
    EnableJobControls(dialog, true);
    SetDlgItemTextA(dialog, IDC_STATUS, "");
    MessageBoxA(dialog, "Could not start the conversion!", messages::kErrorCaption, MB_OK);
  }
}

void JobEnded(DialogState& state) {
  state.jobRunning = false;
  if (state.closePending) {
    EndMainDialog(state);
    return;
  }
  EnableJobControls(state.dialog, true);
}

void Close(DialogState& state) {
  if (!state.jobRunning) {
    EndMainDialog(state);
    return;
  }
  // Stop the job at its next safe point and end when it has closed its files; meanwhile the
  // dialog keeps handling the job's status, progress and message box.
  state.closePending = true;
  // The engine never clears the request, so it holds even if the job is only starting.
  state.settings.stopRequested.store(true);
}

// The radio buttons of each group stand, in template order, for the engine's table of the codes
// a patch writes: Simple, Main, SNR scalable, Spatially scalable, High; Low, Main, High 1440, High.
static_assert(IDC_PROFILE_HIGH - IDC_PROFILE_SIMPLE + 1 == kPatchProfiles.size());
static_assert(IDC_LEVEL_HIGH - IDC_LEVEL_LOW + 1 == kPatchLevels.size());

void Command(DialogState& state, WORD id) {
  PatchSettings& settings = state.settings;
  if (id >= IDC_PROFILE_SIMPLE && id <= IDC_PROFILE_HIGH) {
    settings.profileCode.store(kPatchProfiles[id - IDC_PROFILE_SIMPLE].code);
    return;
  }
  if (id >= IDC_LEVEL_LOW && id <= IDC_LEVEL_HIGH) {
    settings.levelCode.store(kPatchLevels[id - IDC_LEVEL_LOW].code);
    return;
  }
  switch (id) {
    case IDC_CONVERT:
      Convert(state);
      break;
    case IDC_IN_PLACE:
      if (!state.jobRunning) {
        ApplyModeSwitch(state);
      }
      break;
    case IDC_SOURCE_BROWSE:
      BrowseForSource(state);
      break;
    case IDC_DEST_BROWSE:
      BrowseForDestination(state);
      break;
    default:  // IDOK and IDCANCEL (Enter, Esc) among them: the dialog stays open
      break;
  }
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    OpenDialog(dialog, *reinterpret_cast<DialogState*>(lParam));
    return TRUE;  // the focus goes to the first tab stop, the source field
  }
  DialogState* state = DialogStateOf(dialog);
  if (state == nullptr) {  // WM_SETFONT and the like come before WM_INITDIALOG
    return FALSE;
  }
  switch (message) {
    case WM_COMMAND:
      Command(*state, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      Close(*state);
      return TRUE;
    case kJobEndedMessage:
      JobEnded(*state);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR RunMainDialog(HINSTANCE instance, DialogState& state) {
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc,
                         reinterpret_cast<LPARAM>(&state));
}

}  // namespace stavrin::ui
