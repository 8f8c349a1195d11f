// What must still be done however the process ends, short of SIGKILL:
// temporary files removed, the terminal given back. Each piece is a plain
// function that is safe in a signal handler (async-signal-safe calls only,
// idempotent: it may run more than once, and from two threads at once); all
// of them run from exit, from a handler for every signal that would end the
// process, and from whatever ends the process with _exit.
#pragma once

using ProcessEndCleanup = void (*)();

constexpr int MAX_PROCESS_END_CLEANUPS = 8;

// Adds a cleanup (adding one twice keeps it once); returns false when the
// table is full. Not from a signal handler.
bool process_end_add(ProcessEndCleanup cleanup);

// Runs every cleanup, the latest added first. Safe in a signal handler.
void process_end_run();

// Makes every way of ending run the cleanups. Every signal whose default
// action ends the process (with or without a core dump) and which is neither
// caught nor ignored yet gets a handler that runs them and then ends the
// process by that same signal, as if it had not been caught: the same status
// and core dump. SIGINT, SIGTERM and SIGHUP are normally caught by the run
// already (it ends cleanly on them) and are left to it. SIGPIPE and SIGXFSZ
// are ignored instead, unless caught: a write to a closed pipe or past the
// file size limit then fails with EPIPE or EFBIG, which the writer reports.
// The main thread gets an alternate signal stack, so that a stack overflow
// still runs them. Also registers them with atexit. Safe to call again.
void process_end_install();
