# The DOS build: quadweb.com, a flat real-mode .COM image for a 386 or later,
# built from the same animation and line sources with the host's g++ in
# 16-bit mode and GNU ld. It uses none of the Linux build's flags or targets,
# so turning it on changes nothing there.

find_program(QUADWEB_DOS_CXX NAMES g++ REQUIRED)
find_program(QUADWEB_DOS_LD NAMES ld.bfd ld REQUIRED)

set(QUADWEB_DOS_FLAGS
  -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
  -fno-pie -fno-pic -fno-stack-protector -fcf-protection=none
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-tree-loop-distribute-patterns -O2 -std=c++20 -Wall -Wextra -Wpedantic -Werror
  -I${PROJECT_SOURCE_DIR})

set(QUADWEB_DOS_SCRIPT ${PROJECT_SOURCE_DIR}/dos/com.ld)
set(QUADWEB_DOS_DIR ${PROJECT_BINARY_DIR}/dos)
include(cmake/cross_objects.cmake)

# quadweb_dos_program(NAME sources...): links dos/NAME.com.
function(quadweb_dos_program name)
  quadweb_cross_objects(objects DIR ${QUADWEB_DOS_DIR} COMPILER ${QUADWEB_DOS_CXX}
                        FLAGS ${QUADWEB_DOS_FLAGS} FOR DOS SOURCES ${ARGN})
  set(image ${QUADWEB_DOS_DIR}/${name}.com)
  add_custom_command(OUTPUT ${image}
    COMMAND ${QUADWEB_DOS_LD} -m elf_i386 -nostdlib --no-warn-rwx-segments
            -T ${QUADWEB_DOS_SCRIPT} -Map ${image}.map -o ${image} ${objects}
    DEPENDS ${objects} ${QUADWEB_DOS_SCRIPT}
    COMMENT "Linking ${name}.com"
    VERBATIM)
  add_custom_target(${name}_com ALL DEPENDS ${image})
endfunction()

# The animation's sources as the Linux build lists them, but the key buffer:
# DOS has the BIOS's own.
quadweb_target_sources(core_sources quadweb_core quadweb_graphics_mode)
list(REMOVE_ITEM core_sources core/key_buffer.cpp)
quadweb_dos_program(quadweb
  dos/start.S
  dos/main.cpp
  dos/services.cpp
  dos/runtime.cpp
  ${core_sources})

# The tests' own DOS helpers.
if(QUADWEB_TESTS)
  quadweb_dos_program(stuffkey tests/dos/stuffkey.S)
  quadweb_dos_program(keyonread tests/dos/keyonread.S)
  quadweb_dos_program(probe tests/dos/probe.S)
  quadweb_dos_program(eatmem tests/dos/eatmem.S)
endif()
