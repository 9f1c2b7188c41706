#include "TakePath.h"

#include "io/OutputPath.h"
#include "resources/ResourceIds.h"

namespace stavrin::ui {

// A running job may still be opening its files, so its settings keep their paths; Convert reads
// the fields again anyway.

void TakeSource(DialogState& state, const std::string& path) {
  SetDlgItemTextA(state.dialog, IDC_SOURCE_FIELD, path.c_str());
  if (!state.jobRunning) {
    state.settings.sourcePath = path;
  }
  TakeDestination(state, DerivedDestination(path));
}

void TakeDestination(DialogState& state, const std::string& path) {
  SetDlgItemTextA(state.dialog, IDC_DEST_FIELD, path.c_str());
  if (!state.jobRunning) {
    state.settings.destPath = path;
  }
}

}  // namespace stavrin::ui
