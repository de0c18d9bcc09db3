// Values: making, sharing and releasing them, reading them as numbers and
// truth values, comparing them, and their SQL literal text.
#include "tvsupp.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlext.h>

namespace {

// The type is tested first because data.text is an area's pointer only for these two types; other
// types keep their own members in data.
bool has_area(const Value* v) { return (v->type == VT_STRING || v->type == VT_BINARY) && v->data.text; }

// Text of a VT_STRING value up to its length or its terminator.
int32_t text_length(const Value* v) {
    // A negative length counts as empty. The strnlen below stops at length bytes, so the text
    // needs no terminator.
    if (!v->data.text || v->length <= 0) return 0;
    return static_cast<int32_t>(strnlen(v->data.text, static_cast<size_t>(v->length)));
}

// A positive length caps data_length: data_length 10 with length 4 gives 4. A length of 0 or less
// sets no cap, and all of data_length counts.
int32_t binary_length(const Value* v) {
    if (!v->data.bytes || v->data_length <= 0) return 0;
    return v->length > 0 && v->data_length > v->length ? v->length : v->data_length;
}

// The copy is sure to be terminated, which strtoll, strtod and strtold need and the value's own
// text may not be.
std::string text_of(const Value* v) { return std::string(v->data.text ? v->data.text : "", text_length(v)); }

int32_t double_to_int32(double d, bool* fits) {
    if (std::isnan(d)) return *fits = false, 0;
    if (d <= -2147483649.0) return *fits = false, INT32_MIN;
    if (d >= 2147483648.0) return *fits = false, INT32_MAX;
    return *fits = true, static_cast<int32_t>(d);
}

int64_t double_to_int64(double d, bool* fits) {
    if (std::isnan(d)) return *fits = false, 0;
    // -2^63 is itself a double and fits, so this test is strict. INT64_MAX is not a double, so the
    // upper test uses 2^63, the first double too large.
    if (d < -9223372036854775808.0) return *fits = false, INT64_MIN;
    if (d >= 9223372036854775808.0) return *fits = false, INT64_MAX;
    return *fits = true, static_cast<int64_t>(d);
}

// Reads the leading integer and ignores what follows: "12.7" gives 12, and text without digits
// gives 0 and still counts as fitting. Only a number out of range clears fits, with the nearest
// 64-bit limit returned.
int64_t text_to_int64(const Value* v, bool* fits) {
    std::string text = text_of(v);
    // strtoll leaves errno alone when it succeeds, so an ERANGE from an earlier call would
    // otherwise be taken for this one's.
    errno = 0;
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    *fits = errno != ERANGE;
    return n;
}

int three_way(long double a, long double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Compares instead of subtracting, since the difference of two 64-bit integers can overflow.
template <class T>
int three_way_int(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool integer_type(int32_t t) { return t == VT_INTEGER || t == VT_BIT || t == VT_BIGINT; }

// Valid only for the types that integer_type accepts; BIT shares the integer member with INTEGER.
int64_t integer_of(const Value* v) { return v->type == VT_BIGINT ? v->data.bigint : v->data.integer; }

// A number in a form that holds every 64-bit integer and every double
// exactly. Against a double, texts and numerics are first read as the
// nearest double (so NUMERIC 0.3 equals DOUBLE 0.3); otherwise a text keeps
// the extended precision.
long double extended_of(const Value* v, bool against_double) {
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT:
        return static_cast<long double>(integer_of(v));
    case VT_STRING:
        // Where long double is wider than double, "0.1" read here differs from the double 0.1.
        // That is why a text facing a DOUBLE takes the other path, where both round to the same
        // double.
        if (!against_double) return std::strtold(text_of(v).c_str(), nullptr);
        return get_double_from_value(v);
    default:
        return get_double_from_value(v);
    }
}

// An integer or a text as an exact numeric; false when it does not fit.
bool exact_of(const Value* v, SQL_NUMERIC_STRUCT* out) {
    switch (v->type) {
    case VT_NUMERIC:
        *out = v->data.numeric;
        return true;
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT:
        return bigint_to_numeric(integer_of(v), out, 20, 0) == 0;
    case VT_STRING:
        return string_to_numeric(text_of(v).c_str(), out, 20, 0) == 0;
    default:
        return false;
    }
}

enum compare_class { CLASS_NUMBER, CLASS_TEXT, CLASS_BINARY, CLASS_DATETIME, CLASS_INTERVAL, CLASS_OTHER };

// Groups the types that can be compared by one rule. VT_LONG_STRING has no class of its own
// because compare_values has already turned it into a VT_STRING; VT_LONG_BINARY and VT_NULL fall
// to CLASS_OTHER.
compare_class class_of(int32_t type) {
    switch (type) {
    case VT_INTEGER:
    case VT_BIT:
    case VT_DOUBLE:
    case VT_NUMERIC:
    case VT_BIGINT:
        return CLASS_NUMBER;
    case VT_STRING: return CLASS_TEXT;
    case VT_BINARY: return CLASS_BINARY;
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP:
        return CLASS_DATETIME;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return CLASS_INTERVAL;
    default:
        return CLASS_OTHER;
    }
}

// Texts compared as if the shorter were filled up with blanks.
int compare_padded(const char* a, int32_t la, const char* b, int32_t lb) {
    int32_t n = la > lb ? la : lb;
    for (int32_t i = 0; i < n; ++i) {
        // "ab" equals "ab  " but sorts after "ab\t", since a blank (0x20) is above a tab (0x09).
        // Bytes are compared unsigned, so UTF-8 bytes from 0x80 up sort after ASCII. With a length
        // of 0 the pointer is never read and may be null.
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : ' ';
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Binary data compared as if the shorter were filled up with zero bytes.
int compare_bytes(const unsigned char* a, int32_t la, const unsigned char* b, int32_t lb) {
    int32_t n = la > lb ? la : lb;
    for (int32_t i = 0; i < n; ++i) {
        // The bytes 01 and 01 00 are therefore equal, and a longer value is greater only if it has
        // a non-zero byte beyond the shorter one.
        unsigned char ca = i < la ? a[i] : 0;
        unsigned char cb = i < lb ? b[i] : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Fields that the source lacks stay zero: a DATE becomes midnight of that day, and a TIME gets
// year, month and day 0. The last branch takes every other type as a TIME, so only the three
// datetime types may come here.
SQL_TIMESTAMP_STRUCT as_timestamp(const Value* v) {
    SQL_TIMESTAMP_STRUCT t{};
    if (v->type == VT_TIMESTAMP) {
        t = v->data.timestamp;
    } else if (v->type == VT_DATE) {
        t.year = v->data.date.year, t.month = v->data.date.month, t.day = v->data.date.day;
    } else {
        t.hour = v->data.time.hour, t.minute = v->data.time.minute, t.second = v->data.time.second;
    }
    return t;
}

int compare_datetimes(const Value* a, const Value* b) {
    if (a->type == b->type) {
        if (a->type == VT_DATE) return date_compare(&a->data.date, &b->data.date);
        if (a->type == VT_TIME) return time_compare(&a->data.time, &b->data.time);
        return timestamp_compare(&a->data.timestamp, &b->data.timestamp);
    }
    // Mixed types meet as timestamps: DATE 2024-03-05 is set against a TIMESTAMP as 2024-03-05
    // 00:00:00.
    SQL_TIMESTAMP_STRUCT ta = as_timestamp(a), tb = as_timestamp(b);
    return timestamp_compare(&ta, &tb);
}

// A text against another value's literal text.
int compare_text_with(const Value* text, const Value* other) {
    char literal[1024];
    // The returned pointer is used, not the buffer, because value_as_text answers a null value
    // with a constant and leaves the buffer unset.
    const char* form = value_as_text(other, literal, sizeof literal);
    return compare_padded(text->data.text, text_length(text), form, static_cast<int32_t>(std::strlen(form)));
}

// A VT_LONG_STRING operand read whole into a stand-in VT_STRING value; the
// text lives in the holder and goes with it.
struct long_text {
    Value stand_in{};
    std::vector<char> text;
};

// Returns the operand to compare with, or none when it is NULL.
const Value* resolve_operand(const Value* v, long_text& holder) {
    if (!v || v->null_indicator != 0) return nullptr;
    if (v->type != VT_LONG_STRING) return v;
    long_buffer* buffer = v->long_buffer;
    if (!buffer || is_long_buffer_null(buffer)) return nullptr;
    int32_t length = long_buffer_length(buffer);
    if (length < 0) length = 0;
    // The extra byte, zero like the rest, keeps the text terminated however little is read.
    holder.text.assign(static_cast<size_t>(length) + 1, '\0');
    int32_t read = 0;
    // Rewinding before the read takes the text from its start wherever an earlier reader stopped;
    // rewinding after it leaves the buffer at its start for the next reader.
    rewind_long_buffer(buffer);
    int rc = extract_from_long_buffer(buffer, holder.text.data(), length + 1, &read, 0);
    rewind_long_buffer(buffer);
    holder.stand_in.kind = NODE_VALUE;
    holder.stand_in.type = VT_STRING;
    holder.stand_in.data.text = holder.text.data();
    // A failed read makes the operand an empty text, not a NULL, so it still sorts above NULL.
    holder.stand_in.length = rc < 0 ? 0 : static_cast<int32_t>(strnlen(holder.text.data(), length));
    return &holder.stand_in;
}

// Appends to a caller's buffer, cutting at its size and keeping it terminated.
struct text_writer {
    char* buffer;
    int32_t size;
    int32_t used;

    void put(const char* text, size_t n) {
        if (size <= 0) return;
        // One byte is held back for the terminator: size 8 with 5 used leaves room for 2. Text
        // beyond that is dropped without a sign to the caller, and the cut falls at a byte, not at
        // a character.
        size_t room = static_cast<size_t>(size - 1 - used);
        if (n > room) n = room;
        std::memcpy(buffer + used, text, n);
        used += static_cast<int32_t>(n);
        buffer[used] = '\0';
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(char c) { put(&c, 1); }
    __attribute__((format(printf, 2, 3))) void format(const char* pattern, ...) {
        char piece[400];
        va_list args;
        va_start(args, pattern);
        int n = std::vsnprintf(piece, sizeof piece, pattern, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, so a longer piece is limited
        // to the 399 bytes that were really written.
        if (n > 0) put(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
    }
};

// Two digits a byte, high half first: the byte 2F gives "2F".
void put_hex(text_writer& out, const Value* v) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* bytes = v->data.bytes;
    for (int32_t i = 0, n = binary_length(v); i < n; ++i) {
        out.put(digits[bytes[i] >> 4]);
        out.put(digits[bytes[i] & 0xF]);
    }
}

void put_double(text_writer& out, double d) {
    // The largest double has 309 digits before the point; with sign, point, six decimals and
    // terminator that makes 318 bytes, so 400 are enough.
    char text[400];
    std::snprintf(text, sizeof text, "%f", d);
    // Zeros are cut only behind a decimal point, or 100 would shrink to 1. 2.500000 becomes 2.5,
    // and 3.000000 becomes 3 once its point goes too. Infinity and NaN have no point and pass
    // unchanged.
    if (std::strchr(text, '.')) {
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == '0') --n;
        if (n > 0 && text[n - 1] == '.') --n;
        text[n] = '\0';
    }
    out.put(text);
}

// Pads the fraction to nine digits before cutting trailing zeros, because the leading zeros carry
// its size: 500000000 gives ".5" and 1000 gives ".000001". A fraction of 0 would leave a bare
// point, so callers test for it first.
void put_fraction(std::string& out, uint32_t fraction) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lu", static_cast<unsigned long>(fraction));
    size_t n = std::strlen(digits);
    while (n > 0 && digits[n - 1] == '0') --n;
    out += '.';
    out.append(digits, n);
}

// Builds the bare interval or, with literal set, its SQL literal. A negative interval of 1 day
// 02:03:04 with fraction 500000000 and both precisions 3 gives -1 02:03:04.5, or INTERVAL -'1
// 02:03:04.5' DAY(3) TO SECOND(3). The sign stands outside the quotes.
std::string interval_text(const Value* value, bool literal) {
    const SQL_INTERVAL_STRUCT& iv = value->data.interval;
    // Both names refer to the same union, so each case below may read only the one that matches
    // its interval type.
    const SQL_YEAR_MONTH_STRUCT& ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    int32_t leading = value->leading_precision, seconds = value->seconds_precision;
    std::string out = literal ? "INTERVAL " : "";
    if (iv.interval_sign == 1) out += '-';
    if (literal) out += '\'';

    char piece[128];
    // Every field is widened to unsigned long to match %lu, so the patterns passed in must use no
    // other conversion.
    auto num = [&](const char* pattern, auto... fields) {
        std::snprintf(piece, sizeof piece, pattern, static_cast<unsigned long>(fields)...);
        out += piece;
    };
    auto lead = [&]() {
        // A leading precision of 2, or 0, is left out of the literal.
        if (leading != 2 && leading != 0) {
            std::snprintf(piece, sizeof piece, "(%d)", leading);
            out += piece;
        }
    };
    auto fraction = [&]() {
        if (ds.fraction != 0) put_fraction(out, ds.fraction);
    };
    // Field names and precisions follow the closing quote of the literal.
    auto tail = [&](const char* first_field, bool with_lead, const char* rest) {
        if (!literal) return;
        out += "' ";
        out += first_field;
        if (with_lead) lead();
        out += rest;
    };
    // Writes the trailing field of a literal, with its precision only when the caller asks for it;
    // the plain form gets nothing.
    auto to_second = [&](bool precise) {
        if (!literal) return;
        if (precise) {
            std::snprintf(piece, sizeof piece, " TO SECOND(%d)", seconds);
            out += piece;
        } else {
            out += " TO SECOND";
        }
    };

    switch (iv.interval_type) {
    case SQL_IS_YEAR: num("%lu", ym.year); tail("YEAR", true, ""); break;
    case SQL_IS_MONTH: num("%lu", ym.month); tail("MONTH", true, ""); break;
    case SQL_IS_DAY: num("%lu", ds.day); tail("DAY", true, ""); break;
    case SQL_IS_HOUR: num("%lu", ds.hour); tail("HOUR", true, ""); break;
    case SQL_IS_MINUTE: num("%lu", ds.minute); tail("MINUTE", true, ""); break;
    case SQL_IS_SECOND:
        num("%lu", ds.second);
        fraction();
        tail("SECOND", false, "");
        // A lone SECOND field carries both precisions in one pair of parentheses, so either one
        // being unusual writes both: leading 3 with seconds 2 gives SECOND(3,2), and 2 with 6
        // gives plain SECOND.
        if (literal && !(leading == 2 && seconds == 6)) {
            std::snprintf(piece, sizeof piece, "(%d,%d)", leading, seconds);
            out += piece;
        }
        break;
    case SQL_IS_YEAR_TO_MONTH: num("%lu-%02lu", ym.year, ym.month); tail("YEAR", true, " TO MONTH"); break;
    case SQL_IS_DAY_TO_HOUR: num("%lu %02lu", ds.day, ds.hour); tail("DAY", true, " TO HOUR"); break;
    case SQL_IS_DAY_TO_MINUTE:
        num("%lu %02lu:%02lu", ds.day, ds.hour, ds.minute);
        tail("DAY", true, " TO MINUTE");
        break;
    case SQL_IS_DAY_TO_SECOND:
        num("%lu %02lu:%02lu:%02lu", ds.day, ds.hour, ds.minute, ds.second);
        fraction();
        tail("DAY", true, "");
        to_second(seconds != 6 && seconds != 0);
        break;
    case SQL_IS_HOUR_TO_MINUTE: num("%lu:%02lu", ds.hour, ds.minute); tail("HOUR", true, " TO MINUTE"); break;
    case SQL_IS_HOUR_TO_SECOND:
        num("%lu:%02lu:%02lu", ds.hour, ds.minute, ds.second);
        fraction();
        tail("HOUR", true, "");
        to_second(seconds != 6 && seconds != 0);
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        num("%lu:%02lu", ds.minute, ds.second);
        fraction();
        tail("MINUTE", true, "");
        to_second(seconds != 6 && leading != 0);
        break;
    default:
        break;
    }
    return out;
}

// The forms that value_as_text and value_as_text_ex share.
void put_common(text_writer& out, const Value* v) {
    switch (v->type) {
    case VT_INTEGER:
    case VT_BIT:
        out.format("%d", v->data.integer);
        break;
    case VT_DOUBLE:
        put_double(out, v->data.dbl);
        break;
    case VT_STRING: {
        out.put('\'');
        const char* text = v->data.text;
        for (int32_t i = 0, n = text_length(v); i < n; ++i) {
            // A quote inside the text is doubled so that it does not end the literal: O'Brien
            // becomes 'O''Brien'.
            if (text[i] == '\'') out.put('\'');
            out.put(text[i]);
        }
        out.put('\'');
        break;
    }
    case VT_NUMERIC: {
        char text[1024];
        numeric_to_string(&v->data.numeric, text, sizeof text, nullptr);
        out.put(text);
        break;
    }
    case VT_NULL:
        out.put(" NULL ");
        break;
    case VT_BIGINT:
        out.format("%" PRId64, v->data.bigint);
        break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        // An interval literal is wrapped in braces here; interval_as_text gives the same literal
        // without them.
        out.put('{');
        out.put(interval_text(v, true).c_str());
        out.put('}');
        break;
    default:
        break;
    }
}

const char* or_empty(const char* text) { return text ? text : ""; }

} // namespace

// ---------------------------------------------------------------------------
// Internal helpers shared with the arithmetic

void tv_copy_value_record(Value* target, const Value* source) {
    if (target == source) return;
    int32_t kind = target->kind, refcount = target->refcount;
    mem_handle* owner = target->owner;
    std::memcpy(target, source, sizeof(Value));
    target->kind = kind;
    target->refcount = refcount;
    target->owner = owner;
}

// Returns false when the number does not fit in 64 bits. For a double or a text, out then holds
// the nearest limit, or 0 for NaN. A type that is not a number gives 0 and true.
bool tv_value_to_int64(const Value* value, int64_t* out) {
    bool fits = true;
    switch (value->null_indicator == -1 ? 0 : value->type) {
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT:
        *out = integer_of(value);
        break;
    case VT_DOUBLE:
        *out = double_to_int64(value->data.dbl, &fits);
        break;
    case VT_STRING:
        *out = text_to_int64(value, &fits);
        break;
    case VT_NUMERIC:
        fits = numeric_to_bigint(&value->data.numeric, out) == 0;
        break;
    default:
        *out = 0;
        break;
    }
    return fits;
}

// Takes the most exact path the two types allow: 64-bit integers, then exact numerics, then long
// double. Texts count as numbers here.
int tv_compare_numbers(const Value* a, const Value* b) {
    bool a_int = integer_type(a->type), b_int = integer_type(b->type);
    // Integers are never sent through double, which would make 9007199254740993 equal to
    // 9007199254740992.
    if (a_int && b_int) return three_way_int(integer_of(a), integer_of(b));
    bool a_exact = a_int || a->type == VT_NUMERIC || a->type == VT_STRING;
    bool b_exact = b_int || b->type == VT_NUMERIC || b->type == VT_STRING;
    // Taken when one side is NUMERIC and neither is a DOUBLE. If either side cannot be turned into
    // a numeric, control falls through to the floating comparison below.
    if (a_exact && b_exact && (a->type == VT_NUMERIC || b->type == VT_NUMERIC)) {
        SQL_NUMERIC_STRUCT na, nb;
        if (exact_of(a, &na) && exact_of(b, &nb)) return numeric_compare(&na, &nb);
    }
    bool against_double = a->type == VT_DOUBLE || b->type == VT_DOUBLE;
    return three_way(extended_of(a, against_double), extended_of(b, against_double));
}

// Both values must be present: null indicators are not looked at here, so compare_values sorts out
// NULLs before it calls this.
int tv_compare_present(const Value* a, const Value* b) {
    compare_class ca = class_of(a->type), cb = class_of(b->type);
    // A type without a class makes the result 0, the same answer as for equal values.
    if (ca == CLASS_OTHER || cb == CLASS_OTHER) return 0;
    if (ca == cb) {
        switch (ca) {
        case CLASS_NUMBER: return tv_compare_numbers(a, b);
        case CLASS_TEXT: return compare_padded(a->data.text, text_length(a), b->data.text, text_length(b));
        case CLASS_BINARY:
            return compare_bytes(a->data.bytes, binary_length(a), b->data.bytes, binary_length(b));
        case CLASS_DATETIME: return compare_datetimes(a, b);
        default: return interval_compare(&a->data.interval, &b->data.interval);
        }
    }
    // A number against a text is compared by value, so the text "10" is greater than 9, though as
    // texts it would sort before it.
    if ((ca == CLASS_NUMBER && cb == CLASS_TEXT) || (ca == CLASS_TEXT && cb == CLASS_NUMBER))
        return tv_compare_numbers(a, b);
    if (ca == CLASS_TEXT) return compare_text_with(a, b);
    // compare_text_with takes the text first, so with the text on the right its answer is turned
    // round.
    if (cb == CLASS_TEXT) return -compare_text_with(b, a);
    // Types that have no common form: ordered by type, never equal.
    return a->type < b->type ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Construction and release

TV_API Value* NewValue(mem_handle* mem, int32_t n) {
    Value* v;
    if (n <= 0) {
        v = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, mem));
    } else if (n < TV_VALUE_TEXT_AREA) {
        v = static_cast<Value*>(newNode(sizeof(Value) + TV_VALUE_TEXT_AREA, NODE_VALUE_WITH_TEXT, mem));
    } else {
        v = static_cast<Value*>(tv_mem_alloc(mem, sizeof(Value) + static_cast<size_t>(n)));
        // Only the record is cleared; of a large text area just the first byte is set, further
        // down, so the rest holds arbitrary bytes until it is written.
        if (v) std::memset(v, 0, sizeof(Value));
    }
    if (!v) return nullptr;
    // Records with and without a text area differ in the kind they are allocated with, but from
    // here on all carry NODE_VALUE.
    v->kind = NODE_VALUE;
    v->owner = mem;
    if (n > 0) {
        // The text area lies directly behind the record in the same block, so it is freed with the
        // record and must never be freed by itself.
        v->data.text = reinterpret_cast<char*>(v + 1);
        v->data.text[0] = '\0';
        // Tells release_value that the area has no block of its own.
        v->inline_buffer = 1;
    }
    return v;
}

// Gives up one holder's claim. mem must be the handle the record was allocated in, while the areas
// hanging on the record are freed in its owner.
TV_API void release_value(mem_handle* mem, Value* value) {
    if (!value) return;
    // refcount counts the holders beyond the first: at 0 the caller is the last one and the record
    // goes; at 2 two further releases only count down.
    if (value->refcount > 0) {
        value->refcount--;
        return;
    }
    // A separate area is recognised only while the type is still VT_STRING or VT_BINARY, so the
    // type must not be changed before the area is dealt with.
    if (has_area(value) && !value->inline_buffer) tv_mem_free(value->owner, value->data.text);
    if (value->long_buffer) {
        tv_mem_free(value->owner, value->long_buffer);
        value->long_buffer = nullptr;
    }
    tv_mem_free(mem, value);
}

// Makes an independent copy in mem: text and long buffer are copied too, so either value can be
// released first. A null value yields a fresh record marked NULL; a null result means that memory
// ran out.
TV_API Value* duplicate_value(mem_handle* mem, const Value* value) {
    if (!value) {
        Value* null_value = NewValue(mem, 0);
        if (null_value) null_value->null_indicator = -1;
        return null_value;
    }
    bool area = has_area(value);
    int32_t length = value->length > 0 ? value->length : 0;
    // The extra byte is for the terminator, which also gives an empty text an area of its own.
    Value* copy = NewValue(mem, area ? length + 1 : 0);
    if (!copy) return nullptr;
    // The copy's area address has to be saved, because the memcpy of the whole record overwrites
    // it with the source's pointer.
    char* own_area = copy->data.text;
    std::memcpy(copy, value, sizeof(Value));
    copy->kind = NODE_VALUE;
    copy->owner = mem;
    copy->refcount = 0;
    // Cleared before anything can fail: while the copy held the source's long buffer, releasing
    // the copy would free a buffer that the source still uses.
    copy->long_buffer = nullptr;
    copy->inline_buffer = 0;
    if (area) {
        copy->data.text = own_area;
        copy->inline_buffer = 1;
        // The new copy is read from its beginning, however far the source had been fetched.
        copy->retrieval_offset = 0;
        std::memcpy(own_area, value->data.text, static_cast<size_t>(length));
        if (value->type == VT_STRING) own_area[length] = '\0';
    } else if (value->type == VT_STRING || value->type == VT_BINARY) {
        copy->data.text = nullptr;
    }
    if (value->long_buffer) {
        copy->long_buffer = clone_long_buffer(value->long_buffer, mem);
        if (!copy->long_buffer) {
            // The copy is complete enough by now to be released in the normal way, with its long
            // buffer still null.
            release_value(mem, copy);
            return nullptr;
        }
    }
    return copy;
}

// The shared record stands for every holder: its long buffer stays one
// reference of the record and goes when the last holder releases it.
TV_API Value* duplicate_value_ex(mem_handle* mem, Value* value) {
    // Sharing needs the same owner, so that the record lives as long as both holders expect, and a
    // value not yet partly fetched, since the fetch position is part of the record. A change made
    // through one holder is seen by the others. In any other case a real copy is returned.
    if (value && value->owner == mem && value->retrieval_offset == 0) {
        value->refcount++;
        return value;
    }
    return duplicate_value(mem, value);
}

TV_API void set_value_to_interval(Value* target, const Value* source) {
    // Intervals keep all their data inside the record, so the shallow copy is a full one for them.
    // A null on either side does nothing.
    if (target && source) tv_copy_value_record(target, source);
}

// ---------------------------------------------------------------------------
// Conversions

TV_API int32_t get_int_from_value(const Value* value) {
    if (!value || value->null_indicator == -1) return 0;
    bool fits;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
        return value->data.integer;
    case VT_BIGINT:
        // Keeps the low 32 bits, so 4294967297 gives 1, whereas doubles and texts below are held
        // at the nearest limit.
        return static_cast<int32_t>(static_cast<uint32_t>(value->data.bigint));
    case VT_DOUBLE:
        return double_to_int32(value->data.dbl, &fits);
    case VT_STRING: {
        int64_t n = text_to_int64(value, &fits);
        // The text "3000000000" gives 2147483647.
        return n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n));
    }
    case VT_NUMERIC: {
        int32_t n = 0;
        numeric_to_int(&value->data.numeric, &n);
        return n;
    }
    default:
        return 0;
    }
}

TV_API int64_t get_bigint_from_value(const Value* value) {
    if (!value || value->null_indicator == -1) return 0;
    int64_t n = 0;
    // Whether the number fitted is dropped here; a caller that needs to know uses
    // tv_value_to_int64.
    tv_value_to_int64(value, &n);
    return n;
}

TV_API double get_double_from_value(const Value* value) {
    if (!value || value->null_indicator == -1) return 0;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
        return value->data.integer;
    case VT_DOUBLE:
        return value->data.dbl;
    case VT_STRING:
        return std::strtod(text_of(value).c_str(), nullptr);
    case VT_NUMERIC: {
        double d = 0;
        numeric_to_double(&value->data.numeric, &d);
        return d;
    }
    case VT_BIGINT:
        return static_cast<double>(value->data.bigint);
    default:
        return 0;
    }
}

