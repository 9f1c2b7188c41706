# Cross build for 32-bit Windows with MinGW-w64 (i686): the shipped programs.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_stavrin_mingw i686-w64-mingw32)
set(_stavrin_wine_arch win32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
