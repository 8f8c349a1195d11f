#include "host/display/sdl/server_probe.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/time_units.h"
#include "program/monotonic_clock.h"

namespace {

// Connects to `path` (abstract when it starts with '@'), sends `hello` and
// waits for any reply.
ProbeResult ask(const std::string& path, const void* hello, size_t size, int64_t deadline_ns,
                int cancel_fd) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ProbeResult::unreachable;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ProbeResult::unreachable;
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    // A server whose queue of connections not yet taken is full (one that
    // listens and never takes them) makes connect wait, for ever on a
    // blocking socket: here it is tried again until the deadline, and such
    // a server is silent.
    int connected = -1;
    while ((connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length)) != 0 &&
           errno == EAGAIN) {
        if (monotonic_ns() >= deadline_ns) {
            close(fd);
            return ProbeResult::silent;
        }
        pollfd cancel = {cancel_fd, POLLIN, 0};
        if (poll(&cancel, cancel_fd >= 0 ? 1 : 0, 10) > 0) {
            close(fd);
            return ProbeResult::cancelled;
        }
    }
    ProbeResult result = ProbeResult::unreachable;
    const bool sent =
        connected == 0 && send(fd, hello, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    // A server that took the connection and has closed it already has
    // answered, as one that closes it later does: the display library says
    // how.
    if (connected == 0 && !sent && (errno == EPIPE || errno == ECONNRESET)) {
        result = ProbeResult::answered;
    }
    if (sent) {
        result = ProbeResult::silent;
        for (;;) {
            const int64_t left = deadline_ns - monotonic_ns();
            if (left <= 0) break;
            pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
            const int timeout_ms =
                static_cast<int>(std::min<int64_t>((left + NS_PER_MS - 1) / NS_PER_MS, 1000));
            if (poll(fds, cancel_fd >= 0 ? 2 : 1, timeout_ms) < 0) continue;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                result = ProbeResult::answered;  // a reply, or an end: Xlib will tell
                break;
            }
            if (cancel_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
                result = ProbeResult::cancelled;
                break;
            }
        }
    }
    close(fd);
    return result;
}

}  // namespace

ProbeResult server_probe_x11(int64_t deadline_ns, int cancel_fd) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return ProbeResult::unreachable;
    std::string name = display;
    if (name.rfind("unix:", 0) == 0) name.erase(0, 4);
    if (name.empty() || name[0] != ':') return ProbeResult::unreachable;
    // ":0.1" gives "0": the dot is at 2, so one character is taken. With no dot the count is huge
    // and substr stops at the end.
    const std::string number = name.substr(1, name.find('.') - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return ProbeResult::unreachable;
    // The start of a connection: byte order, protocol 11.0, no authorization.
    static const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string path = "/tmp/.X11-unix/X" + number;
    const ProbeResult abstract = ask("@" + path, setup, sizeof setup, deadline_ns, cancel_fd);
    // Only a failed connection moves on to the socket file; silence or a cancel is already the
    // result.
    if (abstract != ProbeResult::unreachable) return abstract;
    return ask(path, setup, sizeof setup, deadline_ns, cancel_fd);
}

ProbeResult server_probe_wayland(int64_t deadline_ns, int cancel_fd) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::string path = display != nullptr && *display != '\0' ? display : "wayland-0";
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr) return ProbeResult::unreachable;
        path = std::string(runtime) + "/" + path;
    }
    // wl_display.sync (object 1, request 0, 12 bytes) with a new callback
    // (object 2): the compositor answers with the callback's done event.
    static const uint32_t sync[3] = {1, 12u << 16, 2};
    return ask(path, sync, sizeof sync, deadline_ns, cancel_fd);
}
