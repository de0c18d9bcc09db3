// Engine values as BSON for the MongoDB back-end, and BSON values as text.
#include "mg_kdx.h"
#include "mg_kdx_calendar.h"
#include "mg_kdx_convert.h"
#include "mg_kdx_text.h"
#include "numeric.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace kdx_calendar;
using namespace kdx_text;

// ---------------------------------------------------------------------------
// Values to BSON

int value_to_bson(const Value* value, void*, bson_value_t* out, const char* type_name, char** owned_text) {
    // Cleared before the first return, so the caller can look at it after any result; only the
    // VT_NUMERIC case sets it.
    if (owned_text) *owned_text = nullptr;
    // 0 means there is no BSON value; at this point out has not been touched.
    if (!value || value->null_indicator != 0) return 0;
    const std::string_view column_type = type_name ? type_name : "";
    *out = bson_value_t{};
    switch (value->type) {
    case VT_INTEGER:
        if (column_type == "BOOL") {
            out->value_type = BSON_TYPE_BOOL;
            out->value.v_bool = value->data.integer != 0;
        } else {
            out->value_type = BSON_TYPE_INT32;
            out->value.v_int32 = value->data.integer;
        }
        return 1;
    case VT_DOUBLE:
        out->value_type = BSON_TYPE_DOUBLE;
        out->value.v_double = value->data.dbl;
        return 1;
    case VT_STRING: {
        const char* text = value->data.text ? value->data.text : "";
        // The read is bounded by length and also ends at an earlier terminator: length 10 over
        // "abc" gives 3. A zero or negative length gives empty text.
        const size_t size = value->length > 0 ? strnlen(text, static_cast<size_t>(value->length)) : 0;
        auto object_id = [&] {
            out->value_type = BSON_TYPE_OID;
            // Always fills all 12 bytes: a missing or non-hexadecimal digit counts as 0, so "5f"
            // gives 0x5F followed by eleven zero bytes.
            for (size_t i = 0; i < 12; ++i) {
                int high = 0, low = 0;
                if (2 * i >= size || !hex_digit(text[2 * i], &high)) high = 0;
                if (2 * i + 1 >= size || !hex_digit(text[2 * i + 1], &low)) low = 0;
                out->value.v_oid.bytes[i] = static_cast<uint8_t>(high << 4 | low);
            }
            return 1;
        };
        if (column_type == "OID") return object_id();
        if (column_type == "INT32") {
            // 24 characters is the length of an ObjectId in hexadecimal (12 bytes, two digits
            // each), so such text is taken as one even in an INT32 column.
            if (size == 24) return object_id();
            out->value_type = BSON_TYPE_INT32;
            // Copied because strtol needs a terminator and text may have none within size. Parsing
            // stops at the first non-digit: "12abc" gives 12, and text without a number gives 0.
            out->value.v_int32 = static_cast<int32_t>(std::strtol(std::string(text, size).c_str(), nullptr, 10));
            return 1;
        }
        if (column_type == "DOUBLE") {
            out->value_type = BSON_TYPE_DOUBLE;
            out->value.v_double = std::strtod(std::string(text, size).c_str(), nullptr);
            return 1;
        }
        out->value_type = BSON_TYPE_UTF8;
        // Borrowed, not copied: value must outlive out, and out must not go to bson_value_destroy,
        // which would free this pointer.
        out->value.v_utf8.str = const_cast<char*>(text);
        out->value.v_utf8.len = static_cast<uint32_t>(size);
        return 1;
    }
    case VT_BIT:
        out->value_type = BSON_TYPE_BOOL;
        // Only the low byte counts: 256 is false, 257 is true.
        out->value.v_bool = (value->data.integer & 0xFF) != 0;
        return 1;
    case VT_BINARY: {
        int32_t n = value->data_length;
        // A positive length caps the stored size: 10 bytes with length 4 send 4. The bytes are
        // borrowed from value, as text is.
        if (value->length > 0 && n > value->length) n = value->length;
        out->value_type = BSON_TYPE_BINARY;
        out->value.v_binary.subtype = BSON_SUBTYPE_BINARY;
        out->value.v_binary.data = value->data.bytes;
        out->value.v_binary.data_len = value->data.bytes && n > 0 ? static_cast<uint32_t>(n) : 0;
        return 1;
    }
    case VT_DATE: {
        const SQL_DATE_STRUCT& d = value->data.date;
        out->value_type = BSON_TYPE_DATE_TIME;
        out->value.v_datetime = to_milliseconds(d.year, d.month, d.day, 0, 0, 0, 0);
        return 1;
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT& t = value->data.time;
        // BSON has no time-only type, so the time is placed on the current UTC day: 01:02:03
        // becomes 3723 seconds after today's midnight. The same time converted on another day
        // gives another value.
        const int64_t today = floor_div(static_cast<int64_t>(std::time(nullptr)), 86400);
        out->value_type = BSON_TYPE_DATE_TIME;
        out->value.v_datetime = (today * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * 1000;
        return 1;
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        out->value_type = BSON_TYPE_DATE_TIME;
        // The fraction is in nanoseconds and BSON dates hold milliseconds: 123456789 becomes 123,
        // the rest is dropped.
        out->value.v_datetime =
            to_milliseconds(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction / 1000000);
        return 1;
    }
    case VT_NUMERIC: {
        char* text = static_cast<char*>(bson_malloc0(128));
        int32_t length = 0;
        if (numeric_to_string(&value->data.numeric, text, 128, &length) != 0) {
            bson_free(text);
            return 0;
        }
        out->value_type = BSON_TYPE_UTF8;
        out->value.v_utf8.str = text;
        out->value.v_utf8.len = static_cast<uint32_t>(strnlen(text, 127));
        // out points into this buffer, so the caller must keep it until out is used and then
        // release it with bson_free. Without owned_text nobody could, so the text is freed here
        // and 0 returned; out must not be read then.
        if (owned_text) *owned_text = text;
        else bson_free(text);
        return owned_text ? 1 : 0;
    }
    case VT_BIGINT:
        out->value_type = BSON_TYPE_INT64;
        out->value.v_int64 = value->data.bigint;
        return 1;
    default: return 0;
    }
}

// Lets a caller fetch a long value in pieces by raising offset. *remaining counts from offset to
// the end, including the piece copied by this call. The result is buffer itself, so a call without
// a buffer returns null for any value.
const char* bson_value_to_text(const bson_iter_t* element, int64_t* remaining, char* buffer, int64_t room,
                               int64_t offset) {
    if (offset < 0) offset = 0;
    if (BSON_ITER_HOLDS_BINARY(element)) {
        // Two upper-case digits a byte; the offset counts digits.
        uint32_t n = 0;
        const uint8_t* bytes = nullptr;
        bson_subtype_t subtype;
        bson_iter_binary(element, &subtype, &n, &bytes);
        static const char digits[] = "0123456789ABCDEF";
        // Widened before doubling, since twice a 32-bit length may not fit in 32 bits.
        const int64_t size = 2 * static_cast<int64_t>(n);
        const int64_t rest = offset < size ? size - offset : 0;
        *remaining = rest;
        if (buffer && room > 0) {
            // One byte of room is kept for the terminator. For bytes 0A FF 10, offset 1 and room
            // 4, rest is 5 and count 3, giving "AFF": an odd offset starts at a byte's low digit.
            const int64_t count = rest < room - 1 ? rest : room - 1;
            for (int64_t i = 0; i < count; ++i) {
                const int64_t k = offset + i;
                const uint8_t byte = bytes[k / 2];
                buffer[i] = digits[k % 2 == 0 ? byte >> 4 : byte & 0xF];
            }
            buffer[count] = '\0';
        }
        return buffer;
    }
    std::string owned;
    const char* data = nullptr;
    size_t size = 0;
    // owned must live until copy_window is done, as data may point into it. Null is returned for
    // NULL, whereas empty text returns buffer.
    if (!text_form(element, &owned, &data, &size)) {
        *remaining = 0;
        return nullptr;
    }
    *remaining = copy_window(data, static_cast<int64_t>(size), offset, buffer, room);
    return buffer;
}
