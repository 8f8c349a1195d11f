#include "host/out_of_memory.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "core/exit_status.h"
#include "host/process_end.h"

void out_of_memory_install() {
    std::set_new_handler(out_of_memory_exit);
}

void out_of_memory_exit() {
    // Only calls that need no memory: the line is put together on the stack
    // and written with one system call, past whatever stdio holds.
    static const char prefix[] = "quadweb: ";
    char line[sizeof prefix + sizeof OUT_OF_MEMORY_MESSAGE + 1];
    std::memcpy(line, prefix, sizeof prefix - 1);
    std::memcpy(line + sizeof prefix - 1, OUT_OF_MEMORY_MESSAGE, sizeof OUT_OF_MEMORY_MESSAGE - 1);
    const size_t size = sizeof prefix - 1 + sizeof OUT_OF_MEMORY_MESSAGE - 1;
    line[size] = '\n';
    process_end_run();
    const ssize_t written = write(STDERR_FILENO, line, size + 1);
    (void)written;
    _exit(EXIT_RUNTIME_FAILURE);
}
