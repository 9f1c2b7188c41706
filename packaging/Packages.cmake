# The packages CPack makes from the install components (see CMakeLists.txt beside this file).
set(CPACK_PACKAGE_NAME stavrin)
set(CPACK_PACKAGE_VENDOR "the Stavrin authors")
set(CPACK_PACKAGE_CONTACT "${STAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rewrite the profile and level an MPEG-2 video stream declares")
# Lines of at most 80 columns: the .deb shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
Stavrin rewrites the profile_and_level_indication that an MPEG-2 video
elementary stream (ISO/IEC 13818-2) declares in its sequence extensions,
without re-encoding: only those bits change. Use it when an authoring program,
a player or an editor refuses a stream because of its declared profile and
level, such as a 4:2:2 or High level stream that has to say Main profile at
Main level.

It patches a copy or the file itself, reports what a stream declares and
whether the stream fits it (also as JSON), and warns when the chosen profile
or level is below what the stream needs.]])
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The shipped build: its programs at the top of the zip, the 64-bit pair in 64-bit/.
    set(STAVRIN_PACKAGE_WIN64_BUILD "${PROJECT_SOURCE_DIR}/build/win64"
        CACHE PATH "The 64-bit Windows build (preset win64) whose programs the zip carries")
    set(CPACK_PACKAGE_FILE_NAME "stavrin-${PROJECT_VERSION}-windows")
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};Stavrin;ALL;/"
        "${STAVRIN_PACKAGE_WIN64_BUILD};Stavrin;programs;/64-bit")
  else()
    set(CPACK_PACKAGE_FILE_NAME "stavrin-${PROJECT_VERSION}-windows-x64")
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "stavrin-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # stavrin_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# Settings that differ between the packages of one build, read by cpack for each generator.
configure_file(PackageOptions.cmake.in PackageOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/PackageOptions.cmake")
include(CPack)
