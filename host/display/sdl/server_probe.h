// Whether a display server answers at all, asked on a connection of its own
// and waited for no longer than a deadline: for the drawing thread when it
// opens the display itself (no presenter thread could be made), where the
// display library's own connection would wait for ever on a server that
// never answers.
#pragma once

#include <stdint.h>

enum class ProbeResult {
    answered,    // the server said something
    silent,      // nothing came by the deadline
    cancelled,   // cancel_fd became readable first
    unreachable  // no connection (the display library then fails at once)
};

// The X server that DISPLAY names (local displays only, ":N", "unix:N"; any
// other is `unreachable`, left to Xlib).
ProbeResult server_probe_x11(int64_t deadline_ns, int cancel_fd);
// The Wayland compositor that WAYLAND_DISPLAY names (in XDG_RUNTIME_DIR).
ProbeResult server_probe_wayland(int64_t deadline_ns, int cancel_fd);
