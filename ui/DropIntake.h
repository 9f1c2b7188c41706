#pragma once
// Files dropped from the shell onto the path fields. A file dropped onto the source field
// becomes the source and names the destination, as the source Browse does; a drop onto the
// destination field changes nothing.

#include <windows.h>

#include <shellapi.h>

namespace stavrin::ui {

// Puts the drop handling in front of both path fields' own window procedures, and removes it.
void InstallDropHandling(HWND dialog);
void RemoveDropHandling(HWND dialog);

LRESULT CALLBACK SourceFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DestFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the first file of one drop into the source field and the derived destination, and
// always releases the drop handle.
void TakeDroppedFile(HDROP drop);

}  // namespace stavrin::ui
