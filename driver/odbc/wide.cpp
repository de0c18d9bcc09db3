// Widening 8-bit output into 16-bit characters in place.
#include "wide.h"

#include <algorithm>
#include <cstring>
#include <limits>

int widen_result(void* buffer, int32_t buffer_length, SQLSMALLINT* length, int result, int char_lengths) {
    char* bytes = static_cast<char*>(buffer);
    int32_t n = 0;
    if (length) n = *length;
    else if (bytes && buffer_length > 0) n = static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(buffer_length)));

    const int32_t units = char_lengths ? buffer_length : buffer_length / 2;
    const char16_t terminator = 0;
    if (n < 0) {
        if (bytes && units >= 1) std::memcpy(bytes, &terminator, sizeof terminator);
        return result;
    }
    if (length && !char_lengths) {
        int32_t doubled = 2 * n;
        *length = static_cast<SQLSMALLINT>(std::min<int32_t>(doubled, std::numeric_limits<SQLSMALLINT>::max()));
    }
    int32_t keep = n;
    if (units < n + 1) {
        keep = units - 1;
        result = 1;
    }
    // A buffer with room for the terminator alone still gets an empty text,
    // never the core's unterminated bytes.
    if (!bytes || keep < 0) return result;
    // From the last byte to the first, so that no byte is overwritten before
    // it has been read.
    for (int32_t i = keep - 1; i >= 0; --i) {
        char16_t c = static_cast<unsigned char>(bytes[i]);
        std::memcpy(bytes + 2 * i, &c, sizeof c);
    }
    std::memcpy(bytes + 2 * keep, &terminator, sizeof terminator);
    return result;
}
