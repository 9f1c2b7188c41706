/*
 * Passes a job's status and progress to the dialog's controls, and shows its messages in boxes
 * owned by the dialog.
 */
#include "DialogJobDisplay.h"

#include <commctrl.h>

#include "resources/ResourceIds.h"

namespace stavrin::ui {

void DialogJobDisplay::ShowStatus(const std::string& text) {
  SetDlgItemTextA(dialog_, IDC_STATUS, text.c_str());
}

void DialogJobDisplay::SetProgress(std::int32_t percent) {
  // The percent reaches the bar unchecked.
  SendDlgItemMessageA(dialog_, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void DialogJobDisplay::ShowMessage(const std::string& text, const std::string& caption,
                                   std::uint32_t style) {
  MessageBoxA(dialog_, text.c_str(), caption.c_str(), style);
}

}  // namespace stavrin::ui
