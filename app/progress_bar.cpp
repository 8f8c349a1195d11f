#include "app/progress_bar.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cinttypes>

#include "core/time_units.h"
#include "program/monotonic_clock.h"

namespace {

// Columns the line leaves free at its end: a Ctrl-C typed on the terminal is
// echoed there as "^C" while the run ends. Were the line the full width, the
// echo would wrap onto a line of its own, and the wipe at the end would wipe
// that one, leaving the report above it on the screen.
constexpr int ECHO_ROOM = 2;

std::string clock_text(int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600,
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    }
    return text;
}

}  // namespace

std::string progress_line(uint64_t done, uint64_t total, int64_t elapsed_ns, int width) {
    done = std::min(done, total);
    char counts[96];
    const double seconds = static_cast<double>(std::max<int64_t>(elapsed_ns, 1)) / NS_PER_SECOND;
    const double rate = static_cast<double>(done) / seconds;
    std::string left = "--:--";
    if (done > 0) {
        const double remaining = static_cast<double>(total - done) / rate;
        left = clock_text(static_cast<int64_t>(remaining + 0.5));
    }
    std::snprintf(counts, sizeof counts, " %" PRIu64 "/%" PRIu64 " frames, %.0f/s, %s left", done,
                  total, rate, left.c_str());
    const std::string tail = counts;
    const std::string head = "quadweb: ";
    // The bar takes what is left of the width, between 10 and 40 cells.
    const int cells = std::clamp(width - static_cast<int>(head.size() + tail.size()) - 2, 0, 40);
    std::string line = head;
    if (cells >= 10) {
        const int filled =
            total == 0 ? cells : static_cast<int>(done * static_cast<uint64_t>(cells) / total);
        line += '[';
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(cells - filled), '-');
        line += ']';
    }
    line += tail;
    if (static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(std::max(width, 0)));
    return line;
}

uint32_t progress_interval(int32_t fps) {
    if (fps <= 0) return 256;
    return static_cast<uint32_t>(std::max(1, fps / 100));
}

ProgressBar::ProgressBar(std::FILE* out, uint64_t total, int width, int64_t delay_ns,
                         int64_t redraw_ns)
    : out_(out), total_(total), width_(width), delay_ns_(delay_ns), redraw_ns_(redraw_ns) {}

ProgressBar::~ProgressBar() {
    clear();
}

// A line that cannot be shown is no reason to stop the run.
bool ProgressBar::on_frames(uint64_t frames_drawn) {
    const int64_t now = monotonic_ns();
    if (start_ns_ < 0) {
        start_ns_ = now;
        next_draw_ns_ = now + delay_ns_;
        return true;
    }
    if (now < next_draw_ns_) return true;
    next_draw_ns_ = now + redraw_ns_;
    const std::string line =
        progress_line(frames_drawn, total_, now - start_ns_, width_ - ECHO_ROOM);
    // Back to the start of the line, the text, then wipe what an earlier,
    // longer line left.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    shown_ = true;
    return true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

int terminal_columns(int fd) {
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
