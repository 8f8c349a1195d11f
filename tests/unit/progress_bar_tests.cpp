// The progress bar: its line, and the program showing it on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/progress_bar.h"
#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each expected line is written out in full and cut to the case's width before comparing, so one
// table covers lines that fit and a line that is truncated.
TEST(ProgressBar, LineShowsCountsRateAndTimeLeft) {
    struct Case {
        uint64_t done, total;
        int64_t elapsed_ms;
        int width;
        std::string line;
    };
    // In the last case 99990 frames remain at 10/s, so 9999 s, or 2:46:39; the 46 characters are
    // cut to 40, ending in "2:46:3".
    const Case cases[] = {
        {1500, 3000, 1000, 120,
         "quadweb: [####################--------------------] 1500/3000 frames, 1500/s, 0:01 left"},
        {0, 100, 1000, 120,
         "quadweb: [----------------------------------------] 0/100 frames, 0/s, --:-- left"},
        {100, 100, 2000, 53, "quadweb: [##########] 100/100 frames, 50/s, 0:00 left"},
        {10, 100000, 1000, 40, "quadweb:  10/100000 frames, 10/s, 2:46:39 left"},
    };
    for (const Case& c : cases) {
        // Milliseconds become nanoseconds here.
        const std::string line = progress_line(c.done, c.total, c.elapsed_ms * 1000000, c.width);
        EXPECT_EQ(line, c.line.substr(0, static_cast<size_t>(c.width)));
        EXPECT_LE(static_cast<int>(line.size()), c.width);
    }
}

// On a terminal a long headless recording shows the bar and wipes it at the
// end; off a terminal (every other test here) nothing is written.
TEST(ProgressBar, ShownOnATerminalAndWiped) {
    TempDir dir;
    int master = -1;
    // The child's standard streams are the new terminal; the parent reads its output from master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string binary = QUADWEB_BINARY;
        std::string gif = dir.file("w.gif");
        execl(binary.c_str(), binary.c_str(), "--headless", "--frames", "1500", "--fps", "1000",
              "--record", gif.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; 127 then fails the status check below.
        _exit(127);
    }
    std::string out;
    char buf[4096];
    // Drained before waitpid, since a child blocked on a full terminal buffer would never exit. On
    // Linux read fails with EIO once the child's side closes, ending the loop.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << out;
    EXPECT_NE(out.find("/1500 frames"), std::string::npos) << out;
    EXPECT_NE(out.find(" left"), std::string::npos) << out;
    // Keeps size() - 4 from wrapping below zero.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K") << out;
    EXPECT_TRUE(fs::exists(dir.file("w.gif")));
}

}  // namespace
