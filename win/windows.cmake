# The Windows build (win/quadweb.exe, win/quadweb.scr, quadweb-windows.zip),
# off by default: win/ built as a project of its own with mingw-w64, after
# libpng and giflib are cross-built from Debian's source packages into the
# build tree (once; win/build_libraries.sh).
include(ExternalProject)

set(QUADWEB_WIN_DIR ${PROJECT_BINARY_DIR}/win)
set(QUADWEB_WIN_LIBRARIES ${PROJECT_BINARY_DIR}/win-libraries)
add_custom_command(OUTPUT ${QUADWEB_WIN_LIBRARIES}/built
  COMMAND ${PROJECT_SOURCE_DIR}/win/build_libraries.sh ${QUADWEB_WIN_LIBRARIES}
  DEPENDS ${PROJECT_SOURCE_DIR}/win/build_libraries.sh
  COMMENT "Cross-building libpng and giflib for Windows from Debian's sources"
  VERBATIM)
add_custom_target(quadweb_win_libraries DEPENDS ${QUADWEB_WIN_LIBRARIES}/built)

# The animation, graphics mode and the picture, as the Linux targets list them.
include(${PROJECT_SOURCE_DIR}/cmake/cross_objects.cmake)
quadweb_target_sources(QUADWEB_WIN_SHARED quadweb_core quadweb_graphics_mode quadweb_raster)
string(REPLACE ";" "|" QUADWEB_WIN_SHARED "${QUADWEB_WIN_SHARED}")

ExternalProject_Add(quadweb_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/win
  BINARY_DIR ${QUADWEB_WIN_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/win/mingw.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DQUADWEB_ROOT=${PROJECT_SOURCE_DIR}
    -DQUADWEB_LIBRARIES=${QUADWEB_WIN_LIBRARIES}
    -DQUADWEB_VERSION=${PROJECT_VERSION}
    -DQUADWEB_SHARED_SOURCES=${QUADWEB_WIN_SHARED}
  LIST_SEPARATOR |
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS quadweb_win_libraries
  USES_TERMINAL_BUILD ON)

if(QUADWEB_TESTS)
  # The programs under wine on virtual X servers, against the Linux program.
  add_test(NAME windows_end_to_end
           COMMAND ${SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tests/win/windows_test.py ${QUADWEB_WIN_DIR}
                   $<TARGET_FILE:quadweb> ${PROJECT_BINARY_DIR}/wine-prefix)
  # 40 s alone, under a minute beside the whole suite on a loaded machine;
  # the limit also covers making the prefix and waiting for another run that
  # holds it (docs/windows.md).
  set_tests_properties(windows_end_to_end PROPERTIES LABELS windows TIMEOUT 600)
endif()
