// The extension of a file's name, which chooses what --save and --record
// write.
#pragma once

#include <cctype>
#include <string>

// The extension of the name's last part, lower case, without the dot: ""
// for none (a leading dot, as in ".hidden", starts no extension). A folder's
// name ends at a slash, and at a backslash too: Windows names have them, and
// on Linux a name with one is only taken for one without an extension.
inline std::string file_extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
