// Text between the program's own UTF-8 strings and Windows' UTF-16, and the
// lines the program writes on its standard streams.
#pragma once

#include <string>
#include <string_view>

std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

// Windows' words for a system error code, without the final full stop.
std::string system_error_text(unsigned long code);

// Writes text to standard output or standard error: as characters to a
// console, as UTF-8 bytes to a file or a pipe. False when it could not be
// written (nothing is written where there is no such stream).
bool write_stdout(std::string_view text);
bool write_stderr(std::string_view text);
