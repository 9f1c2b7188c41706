# Shared by the MinGW-w64 toolchain files: set _stavrin_mingw (the target triplet) and
# _stavrin_wine_arch (win32 or win64) first. Posix thread model, so that std::thread and
# std::atomic behave as on the native build. Programs are linked statically (libgcc, libstdc++,
# winpthread) and run on a bare Windows; here they run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${_stavrin_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_stavrin_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_stavrin_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_stavrin_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: nothing but system DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and other build-time runs of Windows programs go through Wine, in a prefix of the
# matching architecture.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;--${_stavrin_wine_arch}")
