#include "app/output/temporary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "program/output_file.h"  // MAX_TEMP_FILES, output_files_remove_temporaries

namespace {

// Appended to the target's name for the temporary file; the X's become
// random letters.
constexpr char TEMP_SUFFIX[] = ".tmp-XXXXXX";
constexpr size_t TEMP_SUFFIX_LENGTH = sizeof TEMP_SUFFIX - 1;
constexpr size_t RANDOM_LETTERS = 6;

// The temporary files that exist now, as a signal handler can remove them:
// a directory descriptor and a name, in fixed storage.
struct TempSlot {
    std::atomic<int> state{0};  // FREE, FILLING or LIVE
    int dir_fd = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int FREE = 0, FILLING = 1, LIVE = 2;
TempSlot temp_slots[MAX_TEMP_FILES];

// The ending signals held back while a temporary file is created and
// entered in the table, so that none is left unlisted.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// Replaces the name's last RANDOM_LETTERS characters by random letters.
void randomise(std::string* name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[RANDOM_LETTERS] = {};
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        for (uint8_t& r : random) r = static_cast<uint8_t>(rand());
    }
    for (size_t k = 0; k < RANDOM_LETTERS; ++k) {
        (*name)[name->size() - RANDOM_LETTERS + k] = letters[random[k] % (sizeof letters - 1)];
    }
}

}  // namespace

int TemporaryFile::create(int dir_fd, const std::string& target_name) {
    remove();
    // The temporary name keeps as much of the target's as fits the
    // directory's limit on names.
    const long limit = fpathconf(dir_fd, _PC_NAME_MAX);
    const size_t name_max =
        std::min<size_t>(limit > 0 ? static_cast<size_t>(limit) : NAME_MAX, NAME_MAX);
    std::string temp = target_name.substr(0, name_max - TEMP_SUFFIX_LENGTH) + TEMP_SUFFIX;
    int slot = -1;
    for (int i = 0; i < MAX_TEMP_FILES && slot < 0; ++i) {
        int expected = FREE;
        if (temp_slots[i].state.compare_exchange_strong(expected, FILLING)) slot = i;
    }
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    TempSlot& s = temp_slots[slot];
    const EndingSignalsBlocked blocked;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        randomise(&temp);
        fd = openat(dir_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int e = errno;
        s.state.store(FREE);
        errno = e;
        return -1;
    }
    s.dir_fd = dir_fd;
    std::memcpy(s.name, temp.c_str(), temp.size() + 1);
    s.state.store(LIVE);
    slot_ = slot;
    return fd;
}

bool TemporaryFile::rename_over(const std::string& target_name) {
    if (slot_ < 0) return true;
    TempSlot& s = temp_slots[slot_];
    if (renameat(s.dir_fd, s.name, s.dir_fd, target_name.c_str()) != 0) return false;
    s.state.store(FREE);
    slot_ = -1;
    return true;
}

void TemporaryFile::remove() {
    if (slot_ < 0) return;
    TempSlot& s = temp_slots[slot_];
    unlinkat(s.dir_fd, s.name, 0);
    s.state.store(FREE);
    slot_ = -1;
}

void output_files_remove_temporaries() {
    for (TempSlot& slot : temp_slots) {
        if (slot.state.load() == LIVE) {
            unlinkat(slot.dir_fd, slot.name, 0);
            slot.state.store(FREE);
        }
    }
}
