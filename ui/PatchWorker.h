#pragma once

namespace stavrin::ui {

// Starts a worker thread that runs one job from `patchSettings` and then posts
// kJobEndedMessage to the main dialog. False when the thread could not be created.
bool StartPatchWorker();

}  // namespace stavrin::ui
