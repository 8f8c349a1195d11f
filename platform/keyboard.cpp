// The keyboard: a small buffer of 16-bit keystroke codes filled by the
// display's input, read the way the BIOS is read.
#include "platform/active_display.h"
#include "platform/host.h"
#include "platform/services.h"

namespace {

// The code a stopped run (frame limit or signal) reads as its keystroke.
constexpr uint16_t STOP_CODE = 0xFFFF;

// Like the BIOS buffer, it holds 15 keystrokes; further ones are dropped.
constexpr int KEY_SLOTS = 16;
uint16_t keys[KEY_SLOTS];
int key_head = 0;
int key_tail = 0;

bool buffer_empty() { return key_head == key_tail; }

}  // namespace

void key_buffer_push(uint16_t code) {
    const int next = (key_tail + 1) % KEY_SLOTS;
    if (code == 0 || next == key_head) return;
    keys[key_tail] = code;
    key_tail = next;
}

void key_buffer_clear() {
    key_head = key_tail = 0;
}

uint16_t key_waiting() {
    // Every key test is a frame boundary: the run may stop here, pace itself
    // or show the picture. A stopped run reads as a waiting keystroke.
    if (run_frame_boundary()) return STOP_CODE;
    return buffer_empty() ? 0 : keys[key_head];
}

uint16_t read_key() {
    for (;;) {
        if (run_take_stop()) return STOP_CODE;
        if (!buffer_empty()) {
            const uint16_t code = keys[key_head];
            key_head = (key_head + 1) % KEY_SLOTS;
            run_key_consumed();
            return code;
        }
        run_wait_for_input();
    }
}
