// What the DOS entry can set and ask of the DOS services beyond the ten
// operations: a frame limit, how the run ended, holding the picture, the
// picture as a BMP, and text and files through DOS.
#pragma once

#include <stdint.h>

// Frames to draw before the run stops (< 0: until a key). Takes effect at
// the next graphics_open.
void dos_set_frame_limit(int64_t frames);

// True when the frame limit, not a keystroke, ended the last run.
bool dos_frame_limit_reached();

// Waits for a keystroke (INT 16h function 00h) and consumes it.
void dos_hold_picture();

// Writes the screen as a 16-colour BMP (dos/bmp_file.h) to an open DOS
// file. False when graphics mode is not active or the file cannot be written.
bool vga_write_bmp(uint16_t handle);

// The file --save writes, open as `handle`: closed and removed by
// dos_remove_output, which the graphics error's way out calls too, so that
// a run that could not write the picture leaves no file.
void dos_set_output(uint16_t handle, const char* path);
void dos_remove_output();

// Text to standard output through DOS.
void dos_write_text(const char* text);

// DOS file handles: create (truncating), close. dos_create returns false
// when the file cannot be created.
bool dos_create(const char* path, uint16_t* handle);
bool dos_write(uint16_t handle, const void* data, uint16_t size);
void dos_close(uint16_t handle);

// The tick count recorded by the start-up just before the entry ran.
extern "C" uint32_t dos_start_ticks;
