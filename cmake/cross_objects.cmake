# The sources every build compiles (the Linux libraries, quadweb.com and the
# web module), read from the Linux targets that list them, and one rule for
# compiling a source with another compiler outside CMake's own languages.

# quadweb_target_sources(OUT target...): the targets' sources, as paths from
# the top of the tree, in the order the targets list them.
function(quadweb_target_sources out)
  set(sources)
  foreach(target ${ARGN})
    get_target_property(listed ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
    foreach(source ${listed})
      list(APPEND sources ${dir}/${source})
    endforeach()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# quadweb_cross_objects(OUT DIR dir COMPILER program FLAGS flags... FOR what
#                       SOURCES sources...): compiles each source (a path from
# the top of the tree) to dir/<path>.o (core/random.cpp: core_random.cpp.o),
# with its header dependencies, and gives the objects' paths.
function(quadweb_cross_objects out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;COMPILER;FOR" "FLAGS;SOURCES")
  file(MAKE_DIRECTORY ${arg_DIR})
  set(objects)
  foreach(source ${arg_SOURCES})
    string(REPLACE "/" "_" name ${source})
    set(object ${arg_DIR}/${name}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${arg_COMPILER} ${arg_FLAGS} -MD -MF ${object}.d
              -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${source} for ${arg_FOR}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()
