#pragma once
// Files dropped from the shell onto the path fields. A file dropped onto the source field
// becomes the source and names the destination, as the source Browse does; a drop onto the
// destination field changes nothing.

#include <windows.h>

#include <shellapi.h>

#include "DialogState.h"

namespace stavrin::ui {

// Puts the drop handling in front of both path fields' own window procedures, and removes it.
// The fields' procedures find the state through their dialog.
void InstallDropHandling(DialogState& state);
void RemoveDropHandling(DialogState& state);

// Takes the first file of one drop into the source field and the derived destination, and
// always releases the drop handle.
void TakeDroppedFile(DialogState& state, HDROP drop);

}  // namespace stavrin::ui
