# Writes the page and the script (cmake -P):
#   SINGLE             the page as one HTML file, the script inline
#   SITE/index.html    the page for a web server, with SITE/quadweb.js
#   PACKAGE/quadweb.js   the script, a classic one (window.QuadWeb, <quad-web>)
#   PACKAGE/quadweb.mjs  the same as an ES module (export start, QuadWebElement)
# The script is its parts (SCRIPTS, separated by |) in order, with the
# module (WASM) inside it, so that it needs no other file; the classic one
# within one function. The single file carries only the parts the page uses
# (PAGE_SCRIPTS: not <quad-web>, which is for other pages). Both pages carry
# the icon (ICON, a PNG) inline as their favicon.
#   -DPAGE=quadweb.html -DSCRIPTS=a.js|b.js -DPAGE_SCRIPTS=a.js -DWASM=quadweb.wasm
#   -DICON=icon.png -DBASE64=base64 -DMINIFY=esbuild -DSINGLE=out.html -DSITE=dir -DPACKAGE=dir
foreach(v PAGE SCRIPTS PAGE_SCRIPTS WASM ICON BASE64 MINIFY SINGLE SITE PACKAGE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "assemble.cmake needs -D${v}=...")
  endif()
endforeach()

# The module as hexadecimal digits: a byte is two characters, so repeats in
# the module stay repeats for the server's compression (a fifth smaller
# gzipped than base64).
file(READ ${WASM} module HEX)
function(join list output)
  set(joined "const QUADWEB_WASM_HEX = \"${module}\";\n")
  string(REPLACE "|" ";" files "${list}")
  foreach(part ${files})
    file(READ ${part} text)
    string(APPEND joined "${text}")
  endforeach()
  set(${output} "${joined}" PARENT_SCOPE)
endfunction()
join("${SCRIPTS}" parts)
join("${PAGE_SCRIPTS}" page_parts)

# The script goes out minified (esbuild: comments, spaces and local names
# shortened), well under half its weight, none of its meaning; the parts keep
# names that say what they are.
function(minify text output)
  set(joined ${PACKAGE}/${output}.joined.js)
  file(WRITE ${joined} "${text}")
  execute_process(COMMAND ${MINIFY} ${joined} --minify --log-level=warning
                  OUTPUT_VARIABLE minified RESULT_VARIABLE failed)
  file(REMOVE ${joined})
  if(failed)
    message(FATAL_ERROR "${MINIFY} failed on the script's parts")
  endif()
  # Inline, the script must not end its own element early.
  string(FIND "${minified}" "</script" closing)
  if(NOT closing LESS 0)
    message(FATAL_ERROR "the script contains '</script', which cannot be inlined")
  endif()
  file(WRITE ${PACKAGE}/${output} "${minified}")
  set(${output} "${minified}" PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${PACKAGE})
minify("\"use strict\";\n(() => {\n${parts}})();\n" quadweb.js)
minify("${parts}export { start, QuadWebElement };\n" quadweb.mjs)
minify("\"use strict\";\n(() => {\n${page_parts}})();\n" page.js)
file(REMOVE ${PACKAGE}/page.js)

set(placeholder "@QUADWEB_SCRIPT@")
file(READ ${PAGE} page)
string(FIND "${page}" "${placeholder}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no ${placeholder}")
endif()
execute_process(COMMAND ${BASE64} -w0 ${ICON} OUTPUT_VARIABLE icon RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "base64 failed on ${ICON}")
endif()
string(REPLACE "@QUADWEB_ICON@" "data:image/png;base64,${icon}" page "${page}")

string(REPLACE "${placeholder}" "<script>\n${page.js}</script>" single "${page}")
file(WRITE ${SINGLE} "${single}")

string(REPLACE "${placeholder}" "<script src=\"quadweb.js\"></script>" split "${page}")
file(WRITE ${SITE}/index.html "${split}")
file(WRITE ${SITE}/quadweb.js "${quadweb.js}")
