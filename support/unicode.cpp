// Whole-text conversions between UTF-8 and UTF-16.
#include "unicode.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads a unit in the machine's own byte order and widens it to 32 bits, so that the surrogate
// arithmetic of the callers cannot overflow.
uint32_t unit_at(const unsigned char* p, size_t i) {
    char16_t unit;
    std::memcpy(&unit, p + 2 * i, sizeof unit);
    return unit;
}

} // namespace

// The caller gives no bound, so the text must end in a 0 unit. A null text counts as empty.
TV_UNICODE_API size_t utf16_text_units(const void* text) {
    const unsigned char* p = static_cast<const unsigned char*>(text);
    size_t n = 0;
    if (p)
        while (unit_at(p, n) != 0) ++n;
    return n;
}

TV_UNICODE_API int64_t utf16_to_utf8(const void* text, size_t units, char* out, size_t out_size, size_t* bad_unit,
                                     int replace) {
    const unsigned char* p = static_cast<const unsigned char*>(text);
    if (!p) units = 0;
    int64_t bytes = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = unit_at(p, i);
        // The bound is tested before the next unit is read, so a high surrogate in the last place
        // counts as unpaired. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (utf16_is_high_surrogate(cp) && i + 1 < units && utf16_is_low_surrogate(unit_at(p, i + 1))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit_at(p, i + 1) - 0xDC00);
            ++i;
        } else if (utf16_is_high_surrogate(cp) || utf16_is_low_surrogate(cp)) {
            if (!replace) {
                // When this stops the conversion, out may already hold the characters before the
                // bad unit.
                if (bad_unit) *bad_unit = i;
                return -1;
            }
            cp = utf8_replacement;
        }
        char encoded[4];
        const size_t length = utf8_put(cp, encoded);
        if (out && static_cast<size_t>(bytes) + length <= out_size)
            std::memcpy(out + bytes, encoded, length);
        else if (out)
            out_size = 0; // nothing after a character that did not fit
        bytes += static_cast<int64_t>(length);
    }
    return bytes;
}

TV_UNICODE_API int64_t utf8_to_utf16_units(const char* text, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (!p) return 0;
    int64_t units = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        i += utf8_decode_char(p + i, n - i, &cp);
        units += utf16_units(cp);
    }
    return units;
}

TV_UNICODE_API int64_t utf8_to_utf16(const char* text, size_t n, void* out, int64_t capacity, int64_t* total) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (!p) n = 0;
    unsigned char* o = static_cast<unsigned char*>(out);
    // One unit is kept back for the terminator: capacity 4 leaves room for 3. Without a usable
    // buffer the room is 0, so the loop only counts and never touches o.
    const int64_t room = o && capacity >= 1 ? capacity - 1 : 0;
    int64_t written = 0, units = 0;
    bool full = false;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        i += utf8_decode_char(p + i, n - i, &cp);
        const int k = utf16_units(cp);
        units += k;
        // Once full is set it stays set, so a later one-unit character cannot slip in after a pair
        // that was left out; the output remains a prefix of the text.
        if (full || written + k > room) {
            full = true; // a pair that does not fit whole is left out, and all after it
            continue;
        }
        char16_t pair[2];
        utf16_put(cp, pair);
        std::memcpy(o + 2 * written, pair, static_cast<size_t>(k) * sizeof(char16_t));
        written += k;
    }
    // Stored before the buffer is refused, so a call with a null out still measures the text.
    if (total) *total = units;
    if (!o || capacity < 1) return -1;
    const char16_t terminator = 0;
    std::memcpy(o + 2 * written, &terminator, sizeof terminator);
    return written;
}
