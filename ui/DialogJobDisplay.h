#pragma once
// A job shown in the main dialog whose job it is. Called on the worker thread: status and
// progress are sent to controls of the dialog, so they are handled on the dialog thread while the
// worker waits; a message box runs on the worker thread, owned by the dialog, while the dialog
// stays live.

#include <windows.h>

#include "JobWording.h"

namespace stavrin::ui {

class DialogJobDisplay final : public JobDisplay {
 public:
  explicit DialogJobDisplay(HWND dialog) : dialog_(dialog) {}

  void ShowStatus(const std::string& text) override;
  void SetProgress(std::int32_t percent) override;
  void ShowMessage(const std::string& text, const std::string& caption,
                   std::uint32_t style) override;

 private:
  HWND dialog_;
};

}  // namespace stavrin::ui
