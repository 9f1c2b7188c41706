# Cross build for 64-bit Windows with MinGW-w64 (x86_64): the same programs, for 64-bit Windows
# and for hosts whose kernel runs no 32-bit code (where only 64-bit Wine can start).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_stavrin_mingw x86_64-w64-mingw32)
set(_stavrin_wine_arch win64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
