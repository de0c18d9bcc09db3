// Text forms of BSON values in the MongoDB back-end.
#include "mg_kdx_text.h"
#include "mg_kdx_calendar.h"

#include <cstdio>
#include <cstring>

namespace kdx_text {

using namespace kdx_calendar;

// On failure *out is left as it was, so a caller must test the result before using the digit. The
// comma operator makes each match return true whatever the digit's value, so '0' succeeds too; 'b'
// gives 1 + 10 = 11.
bool hex_digit(char c, int* out) {
    if (c >= '0' && c <= '9') return *out = c - '0', true;
    if (c >= 'a' && c <= 'f') return *out = c - 'a' + 10, true;
    if (c >= 'A' && c <= 'F') return *out = c - 'A' + 10, true;
    return false;
}

// "%f" prints six decimals and never an exponent, so the length grows with the magnitude: 1e300
// takes 301 digits, a point and six decimals, 308 characters. Ordinary values fit the stack
// buffer; larger ones are printed a second time into a string of the measured size.
std::string format_double(double d) {
    char small[64];
    int n = std::snprintf(small, sizeof small, "%f", d);
    // snprintf returns the full length without the terminator, so n equal to the buffer size
    // already means the last character was cut; hence the strict comparison.
    if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<size_t>(n));
    // The extra byte holds the terminator that snprintf writes; the resize below drops it from the
    // text.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%f", d);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::string container_json(const bson_iter_t* it) {
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    if (BSON_ITER_HOLDS_DOCUMENT(it)) bson_iter_document(it, &n, &data);
    else bson_iter_array(it, &n, &data);
    bson_t content;
    // The bson_t only borrows the iterator's bytes, so nothing has to be destroyed afterwards.
    // Bytes that cannot be opened give "{ }", for an array as well.
    if (!data || !bson_init_static(&content, data, n)) return "{ }";
    size_t length = 0;
    // bson_as_json returns null when it cannot convert the content, which becomes an empty text.
    // Otherwise the buffer is the caller's, and it is copied before bson_free releases it.
    char* json = bson_as_json(&content, &length);
    std::string text(json ? json : "", json ? length : 0);
    bson_free(json);
    return text;
}

// The text of a value whole, or false when its text form is NULL. Binary
// data is not here: its hexadecimal text is made piece by piece.
bool text_form(const bson_iter_t* it, std::string* owned, const char** data, size_t* size) {
    char small[64];
    // For text built here. The pointer is taken after the move, since a short string keeps its
    // characters inside the object itself; *data stays valid only while the caller leaves *owned
    // alone.
    auto own = [&](std::string text) {
        *owned = std::move(text);
        *data = owned->data();
        *size = owned->size();
        return true;
    };
    // For text already lying in the BSON data: nothing is copied, *owned is not touched, and *data
    // lives only as long as that data. A null pointer becomes an empty text, so success never
    // hands out a null.
    auto view = [&](const char* text, uint32_t length) {
        *data = text ? text : "";
        *size = text ? length : 0;
        return true;
    };
    switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE: return own(format_double(bson_iter_double(it)));
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        const char* text = bson_iter_utf8(it, &n);
        return view(text, n);
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: return own(container_json(it));
    case BSON_TYPE_OID: {
        // 24 hexadecimal digits and the terminator.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(it), hex);
        return own(hex);
    }
    case BSON_TYPE_BOOL: return own(bson_iter_bool(it) ? "true" : "false");
    case BSON_TYPE_DATE_TIME: {
        const utc_time t = from_milliseconds(bson_iter_date_time(it));
        // The fraction appears only when it is not zero: 7 milliseconds end the text in ".007", a
        // whole second ends it after the seconds.
        if (t.millisecond)
            std::snprintf(small, sizeof small, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                          static_cast<long long>(t.year), static_cast<long long>(t.month),
                          static_cast<long long>(t.day), static_cast<long long>(t.hour),
                          static_cast<long long>(t.minute), static_cast<long long>(t.second),
                          static_cast<long long>(t.millisecond));
        else
            std::snprintf(small, sizeof small, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                          static_cast<long long>(t.year), static_cast<long long>(t.month),
                          static_cast<long long>(t.day), static_cast<long long>(t.hour),
                          static_cast<long long>(t.minute), static_cast<long long>(t.second));
        return own(small);
    }
    case BSON_TYPE_REGEX: {
        // Only the pattern is returned; the options are not asked for. BSON stores it as a
        // zero-terminated string, so strlen finds its length.
        const char* pattern = bson_iter_regex(it, nullptr);
        return view(pattern, pattern ? static_cast<uint32_t>(std::strlen(pattern)) : 0);
    }
    case BSON_TYPE_DBPOINTER: {
        uint32_t n = 0;
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(it, &n, &collection, &oid);
        char hex[25] = "";
        if (oid) bson_oid_to_string(oid, hex);
        return own("DBPointer(" + std::string(collection ? collection : "", collection ? n : 0) + ":0x" + hex + ")");
    }
    case BSON_TYPE_CODE: {
        uint32_t n = 0;
        const char* code = bson_iter_code(it, &n);
        return view(code, n);
    }
    case BSON_TYPE_SYMBOL: {
        uint32_t n = 0;
        const char* symbol = bson_iter_symbol(it, &n);
        return view(symbol, n);
    }
    case BSON_TYPE_CODEWSCOPE: {
        uint32_t n = 0, scope_length = 0;
        const uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(it, &n, &scope_length, &scope);
        return view(code, n);
    }
    case BSON_TYPE_INT32: std::snprintf(small, sizeof small, "%d", bson_iter_int32(it)); return own(small);
    case BSON_TYPE_TIMESTAMP: {
        uint32_t seconds = 0, increment = 0;
        bson_iter_timestamp(it, &seconds, &increment);
        // Both parts are decimal, and eight is a minimum width: seconds 1700000000 with increment
        // 1 give "1700000000:00000001".
        std::snprintf(small, sizeof small, "%08u:%08u", seconds, increment);
        return own(small);
    }
    case BSON_TYPE_INT64:
        std::snprintf(small, sizeof small, "%lld", static_cast<long long>(bson_iter_int64(it)));
        return own(small);
    case BSON_TYPE_MAXKEY: return own("$maxkey");
    case BSON_TYPE_MINKEY: return own("$minkey");
    case BSON_TYPE_DECIMAL128: {
        // A decimal is a number like any other: its digits, not NULL.
        bson_decimal128_t decimal;
        if (!bson_iter_decimal128(it, &decimal)) return false;
        char text[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&decimal, text);
        return own(text);
    }
    // Null and binary values, among others, end here with the output parameters unchanged.
    default: return false;
    }
}

// Copies text[offset..] into buffer (room bytes with the terminator);
// returns the bytes from offset to the end.
int64_t copy_window(const char* text, int64_t size, int64_t offset, char* buffer, int64_t room) {
    // An offset at or past the end leaves nothing, giving an empty string and a result of 0.
    const int64_t rest = offset < size ? size - offset : 0;
    if (buffer && room > 0) {
        // One byte of room is kept for the terminator. With size 10, offset 4 and room 4, rest is
        // 6, three bytes are copied and 6 is returned; a result of room or more therefore tells
        // the caller the text was cut.
        const int64_t n = rest < room - 1 ? rest : room - 1;
        if (n > 0) std::memcpy(buffer, text + offset, static_cast<size_t>(n));
        buffer[n] = '\0';
    }
    return rest;
}

} // namespace kdx_text
