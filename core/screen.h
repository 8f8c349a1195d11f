// The screen every platform offers: 640 x 480 pixels, each a colour index.
#pragma once

#include <stdint.h>

constexpr int16_t SCREEN_WIDTH = 640;
constexpr int16_t SCREEN_HEIGHT = 480;
constexpr int32_t SCREEN_PIXELS = int32_t{SCREEN_WIDTH} * SCREEN_HEIGHT;