// -2 when d lies outside what the value's type holds (the nearest value is
// stored, or for NUMERIC the value is left as it was).
TV_API int set_value_to_double(Value* value, double d) {
    if (!value) return 0;
    bool fits = true;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
        value->data.integer = double_to_int32(d, &fits);
        break;
    case VT_DOUBLE:
        value->data.dbl = d;
        break;
    case VT_NUMERIC:
        // The value's present precision and scale decide how d is stored, so they must be set
        // before the call.
        return double_to_numeric(d, &value->data.numeric, value->data.numeric.precision,
                                 value->data.numeric.scale);
    case VT_BIGINT:
        value->data.bigint = double_to_int64(d, &fits);
        break;
    default:
        break;
    }
    return fits ? 0 : TV_NUMERIC_OVERFLOW;
}

TV_API const char* get_string_from_value(const Value* value) {
    // The pointer leads into the value itself and is good only while the value and its text live.
    // NULLs and other types, VT_LONG_STRING included, give an empty string, never a null pointer.
    if (value && value->type == VT_STRING && value->null_indicator == 0 && value->data.text) return value->data.text;
    return "";
}

// Three-valued logic as a number: 0 is false, 1 true and 2 unknown, which is what NULL becomes.
// Only the integer member is read, so the value should be of an integer type, as
// set_trivalue_in_value makes it.
TV_API int get_trivalue_from_value(const Value* value) {
    if (!value || value->null_indicator != 0) return 2;
    return value->data.integer != 0 ? 1 : 0;
}

