# The version has one home, project(... VERSION ...): this writes it into StavrinVersion.h for the
# programs (--version, the dialog's caption, the Windows version resource). Targets that show it
# link stavrin_version; resource files name STAVRIN_VERSION_HEADER in their OBJECT_DEPENDS, since
# nothing scans what a resource script includes.
set(STAVRIN_VERSION_HEADER "${PROJECT_BINARY_DIR}/generated/StavrinVersion.h")
configure_file("${CMAKE_CURRENT_LIST_DIR}/StavrinVersion.h.in" "${STAVRIN_VERSION_HEADER}" @ONLY)
add_library(stavrin_version INTERFACE)
target_include_directories(stavrin_version INTERFACE "${PROJECT_BINARY_DIR}/generated")
