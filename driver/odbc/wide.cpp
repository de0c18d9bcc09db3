// Widening 8-bit output into 16-bit characters in place, and 16-bit input
// into UTF-8.
#include "wide.h"
#include "utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The core's text is UTF-8; it becomes UTF-16 (surrogate pairs above
// U+FFFF). When the core had to cut its text, the units of the part it did
// not write are counted as one per byte, an upper bound.
template <typename Length>
int widen(void* buffer, int32_t buffer_length, Length* length, int result, int char_lengths) {
    char* bytes = static_cast<char*>(buffer);
    int32_t n = 0;
    if (length) n = static_cast<int32_t>(*length);
    else if (bytes && buffer_length > 0) n = static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(buffer_length)));

    const int32_t units = char_lengths ? buffer_length : buffer_length / 2;
    const char16_t terminator = 0;
    if (n < 0) {
        if (bytes && units >= 1) std::memcpy(bytes, &terminator, sizeof terminator);
        return result;
    }
    size_t present = 0;
    if (bytes && buffer_length > 0)
        present = std::min<size_t>(static_cast<size_t>(n), strnlen(bytes, static_cast<size_t>(buffer_length)));
    std::vector<char16_t> text;
    text.reserve(present);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < present;) {
        // A sequence the core's cut split in two is dropped, not turned
        // into a replacement character.
        if (present < static_cast<size_t>(n) && (p[i] & 0xC0) == 0xC0) {
            size_t need = (p[i] >= 0xF0) ? 4 : (p[i] >= 0xE0) ? 3 : 2;
            if (i + need > present) break;
        }
        uint32_t cp = 0;
        i += utf8_decode_char(p + i, present - i, &cp);
        char16_t pair[2];
        utf16_put(cp, pair);
        text.insert(text.end(), pair, pair + utf16_units(cp));
    }
    int64_t full_units = static_cast<int64_t>(text.size()) + (static_cast<int64_t>(n) - static_cast<int64_t>(present));
    if (length) {
        int64_t reported = char_lengths ? full_units : 2 * full_units;
        *length = static_cast<Length>(std::min<int64_t>(reported, std::numeric_limits<Length>::max()));
    }
    int64_t keep = static_cast<int64_t>(text.size());
    if (units < full_units + 1) {
        keep = std::min<int64_t>(keep, units - 1);
        result = 1;
    }
    // A buffer with room for the terminator alone still gets an empty text,
    // never the core's unterminated bytes.
    if (!bytes || keep < 0) return result;
    if (keep > 0 && text[static_cast<size_t>(keep) - 1] >= 0xD800 && text[static_cast<size_t>(keep) - 1] <= 0xDBFF)
        --keep; // never half a surrogate pair
    if (keep > 0) std::memcpy(bytes, text.data(), static_cast<size_t>(keep) * sizeof(char16_t));
    std::memcpy(bytes + 2 * keep, &terminator, sizeof terminator);
    return result;
}

char* put_utf8(char* out, uint32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool is_high_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

int put_utf16_text(const char* text, size_t n, void* buffer, int64_t buffer_length, int64_t* units, int char_lengths) {
    std::vector<char16_t> wide;
    wide.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        i += utf8_decode_char(p + i, n - i, &cp);
        char16_t pair[2];
        utf16_put(cp, pair);
        wide.insert(wide.end(), pair, pair + utf16_units(cp));
    }
    *units = static_cast<int64_t>(wide.size());
    const int64_t capacity = char_lengths ? buffer_length : buffer_length / 2;
    if (!buffer || capacity < 1) return 0;
    int64_t keep = std::min<int64_t>(*units, capacity - 1);
    if (keep > 0 && keep < *units && wide[static_cast<size_t>(keep) - 1] >= 0xD800 &&
        wide[static_cast<size_t>(keep) - 1] <= 0xDBFF)
        --keep; // never half a surrogate pair
    char* out = static_cast<char*>(buffer);
    if (keep > 0) std::memcpy(out, wide.data(), static_cast<size_t>(keep) * sizeof(char16_t));
    const char16_t terminator = 0;
    std::memcpy(out + 2 * keep, &terminator, sizeof terminator);
    return keep < *units ? 1 : 0;
}

int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths) {
    return widen(buffer, buffer_length, length, result, char_lengths);
}

char* wchar_to_utf8_l(const SQLWCHAR* text, SQLINTEGER* length) {
    if (!text || !length) return nullptr;
    int64_t n = *length;
    if (n == SQL_NTS) {
        n = 0;
        while (text[n]) ++n;
    }
    if (n < 0) return nullptr;
    // Three bytes per unit at most: a pair takes four bytes for two units.
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(3 * n + 1)));
    if (!block) return nullptr;
    char* out = block;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
        }
        out = put_utf8(out, c);
    }
    *out = '\0';
    *length = static_cast<SQLINTEGER>(out - block);
    return block;
}
