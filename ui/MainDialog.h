#pragma once

#include <windows.h>

namespace stavrin::ui {

// The window procedure of dialog template 101, the program's one window.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace stavrin::ui
