#include "DropIntake.h"

#include <string>

#include "PathField.h"
#include "TakePath.h"
#include "io/OutputPath.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

namespace {

constexpr UINT kAllFiles = 0xFFFFFFFF;

// The longest name whose derived destination still fits a path field; a longer one would be
// cut when Convert reads the field, and a cut path names another file.
constexpr std::size_t kMaxDroppedNameBytes = kMaxPathFieldBytes - kDerivedDestinationSuffix.size();

WNDPROC ReplaceFieldProc(HWND dialog, int id, WNDPROC proc) {
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(GetDlgItem(dialog, id), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

// The state of the dialog that a path field belongs to.
DialogState& StateOfField(HWND field) {
  return *DialogStateOf(GetParent(field));
}

LRESULT CALLBACK SourceFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState& state = StateOfField(field);
  if (message == WM_DROPFILES) {
    TakeDroppedFile(state, reinterpret_cast<HDROP>(wParam));
    return 1;
  }
  return CallWindowProcA(state.previousSourceFieldProc, field, message, wParam, lParam);
}

LRESULT CALLBACK DestFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    // The destination is chosen by Browse or typed: dropping an existing file there would
    // make it the file that the next job empties. The handle is only released.
    DragFinish(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  return CallWindowProcA(StateOfField(field).previousDestFieldProc, field, message, wParam, lParam);
}

}  // namespace

void InstallDropHandling(DialogState& state) {
  state.previousSourceFieldProc = ReplaceFieldProc(state.dialog, IDC_SOURCE_FIELD, SourceFieldProc);
  state.previousDestFieldProc = ReplaceFieldProc(state.dialog, IDC_DEST_FIELD, DestFieldProc);
}

void RemoveDropHandling(DialogState& state) {
  ReplaceFieldProc(state.dialog, IDC_SOURCE_FIELD, state.previousSourceFieldProc);
  ReplaceFieldProc(state.dialog, IDC_DEST_FIELD, state.previousDestFieldProc);
}

void TakeDroppedFile(DialogState& state, HDROP drop) {
  if (DragQueryFileA(drop, kAllFiles, nullptr, 0) > 1) {
    MessageBoxA(state.dialog, "Multiple files dropped - only one file will be processed", "Warning",
                MB_OK | MB_ICONWARNING);
  }
  // Ask for the length first, so that a long name is taken whole rather than cut.
  const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
  std::string name(length, '\0');
  if (length > 0) {
    name.resize(DragQueryFileA(drop, 0, name.data(), length + 1));
  }
  if (name.empty()) {
    MessageBoxA(state.dialog, "Unable to get dropped file information", "Error",
                MB_OK | MB_ICONERROR);
  } else if (name.size() > kMaxDroppedNameBytes) {
    MessageBoxA(state.dialog, "The name of the dropped file is too long", "Error",
                MB_OK | MB_ICONERROR);
  } else {
    TakeSource(state, name);
  }
  DragFinish(drop);
}

}  // namespace stavrin::ui