TV_API void set_trivalue_in_value(Value* value, int t) {
    value->type = VT_INTEGER;
    value->null_indicator = 0;
    // Any t other than 1 stores 0, and for 2 the null indicator set below is what makes the value
    // unknown. An earlier text pointer in the value is overwritten, not freed.
    value->data.integer = t == 1 ? 1 : 0;
    if (t == 2) value->null_indicator = -1;
}

// Gives the interval's size in its smallest field's unit: 1 day 02:03:04 makes 60 * (1440 + 120 +
// 3) + 4 = 93784 seconds. The sign is not applied, so the caller must read interval_sign itself.
TV_API int64_t get_long_from_interval(const Value* value, uint32_t* fraction_out) {
    const SQL_INTERVAL_STRUCT& iv = value->data.interval;
    const SQL_YEAR_MONTH_STRUCT& ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    // Widened before multiplying, because the fields are 32 bits wide and 1440 times a large day
    // count would wrap.
    int64_t day = ds.day, hour = ds.hour, minute = ds.minute, second = ds.second;
    int64_t n = 0;
    bool seconds = false;
    switch (iv.interval_type) {
    case SQL_IS_YEAR: n = ym.year; break;
    case SQL_IS_MONTH: n = ym.month; break;
    case SQL_IS_DAY: n = day; break;
    case SQL_IS_HOUR: n = hour; break;
    case SQL_IS_MINUTE: n = minute; break;
    case SQL_IS_SECOND: n = second, seconds = true; break;
    case SQL_IS_YEAR_TO_MONTH: n = 12 * static_cast<int64_t>(ym.year) + ym.month; break;
    case SQL_IS_DAY_TO_HOUR: n = 24 * day + hour; break;
    case SQL_IS_DAY_TO_MINUTE: n = 1440 * day + 60 * hour + minute; break;
    case SQL_IS_DAY_TO_SECOND: n = 60 * (1440 * day + 60 * hour + minute) + second, seconds = true; break;
    case SQL_IS_HOUR_TO_MINUTE: n = 60 * hour + minute; break;
    case SQL_IS_HOUR_TO_SECOND: n = 3600 * hour + 60 * minute + second, seconds = true; break;
    case SQL_IS_MINUTE_TO_SECOND: n = 60 * minute + second, seconds = true; break;
    default: break;
    }
    // The fraction is passed on only for types that have a seconds field; for others it is
    // reported as 0.
    if (fraction_out) *fraction_out = seconds ? ds.fraction : 0;
    return n;
}

