#include "BrowseForFile.h"

#include <windows.h>

#include <commdlg.h>

#include <string>

#include "DeriveOutputPath.h"
#include "MainWindow.h"
#include "PathField.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

namespace {

// The open-file dialog's name buffer: the dialog may use 1024 bytes of it.
constexpr DWORD kMaxChosenNameBytes = 1024;
constexpr std::size_t kNameBufferBytes = kMaxPathFieldBytes + 1;

// Runs the open-file dialog into `name` (emptied first). True when a name was chosen: the
// dialog's result is not needed, an empty buffer means cancelled.
bool RunOpenFileDialog(char (&name)[kNameBufferBytes], const char* title) {
  static constexpr char kFilter[] = "All Files\0*.*\0";  // the array's own NUL ends the list
  name[0] = '\0';
  OPENFILENAMEA record{};
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record.hwndOwner = mainDialog;
  record.lpstrFilter = kFilter;
  record.nFilterIndex = 1;
  record.lpstrFile = name;
  record.nMaxFile = kMaxChosenNameBytes;
  record.lpstrTitle = title;
  record.Flags = OFN_CREATEPROMPT;
  GetOpenFileNameA(&record);
  return name[0] != '\0';
}

}  // namespace

void BrowseForSource() {
  static char name[kNameBufferBytes];
  if (!RunOpenFileDialog(name, "Choose Input File")) {
    return;
  }
  const std::string destination = DeriveOutputPath(name);
  SetDlgItemTextA(mainDialog, IDC_SOURCE_FIELD, name);
  SetDlgItemTextA(mainDialog, IDC_DEST_FIELD, destination.c_str());
  // A running job may still be opening its files; Convert reads the fields again anyway.
  if (!jobRunning) {
    patchSettings.sourcePath = name;
    patchSettings.destPath = destination;
  }
}

void BrowseForDestination() {
  static char name[kNameBufferBytes];
  if (!RunOpenFileDialog(name, "Choose Output File")) {
    return;
  }
  SetDlgItemTextA(mainDialog, IDC_DEST_FIELD, name);
  if (!jobRunning) {
    patchSettings.destPath = name;
  }
}

}  // namespace stavrin::ui
