// Parameters to values. One converter per kind of engine value, each
// reading the application's buffer by its C type. Numbers in text are read
// whole: a text that is not a number is refused rather than read as 0, and a
// number is range-checked against its target rather than cut.
#include "paramextract.h"

#include "dataioparse.h"
#include "unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using i128 = __int128;

// ---------------------------------------------------------------------------
// Diagnostics. Each sets the statement's return code before posting and
// hands back the converter's "no value".

std::nullptr_t post(Statement* s, const DiagState& state) {
    // A null pointer is returned so that a converter can write `return post(...)` for its missing
    // value; functions returning bool or int append `, false` or `, -1` with the comma operator
    // instead.
    post_error(s->diag, state);
    return nullptr;
}

std::nullptr_t general_error(Statement* s, const char* text) {
    post_error(s->diag, diag_state::general, text);
    return nullptr;
}

// The converters' numbers in "Unsupported parameter type (n)".
enum : int {
    // These numbers are printed in the diagnostic text, so renumbering an entry changes the
    // message an application sees. CONV_SQL_TYPE stands for an SQL type that has no target at all,
    // the others for a C type that its converter refuses.
    CONV_INTEGER = 1,
    CONV_DOUBLE = 2,
    CONV_STRING = 3,
    CONV_NUMERIC = 4,
    CONV_BIT = 5,
    CONV_BIGINT = 6,
    CONV_DATE = 7,
    CONV_TIME = 8,
    CONV_TIMESTAMP = 9,
    CONV_INTERVAL_FIELDS = 10,
    CONV_INTERVAL_SOURCE = 11,
    CONV_SQL_TYPE = 12,
};

std::nullptr_t unsupported(Statement* s, int converter) {
    // The fixed words take 29 characters with both brackets, a 32-bit integer at most 11 and the
    // NUL one, 41 in all, so 48 bytes hold any converter number.
    char text[48];
    std::snprintf(text, sizeof text, "Unsupported parameter type (%d)", converter);
    return general_error(s, text);
}

std::nullptr_t out_of_range(Statement* s) { return post(s, diag_state::numeric_range); }
std::nullptr_t not_a_number(Statement* s) { return post(s, diag_state::invalid_character_value); }
std::nullptr_t bad_length(Statement* s) { return post(s, diag_state::buffer_length); }
std::nullptr_t too_long(Statement* s) { return post(s, diag_state::string_right_truncated); }
std::nullptr_t bad_datetime(Statement* s) { return post(s, diag_state::invalid_datetime_format); }
std::nullptr_t null_piece(Statement* s) { return post(s, diag_state::null_concatenation); }

// ---------------------------------------------------------------------------
// C types

bool is_wide(int32_t c) { return c == SQL_C_WCHAR || c == SQL_WVARCHAR || c == SQL_WLONGVARCHAR; }
// Binary is not text here, so callers that accept both test for SQL_C_BINARY separately.
bool is_text(int32_t c) { return c == SQL_C_CHAR || is_wide(c); }

bool is_datetime_c(int32_t c) {
    switch (c) {
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: return true;
    default: return false;
    }
}

// This relies on the interval C types having consecutive codes from YEAR to MINUTE TO SECOND.
bool is_interval_c(int32_t c) { return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }

// Bytes of the fixed-size C types, whatever an octet length says; 0 for
// text, binary and unknown types.
size_t fixed_size(int32_t c) {
    // Zero doubles as "not fixed", which lets callers write `if (size_t fixed = fixed_size(c))`
    // and fall through to the octet length for text and binary.
    switch (c) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_USHORT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return 2;
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return is_interval_c(c) ? sizeof(SQL_INTERVAL_STRUCT) : 0;
    }
}

