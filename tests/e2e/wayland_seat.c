/* A weston module for the Wayland test: a seat with a keyboard and a pointer
 * on a compositor that has none (the headless backend), whose keys are typed
 * from a FIFO.
 *
 *   weston --backend=headless-backend.so --modules=/path/wayland_seat.so
 *
 * The FIFO is QUADWEB_SEAT_FIFO in weston's environment; each byte written
 * to it is a Linux key code (KEY_ESC is 1, KEY_SPACE 57), pressed and let go
 * on the seat, which the shell gives to the window it activates. Without the
 * variable the seat has a pointer and no keyboard (with a keyboard, no
 * pointer, whose cursor would be drawn over the window's picture). */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>

#include <libweston/libweston.h>

/* Exported by libweston 10 and 14 for their backends, declared in a header that is
 * not installed. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec,
                      const char *seat_name);
void weston_seat_release(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
int weston_seat_init_pointer(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

struct test_seat {
    struct weston_seat seat;
    struct wl_listener destroy;
    struct wl_event_source *source;
    int fd;
};

static void press(struct test_seat *s, uint32_t key) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    notify_key(&s->seat, &now, key, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
    notify_key(&s->seat, &now, key, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
}

static int on_fifo(int fd, uint32_t mask, void *data) {
    struct test_seat *s = data;
    unsigned char keys[64];
    (void)mask;
    ssize_t n = read(fd, keys, sizeof keys);
    for (ssize_t i = 0; i < n; ++i) press(s, keys[i]);
    return 0;
}

static void on_compositor_destroy(struct wl_listener *listener, void *data) {
    struct test_seat *s = wl_container_of(listener, s, destroy);
    (void)data;
    if (s->source != NULL) wl_event_source_remove(s->source);
    if (s->fd >= 0) close(s->fd);
    weston_seat_release(&s->seat);
    free(s);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
    (void)argc;
    (void)argv;
    struct test_seat *s = calloc(1, sizeof *s);
    if (s == NULL) return -1;
    s->fd = -1;
    weston_seat_init(&s->seat, compositor, "quadweb-test");
    const char *fifo = getenv("QUADWEB_SEAT_FIFO");
    if (fifo == NULL || *fifo == '\0') {
        weston_seat_init_pointer(&s->seat);
    } else {
        if (weston_seat_init_keyboard(&s->seat, NULL) < 0) return -1;
        /* Read and write, so that the FIFO never reads as ended between
         * writers. */
        s->fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (s->fd < 0) return -1;
        s->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), s->fd,
                                         WL_EVENT_READABLE, on_fifo, s);
    }
    s->destroy.notify = on_compositor_destroy;
    wl_signal_add(&compositor->destroy_signal, &s->destroy);
    return 0;
}
