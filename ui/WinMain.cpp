// Stavrin.exe: the program is its main dialog; the process's exit code is the dialog's result.

#include <windows.h>

#include <commctrl.h>

#include "DialogState.h"
#include "MainDialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The dialog ends only after its last job, so the state outlives every use of it.
  stavrin::ui::DialogState state;
  // -1 when the dialog cannot be created.
  return static_cast<int>(stavrin::ui::RunMainDialog(instance, state));
}
