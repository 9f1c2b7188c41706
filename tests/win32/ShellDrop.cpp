/*
 * Builds a drop the way the shell sends one: a global block with a DROPFILES header and a name
 * list. It posts the drop to a field, and Released waits for the receiver to free it.
 */
#include "ShellDrop.h"

#include <shlobj.h>

#include <cstring>

#include "DialogSession.h"

namespace stavrin::wintest {

namespace {

HGLOBAL MakeDrop(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list += '\0';
  }
  // The extra NUL ends the list: {"a.m2v"} gives a.m2v followed by two NULs.
  list += '\0';
  HGLOBAL drop = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
  auto* header = static_cast<DROPFILES*>(GlobalLock(drop));
  // pFiles is the list's offset from the block's start, right after the header.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = FALSE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size());
  GlobalUnlock(drop);
  return drop;
}

}  // namespace

HGLOBAL Drop(HWND field, const std::vector<std::string>& names) {
  HGLOBAL drop = MakeDrop(names);
  PostMessageA(field, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  return drop;
}

bool Released(HGLOBAL drop) {
  return WaitUntil([&] { return GlobalSize(drop) == 0; }, 2000);
}

}  // namespace stavrin::wintest
