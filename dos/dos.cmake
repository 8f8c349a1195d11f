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
file(MAKE_DIRECTORY ${QUADWEB_DOS_DIR})

# quadweb_dos_object(OUT source): compiles one source to dos/<name>.o.
function(quadweb_dos_object out source)
  get_filename_component(name ${source} NAME_WE)
  set(object ${QUADWEB_DOS_DIR}/${name}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${QUADWEB_DOS_CXX} ${QUADWEB_DOS_FLAGS} -MD -MF ${object}.d
            -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${source} for DOS"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# quadweb_dos_program(NAME sources...): links dos/NAME.com.
function(quadweb_dos_program name)
  set(objects)
  foreach(source ${ARGN})
    quadweb_dos_object(object ${source})
    list(APPEND objects ${object})
  endforeach()
  set(image ${QUADWEB_DOS_DIR}/${name}.com)
  add_custom_command(OUTPUT ${image}
    COMMAND ${QUADWEB_DOS_LD} -m elf_i386 -nostdlib --no-warn-rwx-segments
            -T ${QUADWEB_DOS_SCRIPT} -Map ${image}.map -o ${image} ${objects}
    DEPENDS ${objects} ${QUADWEB_DOS_SCRIPT}
    COMMENT "Linking ${name}.com"
    VERBATIM)
  add_custom_target(${name}_com ALL DEPENDS ${image})
endfunction()

quadweb_dos_program(quadweb
  dos/start.S
  dos/main.cpp
  dos/services.cpp
  dos/runtime.cpp
  core/graphics_mode.cpp
  core/random.cpp
  core/line_walk.cpp
  core/figures.cpp
  core/frame_loop.cpp)

# The tests' own DOS helpers.
if(QUADWEB_TESTS)
  quadweb_dos_program(stuffkey tests/dos/stuffkey.S)
  quadweb_dos_program(keyonread tests/dos/keyonread.S)
  quadweb_dos_program(probe tests/dos/probe.S)
  quadweb_dos_program(eatmem tests/dos/eatmem.S)
endif()