// Both the ODBC 2 and the ODBC 3 codes of dates and times are accepted. SQL_BIT and the small
// integers become VT_INTEGER, not VT_BIT. An unknown code returns -9999, which callers must test
// for before using the result as a type.
TV_API int32_t sql_to_value_type(int32_t sql_type) {
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return VT_STRING;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return VT_NUMERIC;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
        return VT_INTEGER;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return VT_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return VT_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return VT_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return VT_TIMESTAMP;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH:
        return VT_INTERVAL_YM;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        return VT_INTERVAL_DS;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return VT_LONG_STRING;
    case SQL_BIGINT:
        return VT_BIGINT;
    case SQL_LONGVARBINARY:
        return VT_LONG_BINARY;
    case SQL_BINARY:
    case SQL_VARBINARY:
        return VT_BINARY;
    default:
        return -9999;
    }
}

// Sizes of the ODBC structures, for codes that serve both as SQL and as C types: a numeric is 3
// single bytes and 16 of digits, 19 in all; a date or time is three 16-bit fields; a timestamp is
// six of them and a 32-bit fraction, 16 in all. Any other code gives 0.
int32_t tv_shared_type_size(int32_t type) {
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return 19;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return 16;
    default:
        return (type >= 101 && type <= 113) ? 28 : 0; // the thirteen interval codes
    }
}

