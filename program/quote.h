// Text a message echoes from outside (an argument, a file name) as it is
// shown to the user: between single quotes, with every byte a terminal would
// act on or could not show written as an escape, so that the message stays
// one line and shows exactly what was given.
#pragma once

#include <string>
#include <string_view>

// 'text', where control characters (C0, DEL and the C1 range), bytes that are
// not valid UTF-8 and the invisible characters that reorder or hide text
// (bidirectional controls, zero-width characters) become \xNN for each of
// their bytes, and a backslash or a single quote is escaped with a
// backslash. Printable ASCII and other valid UTF-8 stay as they are.
std::string quote_text(std::string_view text);
