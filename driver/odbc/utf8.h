// Reading UTF-8 one character at a time for 16-bit output. Text reaches the
// driver from servers and files it does not control, so a decoder here must
// take one to four bytes a character, never read beyond the bytes it was
// given, and turn what is malformed into U+FFFD rather than into garbage.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t utf8_replacement = 0xFFFD;

// Decodes the character at p (n > 0 bytes available) into *cp and returns
// the bytes it took, at least 1. A sequence cut short by a byte that does not
// continue it, or by the end of the bytes, takes the bytes before that point;
// an overlong form, a surrogate or a value above U+10FFFF takes its whole
// sequence; either gives U+FFFD.
inline size_t utf8_decode_char(const unsigned char* p, size_t n, uint32_t* cp) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t need;
    uint32_t c, minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, c = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, c = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, c = lead & 0x07u, minimum = 0x10000;
    } else {
        *cp = utf8_replacement;
        return 1;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (i >= n || (p[i] & 0xC0) != 0x80) {
            *cp = utf8_replacement;
            return i;
        }
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    *cp = (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? utf8_replacement : c;
    return need + 1;
}

// 16-bit units the character takes: 2 (a surrogate pair) above U+FFFF.
inline int utf16_units(uint32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// Writes the character's units at out (room for utf16_units(cp)).
inline void utf16_put(uint32_t cp, char16_t* out) {
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out[0] = static_cast<char16_t>(cp);
    }
}
