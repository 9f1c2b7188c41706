#include "PathField.h"

namespace stavrin::ui {

std::string ReadPathField(HWND dialog, int id) {
  char text[kMaxPathFieldBytes + 1];  // the terminating NUL included
  text[0] = '\0';
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

}  // namespace stavrin::ui
