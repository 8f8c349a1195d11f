// Whether a display server has gone away, as its connection's socket sees it.
#pragma once

#include <poll.h>

// Whether the other end of the connected socket `fd` has hung up (or the
// socket has failed), waiting up to `wait_ms` for it; false with no socket
// (-1). Nothing is read: what the display library has to read stays queued.
inline bool peer_hung_up(int fd, int wait_ms) {
    if (fd < 0) return false;
    pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, wait_ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
