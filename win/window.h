// The window the picture is shown in: a GDI window holding an 8-bit DIB of
// the 16 colours, stretched by a whole scale (a preview box: by whatever
// fits) with black bars around it.
#pragma once

#include <stdint.h>

#include <string>

#include "win/picture_layout.h"

enum class Show {
    none,        // no window, no keyboard (--headless)
    window,      // a window at the largest whole scale that fits the screen
    fullscreen,  // a borderless window covering the monitor the program starts on
    saver,       // a screensaver's: every monitor covered, the picture on each;
                 // a key, a click or a mouse move ends it
    preview,     // a child of a given window (a screensaver's preview box)
};

// What the window tells the run, on the drawing thread (while it pumps).
class WindowEvents {
public:
    virtual void key(uint16_t code) = 0;  // a keystroke as scan << 8 | character
    virtual void lost() = 0;              // the window went away (its parent was closed)

protected:
    ~WindowEvents() = default;
};

// Opens the window (shown, cleared to black). False with the reason in *why.
bool window_open(Show show, uintptr_t parent, WindowEvents* events, std::string* why);
void window_close();
bool window_is_open();

// Draws `rows` (640 x 480 colour indices, row after row) into the window.
void window_present(const uint8_t* rows);

// Handles every message waiting; returns at once.
void window_pump();

// Waits until a message comes or `timeout_ms` pass, or `wake` (an event
// handle, may be null) is set, then handles what came.
void window_wait(uint32_t timeout_ms, void* wake);
