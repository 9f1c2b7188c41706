#pragma once
// The source and destination fields hold paths as 8-bit text of the system code page.

#include <windows.h>

#include <cstddef>
#include <string>

namespace stavrin::ui {

// The longest path the dialog works with: Convert reads at most this many bytes of a field.
inline constexpr std::size_t kMaxPathFieldBytes = 2047;

// The text of path field `id`, cut to its first kMaxPathFieldBytes bytes.
std::string ReadPathField(HWND dialog, int id);

}  // namespace stavrin::ui
