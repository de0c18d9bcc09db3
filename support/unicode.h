// UTF-8 and UTF-16: the one codec of the whole driver. Text inside the
// driver is UTF-8; applications' wide text is UTF-16 (SQLWCHAR, 16 bits
// under unixODBC).
//
// UTF-16 in: the text comes from an application and may be anything. A
// surrogate pair is one character of four UTF-8 bytes; a surrogate without
// its partner has no UTF-8 form and is refused (never encoded on its own,
// which would be invalid UTF-8 that a server rejects or stores as garbage).
// UTF-16 is read unit by unit through memcpy, so buffers of any alignment
// serve.
//
// UTF-8 in: the text comes from servers and files the driver does not
// control. A decoder takes one to four bytes a character, never reads beyond
// the bytes it was given and turns what is malformed into U+FFFD.
//
// UTF-16 out: whole characters only (a pair is never split), then a 16-bit
// terminator; lengths count 16-bit units, as ODBC's "characters" do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define TV_UNICODE_API extern "C" __attribute__((visibility("default")))

constexpr uint32_t utf8_replacement = 0xFFFD;

// ---------------------------------------------------------------------------
// One character at a time (inline: the value converters run them per
// character).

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

// The bytes of the character at p (n > 0 bytes available) where text is
// counted in characters: a well-formed sequence whole (a U+FFFD written out
// among them), anything else one byte, so each byte of a malformed sequence
// is a character of its own and every step moves on.
inline size_t utf8_char_bytes(const char* p, size_t n) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] < 0x80) return 1;
    uint32_t cp;
    const size_t taken = utf8_decode_char(u, n, &cp);
    if (cp == utf8_replacement && !(taken == 3 && u[0] == 0xEF && u[1] == 0xBF && u[2] == 0xBD)) return 1;
    return taken;
}

// Where the first byte that is not part of a well-formed UTF-8 character
// lies in text of n bytes; n when all of it is well formed.
inline size_t utf8_invalid_offset(const char* text, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < n;) {
        // A run of ASCII, nearly all of a statement's text, is passed eight
        // bytes at a time.
        uint64_t word;
        if (n - at >= sizeof word) {
            std::memcpy(&word, p + at, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                at += sizeof word;
                continue;
            }
        }
        const size_t taken = utf8_char_bytes(text + at, n - at);
        if (taken == 1 && p[at] >= 0x80) return at;
        at += taken;
    }
    return n;
}

// The bytes a lead byte announces (1 for ASCII and for bytes that cannot
// start a sequence).
inline size_t utf8_sequence_length(unsigned char lead) {
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
}

// The bytes of `text` up to the end of its last whole character: a sequence
// that `n` cuts short is left out (for text that something else already cut
// at a byte count).
inline size_t utf8_whole_prefix(const char* text, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t start = n;
    for (size_t back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((p[start] & 0xC0) != 0x80) return start + utf8_sequence_length(p[start]) > n ? start : n;
    }
    return n;
}

// Writes the UTF-8 form of a character (a scalar value: no surrogate, at
// most U+10FFFF) at out, room for 4 bytes; returns the bytes written.
inline size_t utf8_put(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline bool utf16_is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool utf16_is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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

// ---------------------------------------------------------------------------
// Whole texts (the support library's exports).

// The units of a 16-bit text before its 0 terminator.
TV_UNICODE_API size_t utf16_text_units(const void* text);

// UTF-16 to UTF-8. `units` 16-bit units of `text` (a null text with 0
// units is empty). With `out` null only measures; else writes at most
// `out_size` bytes, no terminator. Returns the bytes of the whole UTF-8 form
// (however much of it fitted: a caller sizes `out` from a measuring call
// first), or -1 at a surrogate without its partner, its unit index in
// *bad_unit when given. With `replace` 1 such a surrogate becomes U+FFFD
// instead (for showing text, never for sending it anywhere).
TV_UNICODE_API int64_t utf16_to_utf8(const void* text, size_t units, char* out, size_t out_size, size_t* bad_unit,
                                     int replace);

// The 16-bit units that `n` bytes of UTF-8 make, malformed sequences
// counting as U+FFFD.
TV_UNICODE_API int64_t utf8_to_utf16_units(const char* text, size_t n);

// Writes `n` bytes of UTF-8 into `out` as UTF-16 with a terminator:
// `capacity` units in all, the terminator's included. Whole characters only,
// never the first half of a pair. *total receives the units of the whole
// text (when given). Returns the units written before the terminator, or -1
// when out is null or capacity below 1 (nothing written). The text was cut
// when that is less than *total.
TV_UNICODE_API int64_t utf8_to_utf16(const char* text, size_t n, void* out, int64_t capacity, int64_t* total);
