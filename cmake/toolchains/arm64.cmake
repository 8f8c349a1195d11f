# Debian arm64 (64-bit Arm: a Raspberry Pi 3, 4 or 5 on a 64-bit system), run
# under qemu-user. cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake ...
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUADWEB_TRIPLET aarch64-linux-gnu)
set(QUADWEB_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
