// The statuses the program ends with, on every platform.
#pragma once

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUNTIME_FAILURE = 1;  // a file could not be written, the display was lost
constexpr int EXIT_USAGE = 2;            // a bad command line
// A run ended by a signal ends with this plus the signal's number, as a
// shell reports a process the signal ended.
constexpr int EXIT_SIGNAL_BASE = 128;
// Drawing without graphics mode ends with GRAPHICS_FAILURE_STATUS (255,
// core/services.h), as the graphics library of old did.
