#include "BrowseForFile.h"

#include <windows.h>

#include <commdlg.h>

#include <string>

#include "TakePath.h"

namespace stavrin::ui {

namespace {

// The open-file dialog's name buffer, terminating NUL included.
constexpr DWORD kMaxChosenNameBytes = 1024;

// Runs the open-file dialog; returns the chosen name, empty when cancelled. The dialog's result
// is not needed: an empty buffer means cancelled.
std::string RunOpenFileDialog(HWND owner, const char* title) {
  static constexpr char kFilter[] = "All Files\0*.*\0";  // the array's own NUL ends the list
  char name[kMaxChosenNameBytes] = {};
  OPENFILENAMEA record{};
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record.hwndOwner = owner;
  record.lpstrFilter = kFilter;
  record.nFilterIndex = 1;
  record.lpstrFile = name;
  record.nMaxFile = kMaxChosenNameBytes;
  record.lpstrTitle = title;
  record.Flags = OFN_CREATEPROMPT;
  GetOpenFileNameA(&record);
  return name;
}

}  // namespace

void BrowseForSource(DialogState& state) {
  const std::string name = RunOpenFileDialog(state.dialog, "Choose Input File");
  if (!name.empty()) {
    TakeSource(state, name);
  }
}

void BrowseForDestination(DialogState& state) {
  const std::string name = RunOpenFileDialog(state.dialog, "Choose Output File");
  if (!name.empty()) {
    TakeDestination(state, name);
  }
}

}  // namespace stavrin::ui
