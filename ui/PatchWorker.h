#pragma once

#include <windows.h>

#include "DialogState.h"

namespace stavrin::ui {

// Posted by the worker to its dialog once its job has shown its final status and closed its
// files.
inline constexpr UINT kJobEndedMessage = WM_APP + 1;

// Starts a worker thread that runs one job from `state.settings`, reporting to `state.dialog`,
// and then posts kJobEndedMessage to that dialog; the state must live until that message has
// arrived. False when the thread could not be created.
bool StartPatchWorker(DialogState& state);

}  // namespace stavrin::ui
