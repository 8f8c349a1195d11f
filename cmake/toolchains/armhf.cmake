# Debian armhf (32-bit Arm with hardware floating point: a Raspberry Pi on a
# 32-bit system), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUADWEB_TRIPLET arm-linux-gnueabihf)
set(QUADWEB_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
