// Copying text into application buffers, and small string helpers.
//
// One rule for every copy: the full length is always reported; a text that
// does not fit is cut to the buffer size less one plus a terminator and the
// result is 1, which the caller turns into 01004.
#include "tvsupp.h"
#include "unicode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace {

// The full length goes out before any early return, so a caller can pass no buffer or a zero size
// just to learn the length. A null text counts as empty. With a 4-byte buffer, "abc" fits with its
// terminator and gives 0, while "abcdef" leaves "abc", reports 6 and gives 1.
template <typename Length>
int copy_out(char* buffer, int64_t buffer_length, Length* length_out, const char* text) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    // The length saturates at the largest value of its type instead of wrapping: 40000 bytes
    // reported through an int16_t come out as 32767.
    if (length_out)
        *length_out = static_cast<Length>(
            std::min<uint64_t>(len, static_cast<uint64_t>(std::numeric_limits<Length>::max())));
    if (buffer_length <= 0) return 0;
    // The strict comparison keeps one byte for the terminator.
    if (static_cast<uint64_t>(len) < static_cast<uint64_t>(buffer_length)) {
        if (buffer) std::memcpy(buffer, text, len + 1);
        return 0;
    }
    if (!buffer) return 0;
    size_t n = static_cast<size_t>(buffer_length - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 1;
}

} // namespace

TV_API int copy_str_buffer(char* buffer, int32_t buffer_length, int16_t* length_out, const char* text) {
    return copy_out(buffer, buffer_length, length_out, text);
}

TV_API int copy_str_bufferi(char* buffer, int32_t buffer_length, int32_t* length_out, const char* text) {
    return copy_out(buffer, buffer_length, length_out, text);
}

TV_API int copy_str_bufferl(char* buffer, int64_t buffer_length, int64_t* length_out, const char* text) {
    return copy_out(buffer, buffer_length, length_out, text);
}

// The wide copy decodes the UTF-8 text (the one codec's rules: whole
// characters, never half a pair); lengths count 16-bit units.
TV_API int copy_nstr_bufferl(char16_t* buffer, int64_t buffer_length, int64_t* length_out, const char* text) {
    if (!text) text = "";
    int64_t units = 0;
    // Only a non-negative count below the full number of units means a cut; a negative one gives
    // 0.
    const int64_t written = utf8_to_utf16(text, std::strlen(text), buffer, buffer_length, &units);
    if (length_out) *length_out = units;
    return written >= 0 && written < units ? 1 : 0;
}

TV_API int cat_str_buffer(char* buffer, int32_t buffer_length, int32_t* position, const char* text) {
    if (!text) text = "";
    const int64_t len = static_cast<int64_t>(std::strlen(text));
    const int64_t pos = position ? std::max<int32_t>(*position, 0) : 0;
    int result;
    if (pos + len < buffer_length) {
        if (buffer) std::memcpy(buffer + pos, text, static_cast<size_t>(len) + 1);
        result = 0;
    } else {
        if (buffer && buffer_length > 0) {
            // With a size of 8, a position of 5 and four bytes of text, two bytes are copied and
            // the terminator goes to index 7. The position still moves on by the full length, to
            // 9, so the next append finds no room, copies nothing and returns 1 again.
            const int64_t room = int64_t{buffer_length} - 1 - pos;
            if (room > 0) std::memcpy(buffer + pos, text, static_cast<size_t>(room));
            buffer[buffer_length - 1] = '\0';
        }
        result = 1;
    }
    if (position) *position = static_cast<int32_t>(std::min<int64_t>(pos + len, INT32_MAX));
    return result;
}

TV_API int string_compare(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a || !b) return 1;
    // tolower is undefined for negative values, hence the casts to unsigned char. The result only
    // tells equal from different and gives no order.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 1;
    return (*a || *b) ? 1 : 0;
}

TV_API char* string_duplicate(const char* text, mem_handle* mem) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    char* copy = static_cast<char*>(tv_mem_alloc(mem, len + 1));
    if (copy) std::memcpy(copy, text, len + 1);
    return copy;
}

// Works in place, writing terminators into the text, and keeps its place in the cursor; later
// calls pass a null text. "a;;b" split on ";" yields "a", then "b", then null, because leading
// delimiters are skipped and no empty token is returned.
TV_API char* safe_strtok(char* text, const char* delimiters, char** cursor) {
    char* p = text ? text : (cursor ? *cursor : nullptr);
    if (!p || !delimiters) return nullptr;
    p += std::strspn(p, delimiters);
    if (!*p) {
        if (cursor) *cursor = p;
        return nullptr;
    }
    char* end = p + std::strcspn(p, delimiters);
    if (*end) {
        *end = '\0';
        if (cursor) *cursor = end + 1;
    } else if (cursor) {
        *cursor = end;
    }
    return p;
}
