// The ten operations through which the animation touches the machine:
// display, keyboard, clock and random numbers.
//
// Every platform (the Linux host, the DOS build, the tests' recording double)
// provides these same functions. The header needs nothing but the fixed-width
// integer types so that freestanding builds can include it.
#pragma once

#include <stdint.h>

// Driver and mode numbers understood by graphics_open.
constexpr int16_t GRAPHICS_DRIVER_VGA = 9;
constexpr int16_t GRAPHICS_MODE_VGA_640x480 = 2;

// Result codes kept by the display services (0 = no failure).
constexpr int16_t GRAPHICS_OK = 0;
constexpr int16_t GRAPHICS_NOT_INITIALIZED = -1;
constexpr int16_t GRAPHICS_NOT_DETECTED = -2;
constexpr int16_t GRAPHICS_NO_MEMORY = -5;

// The text written, between line breaks, when drawing is asked for without an
// active graphics mode; the process then ends with GRAPHICS_FAILURE_STATUS.
#define GRAPHICS_FAILURE_MESSAGE "Graphics error: graphics not initialized (use 'graphics_open')"
constexpr int GRAPHICS_FAILURE_STATUS = 255;

// Display.
void graphics_open(int16_t driver, int16_t mode, const char* path);
int16_t graphics_result();  // last result code; reading it resets it to 0
void graphics_close();
void set_color(int16_t c);  // colour c modulo 16 from now on
void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// Keyboard: a keystroke is a 16-bit code, scan code high, character low.
uint16_t key_waiting();  // code at the head of the buffer, 0 when empty
uint16_t read_key();     // waits for a keystroke, removes it, returns it

// Clock: timer ticks (1,573,040 a day) since the program started.
constexpr int32_t TICKS_PER_DAY = 1573040;
int32_t clock_ticks();

// Random numbers: state = state * 22695477 + 1; results 0..32767.
void random_seed(uint16_t s);
int16_t random_next();
