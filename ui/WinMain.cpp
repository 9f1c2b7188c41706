// Stavrin.exe: the program is its main dialog; the process's exit code is the dialog's result.

#include <windows.h>

#include <commctrl.h>

#include "MainDialog.h"
#include "resources/ResourceIds.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // -1 when the dialog cannot be created.
  return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                          stavrin::ui::MainDialogProc, 0));
}