// For character, binary and default types the caller's length is the answer; for fixed-size types
// it is ignored. A C type known neither here nor to tv_shared_type_size gives 0.
TV_API int32_t get_buffer_length(int32_t length, int32_t c_type) {
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_DEFAULT:
    case 12:
    case -9:
    case -3:
        return length;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return 2;
    case 6:
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case -5:
        return 8;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    default:
        return tv_shared_type_size(c_type);
    }
}

// ---------------------------------------------------------------------------
// Comparison

TV_API int compare_values(const Value* left, const Value* right) {
    // Long texts are read for this comparison only and dropped after it.
    long_text left_text, right_text;
    // The holders are locals of this function because l and r may point into them until the
    // comparison is done.
    const Value* l = resolve_operand(left, left_text);
    const Value* r = resolve_operand(right, right_text);
    // This is an order for sorting, not SQL's three-valued equality: two NULLs are equal, and a
    // NULL comes before every present value.
    if (!l && !r) return 0;
    if (!l) return -1;
    if (!r) return 1;
    return tv_compare_present(l, r);
}

// ---------------------------------------------------------------------------
// Text forms

TV_API const char* value_as_text(const Value* value, char* buffer, int32_t buffer_length) {
    if (!value || value->null_indicator != 0) return "NULL";
    if (!buffer || buffer_length <= 0) return "";
    text_writer out{buffer, buffer_length, 0};
    switch (value->type) {
    case VT_BINARY:
        out.put("B'");
        put_hex(out, value);
        out.put('\'');
        break;
    case VT_DATE:
        out.format("{d'%04d-%02d-%02d'}", value->data.date.year, value->data.date.month, value->data.date.day);
        break;
    case VT_TIME:
        out.format("{t'%02d:%02d:%02d'}", value->data.time.hour, value->data.time.minute, value->data.time.second);
        break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        out.format("{ts'%04d-%02d-%02d %02d:%02d:%02d'}", t.year, t.month, t.day, t.hour, t.minute, t.second);
        break;
    }
    case VT_LONG_STRING:
    case VT_LONG_BINARY:
        break; // the buffer is left as it was
    default:
        put_common(out, value);
        break;
    }
    return buffer;
}

