# Writes the two forms of the page (cmake -P): SINGLE, one HTML file with the
# script and the module inline, and SITE/index.html with
# SITE/quadweb.js, which loads SITE/quadweb.wasm beside it.
# Both carry the icon (ICON, a PNG) inline as the page's favicon. The script
# is its parts (SCRIPTS, separated by |) in order, inside one function.
#   -DPAGE=quadweb.html -DSCRIPTS=a.js|b.js -DWASM=quadweb.wasm -DICON=icon.png
#   -DBASE64=base64 -DMINIFY=esbuild -DSINGLE=out.html -DSITE=dir
foreach(v PAGE SCRIPTS WASM ICON BASE64 MINIFY SINGLE SITE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "assemble.cmake needs -D${v}=...")
  endif()
endforeach()

set(placeholder "@QUADWEB_SCRIPT@")
file(READ ${PAGE} page)
string(REPLACE "|" ";" parts "${SCRIPTS}")
set(script "\"use strict\";\n(() => {\n")
foreach(part ${parts})
  file(READ ${part} text)
  string(FIND "${text}" "</script" closing)
  if(NOT closing LESS 0)
    message(FATAL_ERROR "${part} contains '</script', which cannot be inlined")
  endif()
  string(APPEND script "${text}")
endforeach()
string(APPEND script "})();\n")
# The script goes out minified (esbuild: comments, spaces and local names
# shortened), well under half its weight, none of its meaning; the parts keep
# names that say what they are.
get_filename_component(joined ${SINGLE} DIRECTORY)
set(joined ${joined}/quadweb.joined.js)
file(WRITE ${joined} "${script}")
execute_process(COMMAND ${MINIFY} ${joined} --minify --log-level=warning
                OUTPUT_VARIABLE script RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${MINIFY} failed on the script's parts")
endif()
string(FIND "${page}" "${placeholder}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no ${placeholder}")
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
