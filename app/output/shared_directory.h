// What a directory others share (sticky and writable by everyone, as /tmp is)
// lets this user do with another user's entries in it. The kernel itself
// applies these rules only where fs.protected_symlinks and
// fs.protected_regular are set; the output files apply them always, so that
// nobody can point someone else's --save or --record at their own files.
#pragma once

#include <sys/stat.h>

// Whether a symbolic link `link` in the directory `dir` may be followed, as
// the kernel would with fs.protected_symlinks: always outside a sticky
// world-writable directory; in one, only a link of this user's own (the
// effective uid) or of the directory's owner.
bool shared_dir_may_follow(const struct stat& dir, const struct stat& link);

// Whether the file `file` in the directory `dir` may be replaced: in a
// sticky directory, only a file of this user's own or in this user's
// directory (root may replace any).
bool shared_dir_may_replace(const struct stat& dir, const struct stat& file);
