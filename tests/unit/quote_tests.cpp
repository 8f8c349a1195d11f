// Text echoed in messages: what a terminal would act on or could not show is
// escaped, everything else is shown as given.
#include <gtest/gtest.h>

#include <string>

#include "program/quote.h"

namespace {

// Runs each row through quote_text and compares the whole result, enclosing single quotes
// included. The expected strings are C++ literals themselves, so "\\x1b" stands for the four
// characters \x1b in the output, while "\xc3\xa9" stands for two raw bytes that must pass
// unchanged.
TEST(Quoted, EscapesWhatATerminalWouldNotShow) {
    struct Case {
        const char* what;
        // A std::string, not a char pointer, so that the "NUL inside" row keeps its full length of
        // 3.
        std::string in;
        std::string out;
    };
    // Some literals are split after a hex escape because such an escape takes every hex digit that
    // follows: "\x9b2J" would read 9b2 as one value.
    const Case cases[] = {
        {"empty", "", "''"},
        {"printable ASCII", "web 1.png", "'web 1.png'"},
        {"quote and backslash", "it's a\\b", "'it\\'s a\\\\b'"},
        {"line break and tab", "a\nb\tc", "'a\\x0ab\\x09c'"},
        {"escape sequence", "\x1b[2J", "'\\x1b[2J'"},
        {"NUL inside", std::string("a\0b", 3), "'a\\x00b'"},
        {"DEL", "a\x7f", "'a\\x7f'"},
        {"C1 control (CSI)",
         "\xc2\x9b"
         "2J",
         "'\\xc2\\x9b2J'"},
        {"lone continuation byte", "a\x80", "'a\\x80'"},
        {"bytes never in UTF-8", "\xff\xfe", "'\\xff\\xfe'"},
        {"sequence cut short", "\xe6\x97", "'\\xe6\\x97'"},
        {"overlong form", "\xc0\xaf", "'\\xc0\\xaf'"},
        {"surrogate", "\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
        {"right-to-left override",
         "a\xe2\x80\xae"
         "b",
         "'a\\xe2\\x80\\xaeb'"},
        {"zero-width space", "\xe2\x80\x8b", "'\\xe2\\x80\\x8b'"},
        {"byte order mark", "\xef\xbb\xbf", "'\\xef\\xbb\\xbf'"},
        {"accented letters", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", "'\xe6\x97\xa5\xe6\x9c\xac'"},
        {"four-byte character", "\xf0\x9f\x95\xb8", "'\xf0\x9f\x95\xb8'"},
        {"no-break space",
         "a\xc2\xa0"
         "b",
         "'a\xc2\xa0"
         "b'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_text(c.in), c.out) << c.what;
    }
}

}  // namespace
