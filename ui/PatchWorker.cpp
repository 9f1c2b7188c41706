#include "PatchWorker.h"

#include <windows.h>

#include "DialogJobHost.h"
#include "MainWindow.h"
#include "PatchJob.h"

namespace stavrin::ui {

namespace {

// The job keeps its buffers off the stack, so a small one is enough.
constexpr SIZE_T kWorkerStackBytes = 32000;

DWORD WINAPI PatchWorkerMain(LPVOID) {
  DialogJobHost host;
  RunPatchJob(patchSettings, host);
  // The job has shown its final status and closed every file: the dialog may start the next
  // one, or end.
  PostMessageA(mainDialog, kJobEndedMessage, 0, 0);
  return 0;
}

}  // namespace

bool StartPatchWorker() {
  HANDLE thread = CreateThread(nullptr, kWorkerStackBytes, PatchWorkerMain, nullptr, 0, nullptr);
  if (thread == nullptr) {
    return false;
  }
  // Nothing waits for the thread: its end is announced by kJobEndedMessage.
  CloseHandle(thread);
  return true;
}

}  // namespace stavrin::ui
