#include "DropIntake.h"

#include <string>

#include "DeriveOutputPath.h"
#include "MainWindow.h"
#include "PathField.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

namespace {

WNDPROC previousSourceFieldProc = nullptr;
WNDPROC previousDestFieldProc = nullptr;

constexpr UINT kAllFiles = 0xFFFFFFFF;

// The longest name whose derived destination still fits a path field; a longer one would be
// cut when Convert reads the field, and a cut path names another file.
constexpr std::size_t kMaxDroppedNameBytes = kMaxPathFieldBytes - kOutputSuffix.size();

WNDPROC ReplaceFieldProc(HWND dialog, int id, WNDPROC proc) {
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(GetDlgItem(dialog, id), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

}  // namespace

void InstallDropHandling(HWND dialog) {
  previousSourceFieldProc = ReplaceFieldProc(dialog, IDC_SOURCE_FIELD, SourceFieldProc);
  previousDestFieldProc = ReplaceFieldProc(dialog, IDC_DEST_FIELD, DestFieldProc);
}

void RemoveDropHandling(HWND dialog) {
  ReplaceFieldProc(dialog, IDC_SOURCE_FIELD, previousSourceFieldProc);
  ReplaceFieldProc(dialog, IDC_DEST_FIELD, previousDestFieldProc);
}

LRESULT CALLBACK SourceFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    TakeDroppedFile(reinterpret_cast<HDROP>(wParam));
    return 1;
  }
  return CallWindowProcA(previousSourceFieldProc, window, message, wParam, lParam);
}

LRESULT CALLBACK DestFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    // The destination is chosen by Browse or typed: dropping an existing file there would
    // make it the file that the next job empties. The handle is only released.
    DragFinish(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  return CallWindowProcA(previousDestFieldProc, window, message, wParam, lParam);
}

void TakeDroppedFile(HDROP drop) {
  if (DragQueryFileA(drop, kAllFiles, nullptr, 0) > 1) {
    MessageBoxA(mainDialog, "Multiple files dropped - only one file will be processed", "Warning",
                MB_OK | MB_ICONWARNING);
  }
  // Ask for the length first, so that a long name is taken whole rather than cut.
  const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
  std::string name(length, '\0');
  if (length > 0) {
    name.resize(DragQueryFileA(drop, 0, name.data(), length + 1));
  }
  if (name.empty()) {
    MessageBoxA(mainDialog, "Unable to get dropped file information", "Error",
                MB_OK | MB_ICONERROR);
  } else if (name.size() > kMaxDroppedNameBytes) {
    MessageBoxA(mainDialog, "The name of the dropped file is too long", "Error",
                MB_OK | MB_ICONERROR);
  } else {
    const std::string destination = DeriveOutputPath(name);
    SetDlgItemTextA(mainDialog, IDC_SOURCE_FIELD, name.c_str());
    SetDlgItemTextA(mainDialog, IDC_DEST_FIELD, destination.c_str());
    // A running job may still be opening its files; Convert reads the fields again anyway.
    if (!jobRunning) {
      patchSettings.sourcePath = name;
      patchSettings.destPath = destination;
    }
  }
  DragFinish(drop);
}

}  // namespace stavrin::ui
