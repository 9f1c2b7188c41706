#pragma once
// Files dropped onto a window as the shell drops them: a DROPFILES block in global memory.

#include <windows.h>

#include <string>
#include <vector>

namespace stavrin::wintest {

// Drops `names` (8-bit text) onto a field; the message is queued, as the shell's is. Returns the
// drop handle, which the receiver must release.
HGLOBAL Drop(HWND field, const std::vector<std::string>& names);
// True once the receiver has released the drop handle (within two seconds).
bool Released(HGLOBAL drop);

}  // namespace stavrin::wintest
