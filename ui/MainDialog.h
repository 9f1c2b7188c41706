#pragma once

#include <windows.h>

#include "DialogState.h"

namespace stavrin::ui {

// Runs dialog template 101, the program's one window, modally on the calling thread, keeping
// its state in `state`, which must be fresh. Returns 0 when the user has closed the dialog
// (after its last job has ended), -1 when it could not be created.
INT_PTR RunMainDialog(HINSTANCE instance, DialogState& state);

}  // namespace stavrin::ui
