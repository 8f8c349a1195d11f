# The build's QUADWEB_* options, for the scripts that configure a build folder
# (sourced by run.sh, test.sh and fuzz.sh, never run on its own).
#
# Every script configures through quadweb_configure, which names the value of
# every option on cmake's command line, so what a folder builds never depends
# on what an earlier script left in its cache: scripts/run.sh then
# scripts/test.sh in one checkout run every test, as the other order does.
#
# A new option goes in one of the two lists below (tests/unit/scripts_test.py
# fails while an option() of the tree is in neither):
#   quadweb_parts  add a part of the program, with its tests. The optimised
#                  test build turns every one on (quadweb_all_parts), and CI
#                  checks that it ran every test they add.
#   quadweb_modes  change how the whole build is compiled; a folder of its own.
quadweb_parts=(QUADWEB_TESTS QUADWEB_BENCH QUADWEB_DOS QUADWEB_WEB QUADWEB_WINDOWS)
quadweb_modes=(QUADWEB_SANITIZE QUADWEB_TSAN QUADWEB_FUZZ)

# Prints NAME=ON for every part, for quadweb_configure's arguments.
quadweb_all_parts() {
  local name
  for name in "${quadweb_parts[@]}"; do echo "$name=ON"; done
}

# quadweb_configure DIR BUILD_TYPE [QUADWEB_NAME=ON|OFF]... [CMAKE_ARG]...
# Configures DIR with Ninja: every option named is set as given, every other
# one OFF; the other arguments go to cmake as they are.
quadweb_configure() {
  local dir=$1 type=$2 name arg
  shift 2
  local -A value=()
  for name in "${quadweb_parts[@]}" "${quadweb_modes[@]}"; do value[$name]=OFF; done
  local extra=()
  for arg in "$@"; do
    case $arg in
      QUADWEB_*=*)
        name=${arg%%=*}
        if [ -z "${value[$name]+set}" ]; then
          echo "quadweb_configure: no option $name (scripts/options.sh)" >&2
          return 2
        fi
        value[$name]=${arg#*=}
        ;;
      *) extra+=("$arg") ;;
    esac
  done
  local defines=()
  for name in "${quadweb_parts[@]}" "${quadweb_modes[@]}"; do defines+=("-D$name=${value[$name]}"); done
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${defines[@]}" "${extra[@]}" >/dev/null
}
