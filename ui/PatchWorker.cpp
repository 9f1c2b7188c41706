#include "PatchWorker.h"

#include "DialogJobDisplay.h"
#include "JobWording.h"

namespace stavrin::ui {

namespace {

// The job keeps its buffers off the stack, so a small one is enough.
constexpr SIZE_T kWorkerStackBytes = 32000;

DWORD WINAPI PatchWorkerMain(LPVOID argument) {
  DialogState& state = *static_cast<DialogState*>(argument);
  const HWND dialog = state.dialog;
  DialogJobDisplay display(dialog);
  JobEnvironment environment;
  environment.containers = ContainerHandling::kElementaryChecked;
  RunShownJob(state.settings, display, environment);
  // The job has shown its final status and closed every file: the dialog may start the next
  // one, or end and let its state go, so nothing here touches the state any more.
  PostMessageA(dialog, kJobEndedMessage, 0, 0);
  return 0;
}

}  // namespace

bool StartPatchWorker(DialogState& state) {
  HANDLE thread = CreateThread(nullptr, kWorkerStackBytes, PatchWorkerMain, &state, 0, nullptr);
  if (thread == nullptr) {
    return false;
  }
  // Nothing waits for the thread: its end is announced by kJobEndedMessage.
  CloseHandle(thread);
  return true;
}

}  // namespace stavrin::ui