// Like value_as_text, but the caller supplies the text around dates, times and binary data, a null
// prefix or suffix counting as empty. A NULL is written into the buffer here, so with a usable
// buffer the result is always that buffer.
TV_API const char* value_as_text_ex(const Value* value, char* buffer, int32_t buffer_length,
                                    const char* date_prefix, const char* date_suffix, const char* time_prefix,
                                    const char* time_suffix, const char* timestamp_prefix,
                                    const char* timestamp_suffix, const char* binary_prefix,
                                    const char* binary_suffix, int zero_timestamp_is_null) {
    if (!buffer || buffer_length <= 0) return "";
    text_writer out{buffer, buffer_length, 0};
    if (!value || value->null_indicator != 0) {
        out.put("NULL");
        return buffer;
    }
    switch (value->type) {
    case VT_DATE:
        out.put(or_empty(date_prefix));
        out.format("%04d-%02d-%02d", value->data.date.year, value->data.date.month, value->data.date.day);
        out.put(or_empty(date_suffix));
        break;
    case VT_TIME:
        out.put(or_empty(time_prefix));
        out.format("%02d:%02d:%02d", value->data.time.hour, value->data.time.minute, value->data.time.second);
        out.put(or_empty(time_suffix));
        break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        bool no_date = t.year == 0 && t.month == 0 && t.day == 0;
        bool no_time = t.hour == 0 && t.minute == 0 && t.second == 0 && t.fraction == 0;
        // Only a timestamp with every field zero, its fraction included, turns into NULL, and it
        // gets no prefix or suffix.
        if (zero_timestamp_is_null && no_date && no_time) {
            out.put("NULL");
            break;
        }
        out.put(or_empty(timestamp_prefix));
        // Midnight is dropped from the text: 2024-03-05 00:00:00 is written as 2024-03-05.
        if (zero_timestamp_is_null && no_time)
            out.format("%04d-%02d-%02d", t.year, t.month, t.day);
        else if (zero_timestamp_is_null && no_date)
            out.format("%02d-%02d-%02d", t.hour, t.minute, t.second);
        else
            out.format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
        out.put(or_empty(timestamp_suffix));
        break;
    }
    case VT_BINARY:
        // Empty binary data, a null pointer included, becomes an empty quoted text without the
        // caller's prefix and suffix.
        if (binary_length(value) == 0) {
            out.put("''");
            break;
        }
        out.put(or_empty(binary_prefix));
        put_hex(out, value);
        out.put(or_empty(binary_suffix));
        break;
    default:
        // Nothing has been written through out on this path, so value_as_text can start again at
        // the front of the buffer.
        return value_as_text(value, buffer, buffer_length);
    }
    return buffer;
}

TV_API const char* interval_as_text(const Value* value, char* buffer, int32_t buffer_length, int literal) {
    if (!buffer || buffer_length <= 0) return "";
    text_writer out{buffer, buffer_length, 0};
    // Terminated up front so that a null value leaves an empty string. The null indicator is not
    // looked at, so callers handle NULL intervals themselves.
    buffer[0] = '\0';
    if (value) out.put(interval_text(value, literal != 0).c_str());
    return buffer;
}
