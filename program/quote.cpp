#include "program/quote.h"

#include <stdint.h>

namespace {

// The length of the valid UTF-8 sequence at s[i] (shortest form, no
// surrogates, at most U+10FFFF) with its code point, or 0.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t* code_point) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return length;
}

// Characters that are valid but that a terminal does not show as themselves:
// the C1 controls, and those that reorder or hide the text around them.
bool is_hidden(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) ||      // C1 controls (ESC [ as one character among them)
           cp == 0xAD ||                      // soft hyphen
           (cp >= 0x200B && cp <= 0x200F) ||  // zero-width characters, direction marks
           (cp >= 0x2028 &&
            cp <= 0x202E) ||  // line and paragraph separators, embeddings, overrides
           (cp >= 0x2060 && cp <= 0x206F) ||  // word joiner, invisible operators, isolates
           cp == 0xFEFF;                      // zero-width no-break space
}

void escape_bytes(std::string* out, std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        *out += "\\x";
        *out += hex[b >> 4];
        *out += hex[b & 0x0F];
    }
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "'";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == '\\' || b == '\'') {
            out += '\\';
            out += text[i++];
        } else if (b >= 0x20 && b < 0x7F) {
            out += text[i++];
        } else if (b < 0x80) {
            escape_bytes(&out, text.substr(i++, 1));
        } else {
            uint32_t cp = 0;
            const size_t n = utf8_sequence(text, i, &cp);
            if (n == 0) {
                escape_bytes(&out, text.substr(i++, 1));
            } else {
                if (is_hidden(cp)) {
                    escape_bytes(&out, text.substr(i, n));
                } else {
                    out.append(text.substr(i, n));
                }
                i += n;
            }
        }
    }
    out += '\'';
    return out;
}
