#pragma once
// Module-level state of the main window, one of each for the life of the process. All of it
// belongs to the dialog thread, except `patchSettings`, which the running job reads.

#include <windows.h>

#include "PatchSettings.h"

namespace stavrin::ui {

// Posted by the worker to the main dialog once its job has shown its final status and closed
// its files.
inline constexpr UINT kJobEndedMessage = WM_APP + 1;

// The main dialog: target of every JobHost call and owner of every message box.
extern HWND mainDialog;
// The settings of the next or running job.
extern PatchSettings patchSettings;
// True from a Convert that started a worker until that worker's kJobEndedMessage arrives.
extern bool jobRunning;

}  // namespace stavrin::ui
