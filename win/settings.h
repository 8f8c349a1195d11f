// The screensaver's settings, kept in the registry under the program's own
// key (HKEY_CURRENT_USER\Software\quadweb, values FramesPerSecond and
// FreshWebSeconds), read by /s and /p and written by /c.
#pragma once

#include <stdint.h>

struct SaverSettings {
    int32_t fps;            // 1..MAX_SAVER_FPS
    int32_t cycle_seconds;  // 0 (never)..MAX_SAVER_CYCLE_SECONDS
};

constexpr int32_t MAX_SAVER_FPS = 1000;
constexpr int32_t MAX_SAVER_CYCLE_SECONDS = 86400;

// The stored settings; the defaults (those of a saver on Linux) for any value
// missing or out of range.
SaverSettings saver_settings_load();
// False when they could not be stored.
bool saver_settings_store(const SaverSettings& s);

// Shows the settings dialog (owned by `owner`, an HWND or 0) until OK or
// Cancel; OK stores what it shows. Returns the program's exit status.
int saver_settings_dialog(uintptr_t owner);
