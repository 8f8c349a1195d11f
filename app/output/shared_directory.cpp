/*
 * Compares the effective uid with owners and mode bits the caller supplies; neither check touches
 * the file system.
 */
#include "app/output/shared_directory.h"

#include <unistd.h>

bool shared_dir_may_follow(const struct stat& dir, const struct stat& link) {
    if (link.st_uid == geteuid()) return true;
    // Both bits must be set: 01777 falls through, 0777 or 01755 returns true.
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == dir.st_uid;
}

bool shared_dir_may_replace(const struct stat& dir, const struct stat& file) {
    const uid_t me = geteuid();
    return (dir.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || dir.st_uid == me;
}
