// What the Linux and DOS entries say about a bad command line, so that both
// say it in the same words. Each message is followed by the offending word
// in quotes where there is one: unknown option '--fast'.
#pragma once

#include <stdint.h>

constexpr int32_t SEED_MAX = 65535;

inline constexpr char OPTION_UNKNOWN[] = "unknown option";
// Between "option '" + the option's name and nothing: option '--seed' needs a value.
inline constexpr char OPTION_NEEDS_VALUE[] = "' needs a value";
// The DOS entry's: the Linux one makes its range messages from its option
// table's bounds, in these words (its --seed also takes random).
inline constexpr char OPTION_BAD_SEED[] = "--seed needs a whole number from 0 to 65535, not";
inline constexpr char OPTION_BAD_FRAMES[] =
    "--frames needs a whole number from 0 to 9223372036854775807, not";
// After the option's name: --save needs a file name.
inline constexpr char OPTION_NEEDS_FILE_NAME[] = " needs a file name";
