/*
 * Stores a dialog's state pointer in DWLP_USER and reads it back.
 */
#include "DialogState.h"

namespace stavrin::ui {

void AttachDialogState(HWND dialog, DialogState* state) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
}

DialogState* DialogStateOf(HWND dialog) {
  // Zero in the slot before attachment comes back as null.
  return reinterpret_cast<DialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

}  // namespace stavrin::ui
