# Writes the two forms of the page (cmake -P): SINGLE, one HTML file with the
# script and the module inline, and SITE/index.html with
# SITE/quadweb.js, which loads SITE/quadweb.wasm beside it.
# Both carry the icon (ICON, a PNG) inline as the page's favicon.
#   -DPAGE=quadweb.html -DSCRIPT=quadweb.js -DWASM=quadweb.wasm -DICON=icon.png
#   -DBASE64=base64 -DSINGLE=out.html -DSITE=dir
foreach(v PAGE SCRIPT WASM ICON BASE64 SINGLE SITE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "assemble.cmake needs -D${v}=...")
  endif()
endforeach()

set(placeholder "@QUADWEB_SCRIPT@")
file(READ ${PAGE} page)
file(READ ${SCRIPT} script)
# The page carries the script without its comment lines and indentation:
# half its weight, none of its meaning.
string(REGEX REPLACE "\n[ ]*//[^\n]*" "" script "${script}")
string(REGEX REPLACE "\n[ ]+" "\n" script "${script}")
string(REGEX REPLACE "\n\n+" "\n" script "${script}")
string(FIND "${page}" "${placeholder}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no ${placeholder}")
endif()
# Inline, the script must not end its own element early.
string(FIND "${script}" "</script" closing)
if(NOT closing LESS 0)
  message(FATAL_ERROR "${SCRIPT} contains '</script', which cannot be inlined")
endif()

# The module as hexadecimal digits: a byte is two characters, so repeats in
# the module stay repeats for the server's compression (a fifth smaller
# gzipped than base64).
file(READ ${WASM} module HEX)
execute_process(COMMAND ${BASE64} -w0 ${ICON} OUTPUT_VARIABLE icon RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "base64 failed on ${ICON}")
endif()
string(REPLACE "@QUADWEB_ICON@" "data:image/png;base64,${icon}" page "${page}")

string(REPLACE "${placeholder}"
  "<script>\nconst QUADWEB_WASM_HEX = \"${module}\";\n</script>\n<script>\n${script}</script>"
  single "${page}")
file(WRITE ${SINGLE} "${single}")

string(REPLACE "${placeholder}" "<script src=\"quadweb.js\"></script>" split "${page}")
file(WRITE ${SITE}/index.html "${split}")
file(WRITE ${SITE}/quadweb.js "${script}")
