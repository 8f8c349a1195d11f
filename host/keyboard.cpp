// The keyboard: the keystrokes the display reports, read the way the BIOS is
// read. Every key test is also a frame boundary for the run control.
#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/services.h"
#include "host/run_control.h"

uint16_t key_waiting() {
    // The run may stop here, pace itself or show the picture. A stopped run
    // reads as a waiting keystroke.
    if (run_frame_boundary()) return KEY_STOP;
    return key_buffer_peek();
}

uint16_t read_key() {
    for (;;) {
        if (run_take_stop()) return KEY_STOP;
        if (const uint16_t code = key_buffer_pop(); code != 0) {
            run_key_consumed();
            return code;
        }
        run_wait_for_input();
    }
}
