# High warning levels for the project's own targets (not for third-party sources).
add_library(stavrin_warnings INTERFACE)
target_compile_options(stavrin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
