# The web build: quadweb.wasm, a WebAssembly reactor module built from the
# same freestanding sources and the same rasterizer with Debian's clang for
# wasm32, and the page around it: quadweb.html in the build tree, one file
# with the module inlined (it runs from a disk, file://), and web/ beside it,
# the page, its script and the module as separate files for a web server. It
# uses none of the Linux build's flags or targets, so turning it on changes
# nothing there.

find_program(QUADWEB_WASM_CXX NAMES clang++-19 REQUIRED)
find_program(QUADWEB_BASE64 NAMES base64 REQUIRED)
find_program(QUADWEB_MINIFY NAMES esbuild REQUIRED)

# The module links no library at all (-nodefaultlibs): the code calls none,
# so a call into the C library or the compiler's runtime that crept in fails
# the link rather than pulling it in. (Debian's wasm compiler runtime is
# built with stack protection: code that needed it, for 128-bit division
# say, would also need __stack_chk_guard and __stack_chk_fail.) The
# rasterizer's memset and memcpy become the bulk memory instructions
# (memory.fill, memory.copy; every browser since 2020), and web/include gives
# it the two from <cstring>, which the C library's headers declare, since
# there is no C++ library for wasm32 here. Without stdio there are no WASI
# imports either: the module imports only the two functions the page gives it.
# Link-time optimisation lets a line go from the frame loop to the store loops
# without the calls between the files (6 % more frames a second).
set(QUADWEB_WASM_FLAGS
  --target=wasm32-wasi --sysroot=/usr -mbulk-memory -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -O2 -flto -std=c++20 -Wall -Wextra -Wpedantic -Werror
  -I${PROJECT_SOURCE_DIR} -isystem ${PROJECT_SOURCE_DIR}/web/include)

set(QUADWEB_WEB_SITE ${PROJECT_BINARY_DIR}/web)
file(MAKE_DIRECTORY ${QUADWEB_WEB_SITE})

include(cmake/cross_objects.cmake)
quadweb_target_sources(web_sources quadweb_core quadweb_graphics_mode quadweb_raster)
quadweb_cross_objects(web_objects DIR ${PROJECT_BINARY_DIR}/web-objects
                      COMPILER ${QUADWEB_WASM_CXX} FLAGS ${QUADWEB_WASM_FLAGS} FOR "the web"
                      SOURCES ${web_sources} web/services.cpp)

# The module itself, for the tests and the benchmark: the script carries it.
set(wasm ${PROJECT_BINARY_DIR}/quadweb.wasm)
add_custom_command(OUTPUT ${wasm}
  COMMAND ${QUADWEB_WASM_CXX} --target=wasm32-wasi --sysroot=/usr -mexec-model=reactor
          -mbulk-memory -O2 -flto -nodefaultlibs -Wl,--strip-all -o ${wasm} ${web_objects}
  DEPENDS ${web_objects}
  COMMENT "Linking quadweb.wasm"
  VERBATIM)

set(page ${PROJECT_SOURCE_DIR}/web/quadweb.html)
# quadweb.js, the page's script and the one other pages load, is the module
# and these parts in this order inside one function, so that nothing but
# QuadWeb and <quad-web> reaches the page's global names (quadweb.mjs, the
# ES module, exports start and QuadWebElement instead):
#   engine.js        the drawing, in a worker or on the main thread (written
#                    out as the worker's text, so it uses nothing around it)
#   module_bytes.js  the module's bytes, from the script
#   keys.js          keystrokes as the PC keyboard codes them
#   values.js        the options' and the address parameters' rules
#   animation.js     QuadWeb.start: one animation on a canvas, its engines
#   element.js       <quad-web> (not in the single file: the page needs none)
#   page.js          the page itself, where the script runs in quadweb.html
set(script_parts engine module_bytes keys values animation element page)
list(TRANSFORM script_parts PREPEND ${PROJECT_SOURCE_DIR}/web/script/)
list(TRANSFORM script_parts APPEND .js)
string(JOIN "|" script_list ${script_parts})
set(page_parts ${script_parts})
list(FILTER page_parts EXCLUDE REGEX "/element\\.js$")
string(JOIN "|" page_list ${page_parts})
set(icon ${PROJECT_SOURCE_DIR}/dist/icons/16x16/quadweb.png)
set(assemble ${PROJECT_SOURCE_DIR}/web/assemble.cmake)
set(package ${PROJECT_BINARY_DIR}/npm-package)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/quadweb.html ${QUADWEB_WEB_SITE}/index.html ${QUADWEB_WEB_SITE}/quadweb.js
         ${package}/quadweb.js ${package}/quadweb.mjs
  COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DSCRIPTS=${script_list} -DPAGE_SCRIPTS=${page_list} -DWASM=${wasm} -DICON=${icon}
          -DBASE64=${QUADWEB_BASE64} -DMINIFY=${QUADWEB_MINIFY} -DSINGLE=${PROJECT_BINARY_DIR}/quadweb.html
          -DSITE=${QUADWEB_WEB_SITE} -DPACKAGE=${package} -P ${assemble}
  DEPENDS ${page} ${script_parts} ${wasm} ${icon} ${assemble}
  COMMENT "Writing quadweb.html, web/ and the package's scripts"
  VERBATIM)

# The npm package, quadweb-VERSION.tgz, made by npm pack: the classic
# script, the ES module, their types (web/package/quadweb.d.ts) and a
# README. Without npm the build leaves it out.
find_program(QUADWEB_NPM_PACK NAMES npm)
set(tarball ${PROJECT_BINARY_DIR}/quadweb-${PROJECT_VERSION}.tgz)
configure_file(web/package/package.json ${package}/package.json @ONLY)
set(package_files web/package/quadweb.d.ts web/package/README.md LICENSE)
list(TRANSFORM package_files PREPEND ${PROJECT_SOURCE_DIR}/)
set(web_outputs ${PROJECT_BINARY_DIR}/quadweb.html ${QUADWEB_WEB_SITE}/index.html)
if(QUADWEB_NPM_PACK)
  add_custom_command(OUTPUT ${tarball}
    COMMAND ${CMAKE_COMMAND} -E copy ${package_files} ${package}
    COMMAND ${QUADWEB_NPM_PACK} pack --silent --cache ${PROJECT_BINARY_DIR}/npm-cache --pack-destination ${PROJECT_BINARY_DIR}
    WORKING_DIRECTORY ${package}
    DEPENDS ${package}/quadweb.js ${package}/quadweb.mjs ${package}/package.json ${package_files}
    COMMENT "Packing quadweb-${PROJECT_VERSION}.tgz"
    VERBATIM)
  list(APPEND web_outputs ${tarball})
endif()
add_custom_target(quadweb_web ALL DEPENDS ${web_outputs})
