# Debian i386 (32-bit PCs), whose programs an x86-64 kernel runs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUADWEB_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
