# What every cross build for a Debian architecture shares, included by the
# architecture's own file after it has set QUADWEB_TRIPLET (the GNU triplet),
# CMAKE_SYSTEM_PROCESSOR and, where this machine cannot run the programs
# itself, QUADWEB_EMULATOR (qemu-user, named here because binfmt_misc may not
# be mounted: the kernel would not know to start it).
#
# The libraries are the architecture's own Debian packages, installed beside
# the machine's by multiarch (dpkg --add-architecture; scripts/chroot.sh ports
# does it in a chroot, never on the machine itself): they are found in
# /usr/lib/TRIPLET and their .pc files by the triplet's pkg-config.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUADWEB_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUADWEB_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUADWEB_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${QUADWEB_TRIPLET}-pkg-config CACHE FILEPATH "the triplet's pkg-config")
# Programs (python3, the emulator) are the machine's; libraries and headers
# are looked for in the usual places, where multiarch puts them.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(QUADWEB_EMULATOR)
  # Plain qemu-user with the program: with -L and the cross compiler's
  # folder, the cross loader is mixed with multiarch's libc, and a run on
  # several threads spins for ever, deaf to SIGTERM.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUADWEB_EMULATOR})
endif()
