// Running out of memory, wherever it happens (an allocation of the
// program's on any thread, a library that cannot be mapped): one line
// naming memory and status 1, the process's end-of-run cleanups done
// (process_end.h: no temporary file left, the terminal given back), no
// abort and no unwinding through code that was not written to be left
// half way.
#pragma once

// The line, after "quadweb: ".
inline constexpr char OUT_OF_MEMORY_MESSAGE[] = "out of memory";

// Makes a failed operator new end the process as above. Safe to call again.
void out_of_memory_install();

// Says the line and ends the process: the cleanups, then _exit(1).
[[noreturn]] void out_of_memory_exit();