// Application buffers need not be aligned for their type.
template <class T>
T load(const void* p) {
    // T has to be trivially copyable, and the caller must know that sizeof(T) bytes are readable
    // at p, because no length is checked here.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The C integer types as one wide integer, by their width and signedness;
// false for any other type.
bool c_integer(int32_t c, const void* p, i128* out) {
    // SQL_C_BIT is left out on purpose of the cases that answer true: the converters disagree on
    // whether a bit byte is taken as it is or folded to 0 or 1, so each handles it in a branch of
    // its own. The 128-bit result holds the full range of both uint64 and int64, so no value
    // changes before its range check.
    switch (c) {
    case SQL_C_UTINYINT: *out = load<uint8_t>(p); return true;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: *out = load<int8_t>(p); return true;
    case SQL_C_USHORT: *out = load<uint16_t>(p); return true;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: *out = load<int16_t>(p); return true;
    case SQL_C_ULONG: *out = load<uint32_t>(p); return true;
    case SQL_C_LONG:
    case SQL_C_SLONG: *out = load<int32_t>(p); return true;
    case SQL_C_UBIGINT: *out = load<uint64_t>(p); return true;
    case SQL_C_SBIGINT: *out = load<int64_t>(p); return true;
    default: return false;
    }
}

std::string decimal_text(i128 v) {
    bool negative = v < 0;
    // Negating in unsigned arithmetic is defined even for the lowest 128-bit value, whose
    // magnitude has no signed form.
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // The remainder gives the last digit first, so each digit is put in front: 120 yields 0, then
    // 2, then 1. Testing after the body makes zero come out as "0" rather than as empty text.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return negative ? "-" + digits : digits;
}

// ---------------------------------------------------------------------------
// Wide text. Pairs of surrogates make one character; a half without its
// partner has no UTF-8 form and is refused.

size_t utf16_length(const unsigned char* p) { return utf16_text_units(p); }

// ---------------------------------------------------------------------------
// What the application supplied for one parameter (or one piece of it).

struct param_input {
    // One instance is built per call of param_to_value and passed by const reference to every
    // converter. It only borrows its pointers: data, the two length pointers and so_far belong to
    // the caller.
    Statement* statement;
    const unsigned char* data;
    // May be null, in which case text input is taken to end at a NUL.
    SQLLEN* octet_length_ptr;
    SQLLEN* indicator_ptr;
    int32_t c_type;
    int32_t sql_type;
    int32_t limit; // 0: none
    // The memory that new values are made in; it also becomes the owner of a value that is reused.
    mem_handle* mem;
    // The value built from the earlier pieces, the first-piece marker, or null when there is
    // nothing before this input. The marker is only an address to compare with and is never read
    // as a value.
    Value* so_far;
    int32_t precision;
    int32_t scale;
    // Set only when param_value_reusable accepted the offered value, so new_value need only check
    // that the result fits.
    Value* reusable = nullptr;

    bool later_piece() const { return so_far && so_far != param_first_piece_marker(); }
    // Either pointer can announce a NULL. Converters ask this before they look at data, since a
    // NULL parameter may come with no buffer.
    bool is_null() const {
        return (indicator_ptr && *indicator_ptr == SQL_NULL_DATA) ||
               (octet_length_ptr && *octet_length_ptr == SQL_NULL_DATA);
    }
    // An octet length is given, and it is not SQL_NTS.
    bool counted() const { return octet_length_ptr && *octet_length_ptr != SQL_NTS; }
    // Needs a non-null octet_length_ptr, so callers test the pointer or counted() first. The
    // result can still be negative, which the readers of text and bytes refuse.
    SQLLEN length() const { return *octet_length_ptr; }
};

bool fixed_size_type(int32_t type) {
    // These types keep their whole content inside the Value itself, so one such value can take the
    // place of another without a separate area.
    switch (type) {
    case VT_INTEGER:
    case VT_BIGINT:
    case VT_BIT:
    case VT_DOUBLE:
    case VT_NUMERIC:
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: return true;
    default: return false;
    }
}

// A text or binary value whose area lies in its own block, just after it.
// NewValue gives every such area room for TV_VALUE_TEXT_AREA bytes at
// least.
bool inline_area(const Value* v) {
    // The address test tells an area directly behind the Value from one allocated elsewhere: only
    // the former is known to have the minimum room that reuse depends on.
    return (v->type == VT_STRING || v->type == VT_BINARY) && v->inline_buffer &&
           v->data.text == reinterpret_cast<const char*>(v + 1);
}

// Whether a result of `type` with an area of `area` bytes fits in place of
// `old`: a fixed-size value in a fixed-size one, a short text or binary in
// one whose area lies in its block.
bool fits_in_place(const Value* old, int32_t type, int32_t area) {
    // An area of 0 means a fixed-size result, and the old value must be fixed-size too. Text and
    // binary converters ask for at least one byte even for empty input, so they never take this
    // branch, whereas a NULL text does and is refused here because VT_STRING is not a fixed-size
    // type.
    if (area <= 0) return fixed_size_type(type) && fixed_size_type(old->type) && !old->inline_buffer;
    return (type == VT_STRING || type == VT_BINARY) && area < TV_VALUE_TEXT_AREA && inline_area(old);
}

// A result goes into the value offered for reuse when it fits, cleared as
// NewValue clears a new one; the rows of a parameter array each convert
// their parameters so.
Value* new_value(const param_input& in, int32_t type, int32_t length, int32_t area = 0) {
    Value* v = nullptr;
    if (in.reusable && fits_in_place(in.reusable, type, area)) {
        v = in.reusable;
        // This wipes the header only. The text area behind it keeps its old bytes, so kind, owner
        // and the pointer to the area must be set again, and the converter must write its own
        // content and terminator.
        std::memset(v, 0, sizeof(Value));
        v->kind = NODE_VALUE;
        v->owner = in.mem;
        if (area > 0) {
            v->data.text = reinterpret_cast<char*>(v + 1);
            v->data.text[0] = '\0';
            v->inline_buffer = 1;
        }
    } else {
        v = NewValue(in.mem, area);
    }
    // NewValue may return null, and callers check for that before they fill in the data.
    if (v) {
        v->type = type;
        v->length = length;
    }
    return v;
}

Value* null_value(const param_input& in, int32_t type, int32_t length) {
    Value* v = new_value(in, type, length);
    // An indicator of -1 marks the value as NULL; to_string, to_binary and to_long refuse to add a
    // piece to a value whose indicator is not 0.
    if (v) v->null_indicator = -1;
    return v;
}

// The extent of character input: its units (the bytes of narrow text, the
// 16-bit units of wide text) and the bytes of its UTF-8 form, measured
// where it lies. False after posting.
bool text_extent(const param_input& in, size_t* units, size_t* bytes) {
    // Wide lengths arrive in bytes and are halved, rounding down: an octet length of 7 gives 3
    // units and the odd byte is ignored. Any negative length other than SQL_NTS is refused, as
    // SQL_NULL_DATA has been dealt with by the callers.
    if (is_wide(in.c_type)) {
        if (!in.counted()) *units = utf16_length(in.data);
        else if (in.length() >= 0) *units = static_cast<size_t>(in.length()) / 2;
        else return bad_length(in.statement), false;
        // With no output buffer the conversion only counts the bytes it would write. A negative
        // count signals text that cannot be converted, here half of a surrogate pair.
        const int64_t measured = utf16_to_utf8(in.data, *units, nullptr, 0, nullptr, 0);
        if (measured < 0) return post(in.statement, diag_state::parameter_lone_surrogate), false;
        *bytes = static_cast<size_t>(measured);
        return true;
    }
    const char* p = reinterpret_cast<const char*>(in.data);
    if (!in.counted()) *units = std::strlen(p);
    else if (in.length() >= 0) *units = static_cast<size_t>(in.length());
    else return bad_length(in.statement), false;
    *bytes = *units;
    // The offset equals the length when the whole text is valid UTF-8. Narrow text is copied
    // unchanged later, so this is the one place where its encoding is checked.
    if (utf8_invalid_offset(p, *units) != *units)
        return post_error(in.statement->diag, diag_state::invalid_utf8, "the text of a parameter"), false;
    return true;
}

// The UTF-8 form of character input text_extent measured, written at out.
void copy_text(const param_input& in, size_t units, char* out, size_t bytes) {
    // Units and bytes must be the pair that text_extent returned for the same input, since the
    // buffer at out is sized from them. No terminator is added; callers that need one write it
    // themselves.
    if (is_wide(in.c_type)) utf16_to_utf8(in.data, units, out, bytes, nullptr, 0);
    else if (bytes > 0) std::memcpy(out, in.data, bytes);
}

// Character input as UTF-8; units_out receives the bytes of narrow text or
// the 16-bit units of wide text. False after posting.
bool read_text(const param_input& in, std::string& out, size_t* units_out = nullptr) {
    size_t units, bytes;
    if (!text_extent(in, &units, &bytes)) return false;
    // The string is sized exactly first, so the conversion writes straight into it and text with
    // embedded NULs keeps its full length.
    out.resize(bytes);
    copy_text(in, units, out.data(), bytes);
    if (units_out) *units_out = units;
    return true;
}

// Text that is read as a number, a date or an interval ends at a NUL.
bool read_literal_text(const param_input& in, std::string& out) {
    if (!read_text(in, out)) return false;
    // A counted buffer may be longer than its text: "42", a NUL and five bytes of padding sent
    // with length 8 become "42". Without the cut, read_number would meet the NUL and refuse the
    // text.
    out.resize(std::strlen(out.c_str()));
    return true;
}

// The bytes of binary-like input: text as written, fixed-size C types by
// their size, anything else by a non-negative octet length.
bool read_bytes(const param_input& in, std::string_view* out) {
    // The result is a view of the application's buffer, not a copy, so it must be used before the
    // call returns. Counted text falls through to the last length branch because fixed_size is 0
    // for it. Wide text counts two bytes per unit and stays in UTF-16.
    const char* p = reinterpret_cast<const char*>(in.data);
    size_t n;
    if (in.c_type == SQL_C_CHAR && !in.counted()) n = std::strlen(p);
    else if (is_wide(in.c_type) && !in.counted()) n = 2 * utf16_length(in.data);
    else if (size_t fixed = fixed_size(in.c_type)) n = fixed;
    else if (in.octet_length_ptr && in.length() >= 0) n = static_cast<size_t>(in.length());
    else return bad_length(in.statement), false;
    *out = std::string_view(p, n);
    return true;
}

// ---------------------------------------------------------------------------
// Numbers in text

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// A numeric literal with the exponent applied to its digits: 1.5e3 is the
// integer digits 1500 and no fraction.
struct number_text {
    // Filled by read_number. Both digit strings are empty for zero, whatever its sign, and
    // whole_in_range and to_numeric supply the 0 themselves.
    bool negative = false;
    std::string integer; // no leading zeros
    std::string fraction;
    bool huge = false; // more integer digits than any target holds
};

// Blanks, a sign, digits with at most one point, an exponent, blanks; false
// for anything else.
bool read_number(std::string_view text, number_text* n) {
    // The digits are gathered without their point, whose place is remembered; the exponent then
    // only moves that place. For "1.5e3" the digits are 15 with the point after 1, which moves to
    // 4, so two zeros are added and the integer is 1500.
    std::string_view t = trimmed(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) n->negative = t[i++] == '-';
    std::string digits;
    size_t point = std::string::npos;
    for (; i < t.size(); ++i) {
        if (is_digit(t[i])) digits += t[i];
        else if (t[i] == '.' && point == std::string::npos) point = digits.size();
        else break;
    }
    // A lone point or sign is refused here, while ".5" and "5." pass because one digit on either
    // side is enough.
    if (digits.empty()) return false;
    if (point == std::string::npos) point = digits.size();
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        bool negative = false;
        if (++i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        size_t start = i;
        // All exponent digits are consumed, but the value stops growing once it reaches 100000, so
        // it never passes 999999 and a very long exponent cannot overflow. Such a value is already
        // far beyond the reach tested below.
        for (; i < t.size() && is_digit(t[i]); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
        if (i == start) return false;
        if (negative) exponent = -exponent;
    }
    // Anything left after the number makes the text invalid, for example "12abc" or a second point
    // in "1.2.3".
    if (i != t.size()) return false;
    // Zero returns before the exponent is applied, so "0e999999" is zero and not marked huge.
    if (digits.find_first_not_of('0') == std::string::npos) return true;

    // Beyond this many places a number is out of every target's range, or
    // below every scale.
    constexpr long reach = 400;
    // This is the point's place counted from the first digit after the exponent is applied. For
    // "12.5e-3" the digits are 125 and the place is 2 - 3 = -1, so one zero goes in front and the
    // fraction becomes 0125, which is 0.0125.
    long shifted = static_cast<long>(point) + exponent;
    long size = static_cast<long>(digits.size());
    if (shifted > reach) {
        n->huge = true;
    } else if (shifted >= size) {
        n->integer = digits + std::string(static_cast<size_t>(shifted - size), '0');
    } else if (shifted <= 0) {
        // Below the reach the fraction stays empty, so a number such as 1e-500 is read as zero
        // rather than refused.
        if (shifted >= -reach) n->fraction = std::string(static_cast<size_t>(-shifted), '0') + digits;
    } else {
        n->integer = digits.substr(0, static_cast<size_t>(shifted));
        n->fraction = digits.substr(static_cast<size_t>(shifted));
    }
    // When the integer part is all zeros the search returns npos and the erase empties the string,
    // so 0.5 ends with an empty integer and the fraction 5.
    n->integer.erase(0, n->integer.find_first_not_of('0'));
    return true;
}

// The whole part (the fraction dropped), when it lies in [low, high].
bool whole_in_range(const number_text& n, i128 low, i128 high, i128* out) {
    // Twenty digits are enough for any 64-bit number and stay far below the 128-bit limit, so the
    // loop cannot overflow. Leading zeros do not count, since read_number has removed them.
    if (n.huge || n.integer.size() > 20) return false;
    i128 v = 0;
    for (char c : n.integer) v = v * 10 + (c - '0');
    // The sign is applied before the range test, so the lowest negative value passes although its
    // magnitude is one more than the highest positive one. A dropped fraction moves the number
    // towards zero: -0.9 becomes 0.
    if (n.negative) v = -v;
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// Read without regard to the process's locale.
bool text_to_double(std::string_view text, double* out) {
    std::string_view t = trimmed(text);
    // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    // Success requires the whole text to be used. from_chars would also take words such as "inf",
    // so to_double runs read_number over the text first and only calls this for plain numbers.
    return ec == std::errc() && end == t.data() + t.size();
}

// ---------------------------------------------------------------------------
// The integer, bigint and bit targets

struct whole_rules {
    // What differs between the three whole-number targets; read_whole does the rest for all of
    // them. The limits are inclusive.
    int converter;
    i128 low, high;
    size_t binary_width; // bytes of SQL_C_BINARY input
    bool bit_byte_as_is; // SQL_C_BIT as its signed byte rather than 0 or 1
};

// Only used for SQL_C_BINARY input, where the SQL type has to say how many bytes make up the
// integer. The target may be given as an SQL type or as a C type code, hence both kinds in the
// cases.
size_t integer_width(int32_t sql_type) {
    switch (sql_type) {
    case SQL_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return 1;
    case SQL_SMALLINT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    default: return 4;
    }
}

// Every accepted source ends in one 128-bit number that is compared with the target's limits at
// the end. Text is the exception and returns early, because whole_in_range has applied the same
// limits while telling malformed text from a number that is too large.
bool read_whole(const param_input& in, const whole_rules& r, i128* out) {
    Statement* s = in.statement;
    int32_t c = in.c_type;
    i128 v;
    if (is_text(c)) {
        std::string text;
        number_text n;
        if (!read_literal_text(in, text)) return false;
        if (!read_number(text, &n)) return not_a_number(s), false;
        if (!whole_in_range(n, r.low, r.high, out)) return out_of_range(s), false;
        return true;
    }
    if (c_integer(c, in.data, &v)) {
        // covered below by the range check
    } else if (c == SQL_C_FLOAT || c == SQL_C_DOUBLE) {
        double d = c == SQL_C_FLOAT ? static_cast<double>(load<float>(in.data)) : load<double>(in.data);
        // The fraction is dropped towards zero, as for text: 2.9 gives 2 and -2.9 gives -2.
        double t = std::trunc(d);
        // Casting a double to an integer type that cannot hold it is undefined, so the size is
        // checked before the cast. The test is negated because every comparison with NaN is false.
        if (!(std::fabs(t) < 1e30)) return out_of_range(s), false; // NaN too
        v = static_cast<i128>(t);
    } else if (c == SQL_C_BIT) {
        int8_t byte = load<int8_t>(in.data);
        v = r.bit_byte_as_is ? byte : (byte != 0);
    } else if (c == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT numeric = load<SQL_NUMERIC_STRUCT>(in.data);
        int64_t w;
        if (numeric_to_bigint(&numeric, &w) != 0) return out_of_range(s), false;
        v = w;
    } else if (c == SQL_C_BINARY) {
        // A length, when given, must match the width exactly; even SQL_NTS fails this test.
        // Without a length pointer the buffer is taken to hold that many bytes.
        if (in.octet_length_ptr && in.length() != static_cast<SQLLEN>(r.binary_width)) return out_of_range(s), false;
        switch (r.binary_width) {
        case 1: v = load<int8_t>(in.data); break;
        case 2: v = load<int16_t>(in.data); break;
        case 4: v = load<int32_t>(in.data); break;
        default: v = load<int64_t>(in.data); break;
        }
    } else {
        return unsupported(s, r.converter), false;
    }
    if (v < r.low || v > r.high) return out_of_range(s), false;
    *out = v;
    return true;
}

// An INTEGER describes the values a sample of the documents held; a field
// of that column may hold a 64-bit integer, so a whole number beyond 32
// bits stays the 64-bit value it is rather than failing.
Value* to_integer(const param_input& in) {
    if (in.is_null()) return null_value(in, VT_INTEGER, 4);
    if (!in.data) return nullptr;
    // SQL_INTEGER alone gets the 64-bit limits. For 3000000000 an SQL_INTEGER target yields a
    // VT_BIGINT value below, while an SQL_SMALLINT target keeps the 32-bit limits and reports it
    // as out of range.
    const bool widens = in.sql_type == SQL_INTEGER;
    i128 v;
    if (!read_whole(in,
                    {CONV_INTEGER, widens ? INT64_MIN : INT32_MIN, widens ? INT64_MAX : INT32_MAX,
                     integer_width(in.sql_type), false},
                    &v))
        return nullptr;
    // The value's type therefore depends on the number as well as on the parameter, so code that
    // uses the result must look at its type before reading integer or bigint.
    if (v < INT32_MIN || v > INT32_MAX) {
        Value* value = new_value(in, VT_BIGINT, 4);
        if (value) value->data.bigint = static_cast<int64_t>(v);
        return value;
    }
    Value* value = new_value(in, VT_INTEGER, 4);
    if (value) value->data.integer = static_cast<int32_t>(v);
    return value;
}

Value* to_bigint(const param_input& in) {
    if (in.is_null()) return null_value(in, VT_BIGINT, 4);
    if (!in.data) return nullptr;
    i128 v;
    // An SQL_C_UBIGINT above INT64_MAX is held exactly by the 128-bit intermediate and is then
    // refused by these limits instead of turning negative.
    if (!read_whole(in, {CONV_BIGINT, INT64_MIN, INT64_MAX, 8, false}, &v)) return nullptr;
    Value* value = new_value(in, VT_BIGINT, 4);
    if (value) value->data.bigint = static_cast<int64_t>(v);
    return value;
}

Value* to_bit(const param_input& in) {
    if (in.is_null()) return null_value(in, VT_BIT, 4);
    if (!in.data) return nullptr;
    i128 v;
    // The bit byte is taken as it is, so a byte of 2 reaches the next test and is refused rather
    // than folded to 1. The 32-bit limits only serve to read the number; the test for 0 or 1
    // decides.
    if (!read_whole(in, {CONV_BIT, INT32_MIN, INT32_MAX, 1, true}, &v)) return nullptr;
    if (v != 0 && v != 1) return out_of_range(in.statement);
    Value* value = new_value(in, VT_BIT, 4);
    if (value) value->data.integer = static_cast<int32_t>(v);
    return value;
}

// ---------------------------------------------------------------------------
// The double target

Value* to_double(const param_input& in) {
    if (in.is_null()) return null_value(in, VT_DOUBLE, 8);
    if (!in.data) return nullptr;
    Statement* s = in.statement;
    int32_t c = in.c_type;
    double d;
    i128 v;
    if (is_text(c)) {
        std::string text;
        number_text n;
        if (!read_literal_text(in, text)) return nullptr;
        // The parsed parts are not used here. This pass checks the syntax, so that a failure of
        // text_to_double afterwards can only mean that the number does not fit a double.
        if (!read_number(text, &n)) return not_a_number(s);
        if (!text_to_double(text, &d)) return out_of_range(s);
    } else if (c_integer(c, in.data, &v)) {
        // Integers beyond 53 bits are rounded to a double that can represent them, without a
        // diagnostic.
        d = static_cast<double>(v);
    } else if (c == SQL_C_FLOAT) {
        d = load<float>(in.data);
    } else if (c == SQL_C_DOUBLE) {
        d = load<double>(in.data);
    } else if (c == SQL_C_BIT) {
        d = load<uint8_t>(in.data) != 0 ? 1.0 : 0.0;
    } else if (c == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT numeric = load<SQL_NUMERIC_STRUCT>(in.data);
        numeric_to_double(&numeric, &d);
    } else if (c == SQL_C_BINARY) {
        // Binary input is told apart by its length: 4 bytes are a float, 8 a double. Without a
        // length the SQL type decides.
        SQLLEN n = in.octet_length_ptr ? in.length() : (in.sql_type == SQL_DOUBLE ? 8 : 4);
        if (n == 4) d = load<float>(in.data);
        else if (n == 8) d = load<double>(in.data);
        else return out_of_range(s);
    } else {
        return unsupported(s, CONV_DOUBLE);
    }
    Value* value = new_value(in, VT_DOUBLE, 8);
    if (value) value->data.dbl = d;
    return value;
}

// ---------------------------------------------------------------------------
// The numeric target

// Room for the decimal text of any numeric: 39 digits, a sign, a point and
// up to 128 zeros that a scale of -128 or 127 adds.
constexpr size_t numeric_text_limit = 256;

// Digits before the point of a numeric, leading zeros not counted.
int32_t integer_digits(const SQL_NUMERIC_STRUCT& numeric) {
    char text[numeric_text_limit];
    int32_t length;
    // The count is taken from the decimal text: "-123.45" loses its sign and its fraction and
    // leaves 3 digits, while "0.50" leaves only a zero and counts as 0.
    numeric_to_string(&numeric, text, sizeof text, &length);
    std::string_view t(text);
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    t = t.substr(0, t.find('.'));
    size_t first = t.find_first_not_of('0');
    return first == std::string_view::npos ? 0 : static_cast<int32_t>(t.size() - first);
}

Value* to_numeric(const param_input& in) {
    if (in.is_null()) return null_value(in, VT_NUMERIC, 4);
    if (!in.data) return nullptr;
    Statement* s = in.statement;
    int32_t c = in.c_type, p = in.precision, sc = in.scale;
    SQL_NUMERIC_STRUCT numeric{};
    i128 v;
    int rc = 0;
    if (is_text(c)) {
        std::string text;
        number_text n;
        if (!read_literal_text(in, text)) return nullptr;
        if (!read_number(text, &n)) return not_a_number(s);
        if (n.huge) return out_of_range(s);
        // The number is rewritten without an exponent before it goes to create_numeric: "-1.5e3"
        // becomes "-1500." and ".25" becomes "0.25". Huge numbers were refused above, so at most a
        // few hundred places are ever written out here.
        std::string plain = (n.negative ? "-" : "") + (n.integer.empty() ? "0" : n.integer) + "." + n.fraction;
        rc = create_numeric(plain.c_str(), &numeric, p, sc);
    } else if (c_integer(c, in.data, &v)) {
        // Through the decimal text, which scales exactly at any scale.
        rc = create_numeric(decimal_text(v).c_str(), &numeric, p, sc);
    } else if (c == SQL_C_BIT) {
        rc = create_numeric(decimal_text(load<int8_t>(in.data)).c_str(), &numeric, p, sc);
    } else if (c == SQL_C_FLOAT || c == SQL_C_DOUBLE) {
        double d = c == SQL_C_FLOAT ? static_cast<double>(load<float>(in.data)) : load<double>(in.data);
        rc = double_to_numeric(d, &numeric, p, sc);
    } else if (c == SQL_C_NUMERIC || c == SQL_C_BINARY) {
        // Binary input must be exactly one SQL_NUMERIC_STRUCT when a length is given; it is then
        // read the same way as SQL_C_NUMERIC.
        if (c == SQL_C_BINARY && in.octet_length_ptr && in.length() != static_cast<SQLLEN>(sizeof numeric))
            return out_of_range(s);
        numeric = load<SQL_NUMERIC_STRUCT>(in.data);
    } else {
        return unsupported(s, CONV_NUMERIC);
    }
    if (rc != 0) return out_of_range(s);
    // Precision less scale is the room before the point. With precision 5 and scale 2 there are 3
    // places, so 999.99 fits and 1234.5 is refused. A precision of 0 or less means no limit.
    if (p > 0 && integer_digits(numeric) > p - sc) return out_of_range(s);
    Value* value = new_value(in, VT_NUMERIC, 4);
    if (value) {
        value->data.numeric = numeric;
        value->precision = p;
        value->scale = sc;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Character targets

// The text form of a number or bit; false (after posting) for other C types.
bool number_as_text(const param_input& in, std::string& out) {
    // Shared by to_string and to_long, so a number reads the same in short and long columns. Date,
    // time, interval and binary types end in the unsupported branch.
    int32_t c = in.c_type;
    i128 v;
    if (c_integer(c, in.data, &v)) {
        out = decimal_text(v);
    } else if (c == SQL_C_BIT) {
        out = load<uint8_t>(in.data) != 0 ? "1" : "0";
    } else if (c == SQL_C_FLOAT || c == SQL_C_DOUBLE) {
        // The shortest text that reads back as the same number.
        char buffer[64];
        // The overload for float matters: widening 0.1f to double first would print the digits of
        // its inexact double value instead of 0.1. No NUL is written, so the text ends at r.ptr.
        auto r = c == SQL_C_FLOAT ? std::to_chars(buffer, buffer + sizeof buffer, load<float>(in.data))
                                  : std::to_chars(buffer, buffer + sizeof buffer, load<double>(in.data));
        out.assign(buffer, r.ptr);
    } else if (c == SQL_C_NUMERIC) {
        // At the structure's scale, as SQL writes an exact number as text:
        // 0.50 stays 0.50.
        SQL_NUMERIC_STRUCT numeric = load<SQL_NUMERIC_STRUCT>(in.data);
        char buffer[numeric_text_limit];
        int32_t length;
        numeric_to_scaled_string(&numeric, buffer, sizeof buffer, &length);
        out = buffer;
    } else {
        return unsupported(in.statement, CONV_STRING), false;
    }
    return true;
}

// A text or binary piece is refused when longer than the limit allows.
bool within_limit(const param_input& in, size_t n) { return in.limit <= 0 || n <= static_cast<size_t>(in.limit); }

Value* to_string(const param_input& in) {
    Statement* s = in.statement;
    // NULL cannot be joined with text in either order, so a NULL after a piece and a piece after a
    // NULL both fail. The test comes before the plain NULL case, which would otherwise drop the
    // earlier pieces.
    if (in.later_piece() && (in.is_null() || in.so_far->null_indicator != 0)) return null_piece(s);
    if (in.is_null()) return null_value(in, VT_STRING, 0);
    if (!in.data) return nullptr;

    int32_t c = in.c_type;
    std::string piece;
    if (is_text(c)) {
        size_t units, bytes;
        if (!text_extent(in, &units, &bytes)) return nullptr;
        // Counted text is measured as counted (characters for wide text),
        // text up to a NUL by its bytes; SQL_NTS is not measured.
        bool nts = in.octet_length_ptr && in.length() == SQL_NTS;
        // The two measures differ for wide text outside ASCII. Three accented letters sent as 6
        // counted bytes are 3 units and meet a limit of 3; the same text without a length pointer
        // is measured as 6 UTF-8 bytes and is refused.
        if (!nts && !within_limit(in, in.octet_length_ptr ? units : bytes)) return too_long(s);
        if (!in.later_piece()) {
            // Whole text goes straight into its value: the rows of a
            // parameter array each come this way.
            Value* value = new_value(in, VT_STRING, static_cast<int32_t>(bytes), static_cast<int32_t>(bytes) + 1);
            if (!value) return nullptr;
            copy_text(in, units, value->data.text, bytes);
            value->data.text[bytes] = '\0';
            return value;
        }
        piece.resize(bytes);
        copy_text(in, units, piece.data(), bytes);
    } else if (c == SQL_C_BINARY) {
        // Bytes have no terminator, so binary input needs a real length; a missing pointer,
        // SQL_NTS or any other negative value is refused.
        if (!in.octet_length_ptr || in.length() < 0) return bad_length(s);
        static const char hex[] = "0123456789ABCDEF";
        // Each byte becomes two hexadecimal digits, high half first: 0x4A is written as "4A", so
        // the text is twice as long as the input.
        for (SQLLEN i = 0; i < in.length(); ++i) {
            piece += hex[in.data[i] >> 4];
            piece += hex[in.data[i] & 15];
        }
    } else if (is_datetime_c(c)) {
        return unsupported(s, CONV_STRING);
    } else if (!number_as_text(in, piece)) {
        return nullptr;
    }

    std::string text;
    // Earlier text is taken by its stored length, not up to a NUL, so embedded NULs survive when
    // pieces are joined.
    if (in.later_piece()) text.assign(in.so_far->data.text ? in.so_far->data.text : "", in.so_far->length);
    text += piece;
    Value* value = new_value(in, VT_STRING, static_cast<int32_t>(text.size()), static_cast<int32_t>(text.size()) + 1);
    if (!value) return nullptr;
    std::memcpy(value->data.text, text.data(), text.size());
    value->data.text[text.size()] = '\0';
    // The joined text lives in a new value, so the old one is released through its own owner, and
    // only after its content has been copied. The caller must go on with the returned pointer.
    // When no value could be made, so_far is left as it was.
    if (in.later_piece()) release_value(in.so_far->owner, in.so_far);
    return value;
}

Value* to_binary(const param_input& in) {
    Statement* s = in.statement;
    if (in.later_piece() && (in.is_null() || in.so_far->null_indicator != 0)) return null_piece(s);
    if (in.is_null()) return null_value(in, VT_BINARY, 0);
    if (!in.data) return nullptr;
    std::string_view piece;
    if (!read_bytes(in, &piece)) return nullptr;
    if (!within_limit(in, piece.size())) return too_long(s);

    // For binary values data_length, not a terminator, says how much of the area is in use.
    size_t before = in.later_piece() ? static_cast<size_t>(in.so_far->data_length) : 0;
    size_t total = before + piece.size();
    // The sum is formed in size_t and checked before the cast, since values hold their lengths as
    // int32.
    if (total > INT32_MAX - 1) return too_long(s);
    auto n = static_cast<int32_t>(total);
    // Empty binary still asks for one byte, so the value gets an area and is recognised as a
    // binary one by fits_in_place.
    Value* value = new_value(in, VT_BINARY, n, n > 0 ? n : 1);
    if (!value) return nullptr;
    value->data_length = n;
    if (before) std::memcpy(value->data.bytes, in.so_far->data.bytes, before);
    if (!piece.empty()) std::memcpy(value->data.bytes + before, piece.data(), piece.size());
    if (in.later_piece()) release_value(in.so_far->owner, in.so_far);
    return value;
}

// ---------------------------------------------------------------------------
// Date, time and timestamp targets

Value* to_datetime(const param_input& in, int32_t type) {
    Statement* s = in.statement;
    int converter = type == VT_DATE ? CONV_DATE : type == VT_TIME ? CONV_TIME : CONV_TIMESTAMP;
    // These are also the sizes of the date, time and timestamp structures, and the binary branch
    // compares the octet length with them.
    int32_t length = type == VT_TIMESTAMP ? 16 : 6;
    if (in.is_null()) return null_value(in, type, length);
    if (!in.data) return nullptr;

    int32_t c = in.c_type;
    // All sources are read into one zeroed timestamp. Fields that a source does not have stay 0,
    // so a date converted to a timestamp means midnight.
    SQL_TIMESTAMP_STRUCT t{};
    if (is_text(c)) {
        std::string text;
        if (!read_literal_text(in, text)) return nullptr;
        // Empty text counts as NULL for these targets. Text made of blanks is not empty and goes
        // on to the parser.
        if (text.empty()) return null_value(in, type, length);
        if (type == VT_DATE) {
            SQL_DATE_STRUCT d;
            // The text functions have posted their own diagnostic by now, so nothing is added
            // here.
            if (text_to_date(s, text.c_str(), &d) != 0) return nullptr;
            t.year = d.year, t.month = d.month, t.day = d.day;
        } else if (type == VT_TIME) {
            SQL_TIME_STRUCT tm;
            if (text_to_time(s, text.c_str(), &tm) != 0) return nullptr;
            t.hour = tm.hour, t.minute = tm.minute, t.second = tm.second;
        } else if (text_to_timestamp(s, text.c_str(), &t) != 0) {
            return nullptr;
        }
    } else if (c == SQL_C_DATE || c == SQL_C_TYPE_DATE) {
        // A date has no time of day to give, and a time has no date for a DATE target; only the
        // combinations with a timestamp are converted.
        if (type == VT_TIME) return unsupported(s, converter);
        auto d = load<SQL_DATE_STRUCT>(in.data);
        t.year = d.year, t.month = d.month, t.day = d.day;
    } else if (c == SQL_C_TIME || c == SQL_C_TYPE_TIME) {
        if (type == VT_DATE) return unsupported(s, converter);
        auto tm = load<SQL_TIME_STRUCT>(in.data);
        t.hour = tm.hour, t.minute = tm.minute, t.second = tm.second;
        // A time on its own is completed with the current date, as read_datetime does for text.
        if (type == VT_TIMESTAMP) t.year = current_year(), t.month = current_month(), t.day = current_day();
    } else if (c == SQL_C_TIMESTAMP || c == SQL_C_TYPE_TIMESTAMP) {
        t = load<SQL_TIMESTAMP_STRUCT>(in.data);
    } else if (c == SQL_C_BINARY) {
        if (in.octet_length_ptr && in.length() != length) return out_of_range(s);
        if (type == VT_TIMESTAMP) {
            t = load<SQL_TIMESTAMP_STRUCT>(in.data);
        } else if (type == VT_DATE) {
            auto d = load<SQL_DATE_STRUCT>(in.data);
            t.year = d.year, t.month = d.month, t.day = d.day;
        } else {
            auto tm = load<SQL_TIME_STRUCT>(in.data);
            t.hour = tm.hour, t.minute = tm.minute, t.second = tm.second;
        }
    } else {
        return unsupported(s, converter);
    }

    Value* value = new_value(in, type, length);
    if (!value) return nullptr;
    // Fields the target lacks are dropped here: the timestamp 2024-03-05 10:20:30 becomes
    // 2024-03-05 for a DATE and 10:20:30 for a TIME.
    if (type == VT_DATE) value->data.date = {t.year, t.month, t.day};
    else if (type == VT_TIME) value->data.time = {t.hour, t.minute, t.second};
    else value->data.timestamp = t;
    return value;
}

// ---------------------------------------------------------------------------
// The interval target

int32_t interval_vt(int32_t code) { return (code == 1 || code == 2 || code == 7) ? VT_INTERVAL_YM : VT_INTERVAL_DS; }

Value* to_interval(const param_input& in) {
    Statement* s = in.statement;
    // Interval type codes lie 100 above the interval codes used in SQL_INTERVAL_STRUCT, so DAY,
    // type 103, is code 3.
    int32_t code = in.sql_type - 100;
    int32_t type = interval_vt(code);
    if (in.is_null()) return null_value(in, type, 28);
    if (!in.data) return nullptr;

    int32_t c = in.c_type;
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    i128 v;
    if (c == SQL_C_CHAR) {
        std::string text;
        if (!read_literal_text(in, text)) return nullptr;
        // The value is made before the text is parsed because text_to_interval writes its result
        // into it, so a refused text has to release it again.
        Value* value = new_value(in, type, 28);
        if (!value) return nullptr;
        if (text_to_interval(s, text.c_str(), value, code) != 0) {
            release_value(in.mem, value);
            return nullptr;
        }
        value->length = 28;
        return value;
    } else if (c_integer(c, in.data, &v)) {
        // Codes above 6 span two or more fields, such as DAY TO SECOND, and a single number cannot
        // say how it divides among them.
        if (code > 6) return unsupported(s, CONV_INTERVAL_FIELDS);
        // The fields are unsigned 32-bit magnitudes with a separate sign.
        i128 magnitude = v < 0 ? -v : v;
        // The magnitude is checked in 128 bits, where negating any 64-bit input cannot overflow.
        // For -5 the sign is set to true and the field receives 5.
        if (magnitude > UINT32_MAX) return out_of_range(s);
        iv.interval_sign = v < 0 ? SQL_TRUE : SQL_FALSE;
        auto m = static_cast<SQLUINTEGER>(magnitude);
        switch (code) {
        case 1: iv.intval.year_month.year = m; break;
        case 2: iv.intval.year_month.month = m; break;
        case 3: iv.intval.day_second.day = m; break;
        case 4: iv.intval.day_second.hour = m; break;
        case 5: iv.intval.day_second.minute = m; break;
        default: iv.intval.day_second.second = m; break;
        }
    } else if (is_interval_c(c)) {
        // Interval types must match exactly: an HOUR structure is not converted for a MINUTE
        // parameter.
        if (c != code + 100) return bad_datetime(s);
        iv = load<SQL_INTERVAL_STRUCT>(in.data);
        // The C type says which interval the buffer holds.
        iv.interval_type = static_cast<SQLINTERVAL>(code);
    } else if (c == SQL_C_BINARY) {
        if (in.octet_length_ptr && in.length() != static_cast<SQLLEN>(sizeof iv)) return out_of_range(s);
        iv = load<SQL_INTERVAL_STRUCT>(in.data);
        // Binary input has no C type that names the interval, so the type stored in the structure
        // itself must agree with the parameter's.
        if (static_cast<int32_t>(iv.interval_type) != code) return bad_datetime(s);
    } else if (c == SQL_C_BIT || c == SQL_C_NUMERIC || c == SQL_C_FLOAT || c == SQL_C_DOUBLE || is_datetime_c(c)) {
        return unsupported(s, CONV_INTERVAL_SOURCE);
    } else {
        return bad_datetime(s);
    }
    Value* value = new_value(in, type, 28);
    if (!value) return nullptr;
    // Intervals from numbers and structures carry no precision of their own, so a leading
    // precision of 2 and 6 digits of fractional seconds are set.
    value->leading_precision = 2;
    value->seconds_precision = 6;
    value->data.interval = iv;
    return value;
}

// ---------------------------------------------------------------------------
// Long targets: every piece goes straight to the long buffer's file.

constexpr const char missing_data[] =
    "internal error, src_data_ptr == NULL and ( ind_ptr == NULL or *ind_ptr != SQL_NULL_DATA )";

bool append_piece(long_buffer* buffer, std::string_view piece) {
    // An empty piece succeeds without touching the buffer, so empty input still produces a value
    // with an empty long buffer. The size must fit an int32, which to_long checks first.
    return piece.empty() || append_to_long_buffer(buffer, piece.data(), static_cast<int32_t>(piece.size())) >= 0;
}

Value* to_long(const param_input& in, bool text) {
    Statement* s = in.statement;
    int32_t type = text ? VT_LONG_STRING : VT_LONG_BINARY;
    // The earlier value must still have its long buffer, as the new piece is appended to that
    // buffer.
    if (in.later_piece() && (in.is_null() || in.so_far->null_indicator != 0 || !in.so_far->long_buffer))
        return null_piece(s);
    if (in.is_null()) return null_value(in, type, 0);
    if (!in.data) return text ? general_error(s, missing_data) : nullptr;

    // The piece may be a view of this string, so the string has to live until the append is done.
    // For other input the view points straight at the application's buffer.
    std::string converted;
    std::string_view piece;
    int32_t c = in.c_type;
    if (text && is_text(c)) {
        if (!read_text(in, converted)) return nullptr;
        piece = converted;
    } else if (text && c != SQL_C_BINARY && fixed_size(c)) {
        // Numbers are kept as their text, never as their bytes.
        if (is_datetime_c(c) || is_interval_c(c)) return unsupported(s, CONV_STRING);
        if (!number_as_text(in, converted)) return nullptr;
        piece = converted;
    } else if (!read_bytes(in, &piece)) {
        return nullptr;
    }
    if (piece.size() > INT32_MAX) return too_long(s);

    if (in.later_piece()) {
        if (!append_piece(in.so_far->long_buffer, piece))
            return general_error(s, "internal error, append_to_ong_buffer fails");
        // The same value is returned, grown in place. This differs from to_string and to_binary,
        // which return a new value and release the old one.
        return in.so_far;
    }
    Value* value = new_value(in, type, 0);
    if (!value) return general_error(s, "internal error, MakeNode fails");
    value->long_buffer =
        allocate_long_buffer(in.mem, 0, 0, s->environment->config, text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
    // Once the value exists, each failure must release it before returning, since the caller gets
    // no pointer to it.
    if (!value->long_buffer) {
        release_value(in.mem, value);
        return general_error(s, "internal error, allocate_long_buffer fails");
    }
    if (!append_piece(value->long_buffer, piece)) {
        release_value(in.mem, value);
        return general_error(s, "internal error, append_to_long_buffer fails");
    }
    return value;
}

// ---------------------------------------------------------------------------
// Dispatch

int32_t default_c_type(int32_t sql_type, const Connection* connection) {
    // Used only when the application passed SQL_C_DEFAULT. Exact numerics and SQL_BIGINT default
    // to text, as ODBC prescribes for them.
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_VARCHAR:
    case SQL_BIGINT:
    case SQL_LONGVARCHAR: return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return connection && connection->msysconf_probe ? SQL_C_CHAR : SQL_C_WCHAR;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    // Dates, times and intervals have the same code as a C type and as an SQL type, so the code is
    // passed on unchanged.
    default: return sql_type;
    }
}

enum target {
    T_NONE,
    T_STRING,
    T_LONG_STRING,
    T_BINARY,
    T_LONG_BINARY,
    T_NUMERIC,
    T_INTEGER,
    T_BIGINT,
    T_DOUBLE,
    T_BIT,
    T_DATE,
    T_TIME,
    T_TIMESTAMP,
    T_INTERVAL,
};

// Some C type codes are accepted as SQL types for the integer targets. T_INTEGER covers several
// widths; to_integer and integer_width look at the SQL type again where the width matters.
target target_of(int32_t sql_type) {
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return T_STRING;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return T_LONG_STRING;
    case SQL_BINARY:
    case SQL_VARBINARY: return T_BINARY;
    case SQL_LONGVARBINARY: return T_LONG_BINARY;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return T_NUMERIC;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT: return T_INTEGER;
    case SQL_BIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return T_BIGINT;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return T_DOUBLE;
    case SQL_BIT: return T_BIT;
    case SQL_DATE:
    case SQL_TYPE_DATE: return T_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return T_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return T_TIMESTAMP;
    // Interval types are matched as a range of consecutive codes, and to_interval later takes the
    // code apart again by subtraction.
    default: return (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) ? T_INTERVAL : T_NONE;
    }
}

// ---------------------------------------------------------------------------
// Text to dates, times and intervals

mem_handle* parse_memory_of(Statement* s) { return s->parse_memory ? s->parse_memory : s->memory; }

// One literal-parser context for one conversion, freed on every path.
class parse_session {
public:
    explicit parse_session(Statement* s) : context_(datetime_parse_context_new(parse_memory_of(s))) {}
    ~parse_session() { datetime_parse_context_free(context_); }
    // Copying is disabled because two sessions holding one context would both free it.
    parse_session(const parse_session&) = delete;
    parse_session& operator=(const parse_session&) = delete;
    // Null when the context could not be made; callers test this before parsing.
    DatetimeParseContext* get() const { return context_; }

private:
    DatetimeParseContext* context_;
};

// Bare text wrapped in the escape of its kind; text in escape form as it is.
std::string escaped(const char* text, const char* opener) {
    // Null text is treated as empty. For the opener "d", 2024-01-02 becomes {d '2024-01-02'}. Text
    // that starts with a brace keeps the kind it names, whatever opener was passed.
    std::string_view t = text ? text : "";
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (!t.empty() && t.front() == '{') return std::string(t);
    std::string out = "{";
    out += opener;
    out += " '";
    out += t;
    out += "'}";
    return out;
}

// Centuries are leap years only when divisible by 400, so 2000 is one and 1900 is not.
bool is_leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(const SQL_TIMESTAMP_STRUCT& t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it is used as an index into the table of days.
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    int limit = days[t.month - 1] + (t.month == 2 && is_leap_year(t.year) ? 1 : 0);
    return t.day <= limit;
}

// The fields are unsigned, so only upper bounds are needed. Leap seconds are not accepted.
bool valid_time(const SQL_TIMESTAMP_STRUCT& t) { return t.hour <= 23 && t.minute <= 59 && t.second <= 59; }

int read_datetime(Statement* s, const char* text, int32_t kind, SQL_TIMESTAMP_STRUCT* t) {
    parse_session session(s);
    if (!session.get()) {
        post(s, diag_state::memory);
        return SQL_ERROR;
    }
    const char* opener = kind == DATAIO_DATE ? "d" : kind == DATAIO_TIME ? "t" : "ts";
    int rc = parse_datetime_literal(session.get(), escaped(text, opener).c_str(), t, kind);
    // A timestamp may be written as a full timestamp, a date or a time, tried in that order. For a
    // date the time fields rely on the zeroed structure the callers pass; for a time the current
    // date is filled in. Only the outcome of the last attempt is reported.
    if (rc != DATAIO_OK && kind == DATAIO_TIMESTAMP) {
        rc = parse_datetime_literal(session.get(), escaped(text, "d").c_str(), t, DATAIO_DATE);
        if (rc != DATAIO_OK) {
            rc = parse_datetime_literal(session.get(), escaped(text, "t").c_str(), t, DATAIO_TIME);
            if (rc == DATAIO_OK) t->year = current_year(), t->month = current_month(), t->day = current_day();
        }
    }
    // The parser accepts the form and this checks the calendar, so 2023-02-30 is refused. Each
    // kind is checked only for the fields it has: a DATE not for its time, a TIME not for its
    // date.
    if (rc != DATAIO_OK || (kind != DATAIO_TIME && !valid_date(*t)) || (kind != DATAIO_DATE && !valid_time(*t))) {
        bad_datetime(s);
        return SQL_ERROR;
    }
    return 0;
}

// Indexed by the interval code less one, so the order must follow the interval codes 1 to 13.
const char* const qualifiers[] = {
    "YEAR",
    "MONTH",
    "DAY",
    "HOUR",
    "MINUTE",
    "SECOND",
    "YEAR TO MONTH",
    "DAY TO HOUR",
    "DAY TO MINUTE",
    "DAY TO SECOND",
    "HOUR TO MINUTE",
    "HOUR TO SECOND",
    "MINUTE TO SECOND",
};

} // namespace

int text_to_date(Statement* statement, const char* text, SQL_DATE_STRUCT* out) {
    SQL_TIMESTAMP_STRUCT t{};
    // The diagnostic is posted inside read_datetime, and the caller's structure is written only on
    // success.
    if (read_datetime(statement, text, DATAIO_DATE, &t) != 0) return SQL_ERROR;
    *out = {t.year, t.month, t.day};
    return 0;
}

int text_to_time(Statement* statement, const char* text, SQL_TIME_STRUCT* out) {
    SQL_TIMESTAMP_STRUCT t{};
    if (read_datetime(statement, text, DATAIO_TIME, &t) != 0) return SQL_ERROR;
    *out = {t.hour, t.minute, t.second};
    return 0;
}

int text_to_timestamp(Statement* statement, const char* text, SQL_TIMESTAMP_STRUCT* out) {
    SQL_TIMESTAMP_STRUCT t{};
    if (read_datetime(statement, text, DATAIO_TIMESTAMP, &t) != 0) return SQL_ERROR;
    *out = t;
    return 0;
}

int text_to_interval(Statement* statement, const char* text, Value* out, int32_t interval_code) {
    // The code is used below as an index into qualifiers, so it must be checked before anything
    // else.
    if (interval_code < 1 || interval_code > 13) {
        general_error(statement, "Invalid interval literal");
        return SQL_ERROR;
    }
    std::string_view t = text ? text : "";
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    std::string literal;
    if (!t.empty() && t.front() == '{') {
        literal = t;
    } else {
        literal = "{INTERVAL ";
        // A minus sign is moved in front of the quoted part: "-5" for code 3 becomes {INTERVAL
        // -'5' DAY }.
        if (!t.empty() && t.front() == '-') {
            literal += '-';
            t.remove_prefix(1);
        }
        literal += "'";
        literal += t;
        literal += "' ";
        literal += qualifiers[interval_code - 1];
        literal += " }";
    }

    parse_session session(statement);
    if (!session.get()) {
        post(statement, diag_state::memory);
        return SQL_ERROR;
    }
    // The result is parsed into a local value, so out is changed only after every check has
    // passed.
    Value parsed{};
    int rc = parse_datetime_literal(session.get(), literal.c_str(), &parsed, DATAIO_INTERVAL);
    // Two kinds of failure are told apart: text that is no interval literal at all, and any other
    // refusal, which is reported as a field overflow.
    if (rc == DATAIO_INVALID) {
        general_error(statement, "Invalid interval literal");
        return SQL_ERROR;
    }
    if (rc != DATAIO_OK) {
        post(statement, diag_state::interval_field_overflow);
        return SQL_ERROR;
    }
    // An escape names its own interval, which must be the one asked for:
    // a YEAR interval is no DAY interval.
    if ((parsed.type != VT_INTERVAL_YM && parsed.type != VT_INTERVAL_DS) ||
        static_cast<int32_t>(parsed.data.interval.interval_type) != interval_code) {
        bad_datetime(statement);
        return SQL_ERROR;
    }
    set_value_to_interval(out, &parsed);
    return 0;
}

namespace {

// A number whose C type is of its SQL type's width and kind, as its target
// makes it: none can be out of range, so none needs a diagnostic. None for
// any other pair, or NULL, which the general conversion makes.
Value* same_kind_number(const param_input& in) {
    // Input sent in pieces is left out, even its first piece, which arrives with the marker in
    // so_far.
    if (!in.data || in.so_far || in.is_null()) return nullptr;
    const bool integer = (in.c_type == SQL_C_SLONG || in.c_type == SQL_C_LONG) && in.sql_type == SQL_INTEGER;
    const bool bigint = in.c_type == SQL_C_SBIGINT && in.sql_type == SQL_BIGINT;
    const bool dbl = in.c_type == SQL_C_DOUBLE && target_of(in.sql_type) == T_DOUBLE;
    if (!integer && !bigint && !dbl) return nullptr;
    // A null result here is not reported: the caller takes it as "not this case" and goes on to
    // the general conversion. Types and lengths must stay equal to what to_integer, to_bigint and
    // to_double produce, or the same parameter would differ by path.
    Value* value = new_value(in, integer ? VT_INTEGER : bigint ? VT_BIGINT : VT_DOUBLE, dbl ? 8 : 4);
    if (!value) return nullptr;
    if (integer) value->data.integer = load<int32_t>(in.data);
    else if (bigint) value->data.bigint = load<int64_t>(in.data);
    else value->data.dbl = load<double>(in.data);
    return value;
}

} // namespace

Value* param_to_value(Statement* statement, void* data, SQLLEN* octet_length_ptr, int32_t c_type, int32_t,
                      SQLLEN* indicator_ptr, int32_t sql_type, int32_t, int32_t length_limit, mem_handle* mem,
                      Value* so_far, int32_t precision, int32_t scale, Value* reusable) {
    // The default must be resolved first, because every later step, including the shortcut for
    // plain numbers, looks at the actual C type.
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type, statement->connection);
    param_input in{statement,
                   static_cast<const unsigned char*>(data),
                   octet_length_ptr,
                   indicator_ptr,
                   c_type,
                   sql_type,
                   length_limit,
                   mem,
                   so_far,
                   precision,
                   scale,
                   param_value_reusable(reusable, mem) ? reusable : nullptr};
    // The rows of a parameter array mostly bring these.
    if (Value* number = same_kind_number(in)) return number;
    target t = target_of(sql_type);
    // An SQL type without a target is refused before data or the NULL indicator is looked at.
    if (t == T_NONE) return unsupported(statement, CONV_SQL_TYPE);
    // Only character and binary targets can be put together from pieces. For the others a second
    // piece is an error, while a first piece, which has the marker in so_far, converts like whole
    // input.
    bool pieces_allowed = t == T_STRING || t == T_LONG_STRING || t == T_BINARY || t == T_LONG_BINARY;
    if (!pieces_allowed && in.later_piece()) return post(statement, diag_state::non_character_pieces);

    switch (t) {
    case T_STRING: return to_string(in);
    case T_LONG_STRING: return to_long(in, true);
    case T_BINARY: return to_binary(in);
    case T_LONG_BINARY: return to_long(in, false);
    case T_NUMERIC: return to_numeric(in);
    case T_INTEGER: return to_integer(in);
    case T_BIGINT: return to_bigint(in);
    case T_DOUBLE: return to_double(in);
    case T_BIT: return to_bit(in);
    case T_DATE: return to_datetime(in, VT_DATE);
    case T_TIME: return to_datetime(in, VT_TIME);
    case T_TIMESTAMP: return to_datetime(in, VT_TIMESTAMP);
    case T_INTERVAL: return to_interval(in);
    case T_NONE: break;
    }
    return nullptr;
}

bool param_value_reusable(const Value* value, const mem_handle* mem) {
    // A value can be overwritten only if nobody else refers to it, it belongs to the same memory
    // as the new result, and it has no long buffer, which clearing the header would lose.
    if (!value || value == param_first_piece_marker() || value->owner != mem || value->refcount != 0 ||
        value->long_buffer)
        return false;
    // Values of other types, and text whose area lies outside its block, are turned down here, so
    // new_value makes a fresh one instead.
    return (fixed_size_type(value->type) && !value->inline_buffer) || inline_area(value);
}

// Collects the pieces as raw bytes and converts nothing, so a character or surrogate pair split
// between two pieces is whole again once they are joined. Returns 0, or -1 after posting.
int param_add_piece(Statement* statement, param_pieces* pieces, const void* data, SQLLEN length, int32_t c_type,
                    int32_t sql_type) {
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type, statement->connection);
    // A NULL must be the only piece: neither may it follow another piece nor may another follow
    // it.
    if (pieces->count > 0 && (pieces->null || length == SQL_NULL_DATA)) return null_piece(statement), -1;
    // A number or date has to come in one piece, as its bytes mean nothing until they are all
    // there.
    if (pieces->count > 0 && !is_text(c_type) && c_type != SQL_C_BINARY)
        return post(statement, diag_state::non_character_pieces), -1;
    if (length == SQL_NULL_DATA) {
        pieces->null = true;
        // A NULL is counted as a piece too, so the check above catches whatever is sent after it.
        ++pieces->count;
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    size_t n;
    // For fixed-size types the given length is ignored. For the rest a length of 0 or more is
    // taken as it is, and SQL_NTS is accepted for text only, where null data then means an empty
    // piece.
    if (size_t fixed = fixed_size(c_type)) n = fixed;
    else if (length >= 0) n = static_cast<size_t>(length);
    else if (length != SQL_NTS || c_type == SQL_C_BINARY) return bad_length(statement), -1;
    else if (!p) n = 0;
    else n = is_wide(c_type) ? 2 * utf16_length(p) : std::strlen(reinterpret_cast<const char*>(p));
    // Null data is allowed only when there are no bytes to read, so an empty piece may come
    // without a buffer.
    if (n > 0 && !p) return post(statement, diag_state::null_pointer), -1;
    // A document holds no value near this size: the check keeps the
    // joined length in the int32 that engine values measure with.
    if (n > static_cast<size_t>(INT32_MAX) - pieces->bytes.size()) return too_long(statement), -1;
    // An empty piece adds no bytes but is still counted, which separates an empty value from one
    // for which nothing was sent.
    if (n > 0) pieces->bytes.append(reinterpret_cast<const char*>(p), n);
    ++pieces->count;
    return 0;
}
