// Whether the tests run under an emulator: a cross build's tests are
// started through qemu-user (tests/CMakeLists.txt), which it names in
// QUADWEB_EMULATOR, and what that changes for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// The emulator the tests run under, or null on the processor itself.
inline const char* test_emulator() {
    const char* emulator = std::getenv("QUADWEB_EMULATOR");
    return emulator != nullptr && *emulator != '\0' ? emulator : nullptr;
}

// Death tests of a process with threads: "threadsafe" (the test program
// started anew for the death) on the processor, "fast" (a fork) under an
// emulator, where the machine cannot start the test program itself.
inline void use_death_tests_for_threads() {
    GTEST_FLAG_SET(death_test_style, test_emulator() != nullptr ? "fast" : "threadsafe");
}
