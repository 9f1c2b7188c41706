/*
 * Storage for the dialog-thread globals, one definition each for the process.
 */
#include "MainWindow.h"

namespace stavrin::ui {

HWND mainDialog = nullptr;
PatchSettings patchSettings;
bool jobRunning = false;

}  // namespace stavrin::ui
