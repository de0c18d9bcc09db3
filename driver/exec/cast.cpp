// CAST: one routine per group of target types. A text becomes a number
// only when the whole text is one (22018 otherwise); a number becomes
// another number only when it fits (22003 otherwise); a text longer than
// its target keeps the target's length, and a number or date written into
// too short a text is 22001. Date, time, timestamp and
// interval texts go to the ODBC layer's literal readers, which post their
// own diagnostics.
#include "cast.h"
#include "dataio.h"
#include "fn_support.h"
#include "paramextract.h"

#include <sqlext.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Converts a value to the SQL type named by a CAST or by a service call. Both entry points reduce
// the parsed type to a target_type and pass it to cast_to, which settles NULL sources and then
// picks a routine by target type; that routine branches on the source's value type. Errors leave
// through raise_function_error and its relatives rather than through return codes, so the code
// must run under an evaluation guard. service_cast_value sets one up itself, while cast_value
// relies on its caller's.
struct target_type {
    int32_t sql_type;
    // Characters for the wide text types, bytes for the other types that read it. Zero or less
    // means that no length was declared.
    int32_t length;
    // Precision and scale are read by the numeric cast alone.
    int32_t precision;
    int32_t scale;
};

// Relies on the interval types being consecutive codes, 101 to 113.
bool is_interval_type(int32_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// The value type of a NULL cast to an SQL type; 0 for a type CAST does not make.
int32_t result_value_type(int32_t sql_type) {
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return VT_STRING;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return VT_LONG_STRING;
    case SQL_LONGVARBINARY: return VT_LONG_BINARY;
    case SQL_BIT: return VT_BIT;
    // The three small integer types share one value type; what sets them apart is the range check
    // in cast_to_integer.
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER: return VT_INTEGER;
    case SQL_BIGINT: return VT_BIGINT;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return VT_NUMERIC;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return VT_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY: return VT_BINARY;
    case SQL_DATE:
    case SQL_TYPE_DATE: return VT_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return VT_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return VT_TIMESTAMP;
    default:
        if (is_interval_type(sql_type)) {
            // An interval type is 100 plus its interval code: 107 gives 7, year to month, which
            // belongs to the year-month family. Codes outside that family are day-time intervals.
            const int32_t code = sql_type - 100;
            return code == SQL_CODE_YEAR || code == SQL_CODE_MONTH || code == SQL_CODE_YEAR_TO_MONTH
                       ? VT_INTERVAL_YM
                       : VT_INTERVAL_DS;
        }
        return 0;
    }
}

bool is_text(const Value* v) { return v->type == VT_STRING || v->type == VT_LONG_STRING; }
bool is_binary(const Value* v) { return v->type == VT_BINARY || v->type == VT_LONG_BINARY; }
bool is_interval_value(const Value* v) { return v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS; }

[[noreturn]] void invalid_character_value(eval_context* context) {
    raise_function_error(context, diag_state::invalid_cast);
}

[[noreturn]] void underflow(eval_context* context) { raise_function_error(context, diag_state::cast_underflow); }

// The bytes of a binary source, at least `need` of them.
std::string source_bytes(eval_context* context, Value* source, size_t need, int32_t most) {
    std::string bytes = fn_bytes_of(context, source, most);
    // A short source is refused because callers copy `need` bytes without checking again. A longer
    // one is accepted, and the fixed-size casts use its leading bytes.
    if (bytes.size() < need) underflow(context);
    return bytes;
}

// A text that must be a number as a whole: blanks around it, a sign,
// digits with at most one point, an optional exponent. Sets *integral when
// it has neither point nor exponent. 22018 for anything else.
std::string number_text(eval_context* context, Value* source, bool* integral) {
    std::string text = fn_text_of(context, source);
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    // Empty or all-blank text ends here, before npos could reach substr. Blanks are spaces and
    // tabs; a line break fails the later checks.
    if (first == std::string::npos) invalid_character_value(context);
    text = text.substr(first, last - first + 1);
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "+" do not.
    size_t digits = 0;
    bool point = false, exponent = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) invalid_character_value(context);
    // The exponent needs a digit of its own: "1E5" and "1e-5" pass, "1E" and "1E+" do not.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++exponent_digits;
        if (exponent_digits == 0) invalid_character_value(context);
    }
    // Refuses whatever is left over, as in "12abc" or "1.2.3". It also stops "0x10", which strtod
    // would otherwise read as a hexadecimal number.
    if (i != text.size()) invalid_character_value(context);
    *integral = !point && !exponent;
    // The trimmed text is in a form the C conversion functions read to its end, so callers pass no
    // end pointer.
    return text;
}

int64_t text_to_bigint(eval_context* context, Value* source) {
    bool integral = false;
    const std::string text = number_text(context, source, &integral);
    if (integral) {
        // strtoll reports overflow through errno but does not clear it on success, so a stale
        // ERANGE would look like a failure.
        errno = 0;
        // Whole digits are read as an integer to stay exact over the full 64-bit range.
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE) fn_out_of_range(context);
        return n;
    }
    // A fraction is dropped, as for a double.
    const long double d = std::strtold(text.c_str(), nullptr);
    // Tested before the conversion, because turning an out-of-range floating value into an integer
    // is undefined. "1e19" stops here; "-2.7" passes and becomes -2.
    if (!(d > -9223372036854775809.0L && d < 9223372036854775808.0L)) fn_out_of_range(context);
    return static_cast<int64_t>(d);
}

double text_to_double(eval_context* context, Value* source) {
    bool integral = false;
    const std::string text = number_text(context, source, &integral);
    const double d = std::strtod(text.c_str(), nullptr);
    // strtod answers infinity for a number too large, such as "1e999", and that becomes an
    // out-of-range error. A number too small for a double is not refused.
    if (!std::isfinite(d)) fn_out_of_range(context);
    return d;
}

// An interval's field by its code, for a number target: the first field of
// YEAR and DAY, the second of MONTH and HOUR, and so on; 0 for the
// compound kinds. The sign is not applied.
int64_t interval_field(const Value* v) {
    const SQL_INTERVAL_STRUCT& i = v->data.interval;
    // The interval's kind tells which member of the union holds data, so it is consulted before
    // any field is read.
    switch (i.interval_type) {
    case SQL_IS_YEAR: return i.intval.year_month.year;
    case SQL_IS_MONTH: return i.intval.year_month.month;
    case SQL_IS_DAY: return i.intval.day_second.day;
    case SQL_IS_HOUR: return i.intval.day_second.hour;
    case SQL_IS_MINUTE: return i.intval.day_second.minute;
    case SQL_IS_SECOND: return i.intval.day_second.second;
    default: return 0;
    }
}

// Any number, bit, text, binary or interval source as a 64-bit integer.
int64_t whole_number(eval_context* context, Value* source) {
    // The integer and interval casts copy a binary source's bytes themselves before calling this,
    // so what reaches the last line is neither text, binary nor interval.
    if (is_text(source)) return text_to_bigint(context, source);
    if (is_interval_value(source)) return interval_field(source);
    return fn_bigint_of(context, source);
}

// ---------------------------------------------------------------------------
// The routines per target

// Binary data as text: two hexadecimal digits a byte, as ODBC writes it.
std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, so that a byte above 127 does not give a negative table index. The byte 0xA7
    // becomes "A7".
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Value* cast_to_char(eval_context* context, Value* source, const target_type& target) {
    // Each byte becomes two digits, so half the text limit is requested from a binary source.
    const std::string text = is_binary(source)
                                 ? hex_of(fn_bytes_of(context, source, static_cast<int32_t>(FN_MAX_TEXT / 2)))
                                 : fn_text_of(context, source);
    Value* result = nullptr;
    // A wide target's length counts characters, a narrow one's bytes.
    const bool wide = target.sql_type == SQL_WCHAR || target.sql_type == SQL_WVARCHAR;
    const int64_t size = wide ? fn_char_count(text) : static_cast<int64_t>(text.size());
    // Without a declared length the limit equals the size and nothing is cut. With CHAR(3), the
    // text 'abcd' becomes 'abc', while two binary bytes make four hexadecimal digits and raise
    // cast_truncation.
    const int64_t limit = target.length > 0 ? target.length : size;
    if (size <= limit) {
        result = fn_text(context, text);
    } else if (!is_text(source)) {
        // A number or a date does not lose digits to a short text.
        raise_function_error(context, diag_state::cast_truncation);
    } else {
        // A text keeps the target's length, as an explicit cast asks. No
        // warning is posted: the value is computed when the application
        // reads it, where 01004 would mean that its buffer was too short.
        // Either is cut between characters, never inside one.
        const size_t keep =
            wide ? fn_char_offset(text, limit) : fn_whole_chars_within(text, static_cast<size_t>(limit));
        result = fn_text(context, text.data(), static_cast<int64_t>(keep));
    }
    // CHAR(n) is fixed length: a shorter text is padded with spaces.
    if (target.sql_type == SQL_CHAR && target.length > result->length) {
        // The bytes are copied out before the first result is released, since its buffer must not
        // be read afterwards. 'ab' as CHAR(5) ends up with three added spaces.
        std::string padded(result->data.text, static_cast<size_t>(result->length));
        padded.resize(static_cast<size_t>(target.length), ' ');
        release_value(result->owner, result);
        result = fn_text(context, padded);
    }
    return result;
}

Value* cast_to_long(eval_context* context, Value* source, const target_type& target) {
    if (target.sql_type == SQL_LONGVARBINARY) {
        // The declared length is not consulted for any long target, so nothing is cut or padded in
        // this routine.
        if (source->type == VT_LONG_BINARY || source->type == VT_BINARY) return duplicate_value(context->mem, source);
        // Other sources give the bytes of their text form: the integer 12 becomes the two
        // characters "12", where cast_to_binary would copy its four-byte datum.
        const std::string bytes = fn_text_of(context, source);
        Value* v = fn_text(context, bytes);
        // fn_text builds a text value, so the type and the data length are changed afterwards to
        // make it binary.
        v->type = VT_BINARY;
        v->data_length = v->length;
        return v;
    }
    if (source->type == VT_LONG_STRING || source->type == VT_STRING) return duplicate_value(context->mem, source);
    return fn_text(context, fn_text_of(context, source));
}

Value* cast_to_bit(eval_context* context, Value* source) {
    int32_t bit = 0;
    // For binary the first byte alone decides: 00 01 gives 0. Text goes through a double and loses
    // its fraction, so '0.9' gives 0 and '-1' gives 1.
    if (is_binary(source)) bit = source_bytes(context, source, 1, 128)[0] != 0;
    else if (is_text(source)) bit = std::trunc(text_to_double(context, source)) != 0;
    else if (is_interval_value(source)) bit = interval_field(source) != 0;
    // A fraction is dropped first: 0.5 is 0.
    else bit = std::trunc(get_double_from_value(source)) != 0;
    // A failed allocation is passed up as null; cast_value turns that into the memory error.
    Value* v = fn_value(context, VT_BIT);
    if (v) v->data.integer = bit;
    return v;
}

Value* cast_to_integer(eval_context* context, Value* source, const target_type& target) {
    int64_t n = 0;
    if (is_binary(source)) {
        int32_t i = 0;
        // The first four bytes are taken in the machine's own byte order. Copying them avoids
        // reading an integer from an unaligned address.
        std::memcpy(&i, source_bytes(context, source, 4, 128).data(), 4);
        n = i;
    } else {
        n = whole_number(context, source);
    }
    // TINYINT accepts the signed and the unsigned range together, -128 to 255: both -5 and 200
    // pass, 256 does not.
    const int64_t low = target.sql_type == SQL_TINYINT ? -128 : target.sql_type == SQL_SMALLINT ? -32768 : INT32_MIN;
    const int64_t high = target.sql_type == SQL_TINYINT ? 255 : target.sql_type == SQL_SMALLINT ? 32767 : INT32_MAX;
    if (n < low || n > high) fn_out_of_range(context);
    // The check above leaves a value that fits 32 bits, so the narrowing loses nothing.
    return fn_integer(context, static_cast<int32_t>(n));
}

Value* cast_to_bigint(eval_context* context, Value* source) {
    int64_t n = 0;
    // A binary source is eight raw bytes in machine order, not digits; other sources share the
    // conversion used for the smaller integers.
    if (is_binary(source)) std::memcpy(&n, source_bytes(context, source, 8, 128).data(), 8);
    else n = whole_number(context, source);
    Value* v = fn_value(context, VT_BIGINT);
    if (v) v->data.bigint = n;
    return v;
}

// FLOAT, REAL and DOUBLE all come here and give a double, so a REAL target is not narrowed to
// single precision.
Value* cast_to_double(eval_context* context, Value* source) {
    double d = 0;
    if (is_binary(source)) std::memcpy(&d, source_bytes(context, source, 8, 128).data(), 8);
    else if (is_text(source)) d = text_to_double(context, source);
    else if (is_interval_value(source)) d = static_cast<double>(interval_field(source));
    else d = get_double_from_value(source);
    return fn_double(context, d);
}

// Whether a numeric's digits fit its precision.
bool within_precision(const SQL_NUMERIC_STRUCT& n, int32_t precision) {
    // Ten to the 39th does not fit in 128 bits, so the limit cannot be computed from there on and
    // the test is skipped. A precision of zero or less sets no limit.
    if (precision <= 0 || precision >= 39) return true;
    unsigned __int128 magnitude = 0;
    // The value bytes are stored least significant first, so they are read from the end.
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) magnitude = (magnitude << 8) | n.val[i];
    unsigned __int128 limit = 1;
    for (int32_t i = 0; i < precision; ++i) limit *= 10;
    // The comparison uses the unscaled digits: 12.34 at scale 2 is 1234, which fits precision 4
    // but not 3. The sign is held separately and does not count.
    return magnitude < limit;
}

Value* cast_to_numeric(eval_context* context, Value* source, const target_type& target) {
    Value* v = fn_value(context, VT_NUMERIC);
    if (!v) return nullptr;
    const int32_t p = target.precision, s = target.scale;
    // The value records the declared precision and scale; the binary case below replaces them with
    // those in the source.
    v->precision = p;
    v->scale = s;
    SQL_NUMERIC_STRUCT& out = v->data.numeric;
    int rc = 0;
    switch (source->type) {
    case VT_INTEGER:
    case VT_BIT: rc = int_to_numeric(source->data.integer, &out, p, s); break;
    case VT_BIGINT: rc = bigint_to_numeric(source->data.bigint, &out, p, s); break;
    case VT_DOUBLE: rc = double_to_numeric(source->data.dbl, &out, p, s); break;
    case VT_STRING:
    case VT_LONG_STRING: {
        // Digits as written, an exponent included: 1E+30 is exactly 10^30,
        // which the nearest double is not.
        bool integral = false;
        const std::string text = number_text(context, source, &integral);
        rc = create_numeric(text.c_str(), &out, p, s);
        break;
    }
    case VT_NUMERIC: {
        char text[1024] = "";
        int32_t length = 0;
        // Going through decimal text lets create_numeric apply the new precision and scale, the
        // same way it does for a text source.
        numeric_to_string(&source->data.numeric, text, sizeof text, &length);
        rc = create_numeric(text, &out, p, s);
        break;
    }
    case VT_BINARY:
    case VT_LONG_BINARY:
        // The source bytes are taken as a complete SQL_NUMERIC_STRUCT, so its own precision and
        // scale describe the result, not those of the target.
        std::memcpy(&out, source_bytes(context, source, sizeof out, 128).data(), sizeof out);
        v->precision = out.precision;
        v->scale = out.scale;
        break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: rc = bigint_to_numeric(interval_field(source), &out, p, s); break;
    default: break;
    }
    // Two tests are made: the converter's overflow code and a count of the digits actually stored.
    // With NUMERIC(4,1), stored digits of 12345 reach the limit of 10000 and are out of range. A
    // binary source is measured against the precision it brought along.
    if (rc == TV_NUMERIC_OVERFLOW || !within_precision(out, source->type == VT_BINARY || source->type == VT_LONG_BINARY
                                                                  ? out.precision
                                                                  : p))
        fn_out_of_range(context);
    return v;
}

// The size of a source's datum as VARBINARY takes it.
int64_t natural_size(eval_context* context, Value* source, std::string* bytes) {
    // cast_to_binary copies this many bytes from the datum, so each size must match the structure
    // held in the value. A date, for example, is three 2-byte fields, 6 bytes.
    switch (source->type) {
    case VT_INTEGER: return 4;
    case VT_BIT: return 1;
    case VT_DOUBLE:
    case VT_BIGINT: return 8;
    case VT_DATE:
    case VT_TIME: return 6;
    case VT_TIMESTAMP: return 16;
    case VT_NUMERIC: return 19;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: return 28;
    // Text and binary have no fixed size; their content is fetched into *bytes, which the caller
    // also uses as the data to copy. The cases above leave it empty.
    default:
        *bytes = is_binary(source) ? fn_bytes_of(context, source, static_cast<int32_t>(FN_MAX_TEXT))
                                   : fn_text_of(context, source);
        return static_cast<int64_t>(bytes->size());
    }
}

Value* cast_to_binary(eval_context* context, Value* source, const target_type& target) {
    std::string bytes;
    const int64_t size = natural_size(context, source, &bytes);
    // BINARY with a declared length takes that length; otherwise the result is as long as the
    // datum.
    const int64_t length = target.sql_type == SQL_BINARY && target.length > 0 ? target.length : size;
    // A datum is not cut to fit: an integer needs four bytes, so BINARY(2) raises cast_overflow.
    if (length < size) raise_function_error(context, diag_state::cast_overflow);
    if (length > FN_MAX_TEXT) raise_function_error(context, diag_state::result_too_long);
    // One more byte than the length is allocated and zeroed; it is not counted in the value's
    // length.
    Value* v = NewValue(context->mem, static_cast<int32_t>(length) + 1);
    if (!v) raise_function_error(context, diag_state::memory_engine);
    v->type = VT_BINARY;
    v->length = static_cast<int32_t>(length);
    // Zeroing the whole buffer also supplies the padding: an integer cast to BINARY(6) is its four
    // bytes followed by two zeros.
    std::memset(v->data.bytes, 0, static_cast<size_t>(length) + 1);
    const void* datum = nullptr;
    int32_t bit = 0;
    switch (source->type) {
    case VT_INTEGER: datum = &source->data.integer; break;
    case VT_BIT:
        // A bit is reduced to 0 or 1 and stored as one byte. datum stays null, so the common copy
        // after the switch is skipped.
        bit = source->data.integer != 0;
        std::memcpy(v->data.bytes, &bit, 1);
        break;
    case VT_DOUBLE: datum = &source->data.dbl; break;
    case VT_BIGINT: datum = &source->data.bigint; break;
    case VT_DATE: datum = &source->data.date; break;
    case VT_TIME: datum = &source->data.time; break;
    case VT_TIMESTAMP: datum = &source->data.timestamp; break;
    case VT_NUMERIC: datum = &source->data.numeric; break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: datum = &source->data.interval; break;
    default: datum = bytes.data(); break;
    }
    if (datum) std::memcpy(v->data.bytes, datum, static_cast<size_t>(size));
    // length counts the padding and data_length does not: for an integer in BINARY(6) they are 6
    // and 4.
    v->data_length = static_cast<int32_t>(size);
    return v;
}

Value* cast_to_datetime(eval_context* context, Value* source, int32_t type) {
    Value* v = fn_value(context, type);
    if (!v) return nullptr;
    Statement* stmt = fn_statement(context);
    const size_t sizes[] = {6, 6, 16};
    // Date and time structures have the same size, 6 bytes, so one entry serves both.
    const size_t size = type == VT_TIMESTAMP ? sizes[2] : sizes[0];
    if (is_text(source)) {
        std::string text = fn_text_of(context, source);
        // The literal reader gets at most 255 bytes; anything beyond them is dropped before
        // parsing.
        if (text.size() > 255) text.resize(255);
        int rc = 0;
        if (type == VT_DATE) rc = text_to_date(stmt, text.c_str(), &v->data.date);
        else if (type == VT_TIME) rc = text_to_time(stmt, text.c_str(), &v->data.time);
        else rc = text_to_timestamp(stmt, text.c_str(), &v->data.timestamp);
        // The reader has already posted its diagnostic, so this leaves without raising a second
        // one.
        if (rc != 0) fn_leave(context);
        return v;
    }
    if (is_binary(source)) {
        std::memcpy(&v->data, source_bytes(context, source, size, 256).data(), size);
        return v;
    }
    // Numbers, bits and intervals have no conversion to a date or time. The check comes before
    // fn_timestamp_of, so that call gets nothing but the three datetime types.
    if (source->type != VT_DATE && source->type != VT_TIME && source->type != VT_TIMESTAMP)
        raise_function_error(context, diag_state::cast_restricted_type);
    const SQL_TIMESTAMP_STRUCT t = fn_timestamp_of(context, source);
    // Every datetime source is first widened to a timestamp, so each target just picks its fields.
    // A date drops the time of day, and a time drops the date and the fraction.
    if (type == VT_DATE) v->data.date = {t.year, t.month, t.day};
    else if (type == VT_TIME) v->data.time = {t.hour, t.minute, t.second};
    else v->data.timestamp = t;
    return v;
}

// The units of a day-time interval code: which of day, hour, minute and
// second it holds.
struct interval_span {
    int first; // 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second
    // Inclusive, and equal to first for a single-field kind. Both are -1 for an unknown code.
    int last;
};

// Units are numbered from coarse to fine, with 0 and 1 for the year-month family and 2 to 5 for
// day-time. cast_to_interval depends on this order for its family test and its loops.
interval_span span_of(int32_t code) {
    switch (code) {
    case SQL_IS_YEAR: return {0, 0};
    case SQL_IS_MONTH: return {1, 1};
    case SQL_IS_YEAR_TO_MONTH: return {0, 1};
    case SQL_IS_DAY: return {2, 2};
    case SQL_IS_HOUR: return {3, 3};
    case SQL_IS_MINUTE: return {4, 4};
    case SQL_IS_SECOND: return {5, 5};
    case SQL_IS_DAY_TO_HOUR: return {2, 3};
    case SQL_IS_DAY_TO_MINUTE: return {2, 4};
    case SQL_IS_DAY_TO_SECOND: return {2, 5};
    case SQL_IS_HOUR_TO_MINUTE: return {3, 4};
    case SQL_IS_HOUR_TO_SECOND: return {3, 5};
    case SQL_IS_MINUTE_TO_SECOND: return {4, 5};
    default: return {-1, -1};
    }
}

void set_field(SQL_INTERVAL_STRUCT& i, int field, uint64_t n) {
    // Narrows to 32 bits without a check, so callers keep n in range: the leading field is tested
    // first and the others are remainders below 60.
    const SQLUINTEGER value = static_cast<SQLUINTEGER>(n);
    switch (field) {
    case 0: i.intval.year_month.year = value; break;
    case 1: i.intval.year_month.month = value; break;
    case 2: i.intval.day_second.day = value; break;
    case 3: i.intval.day_second.hour = value; break;
    case 4: i.intval.day_second.minute = value; break;
    case 5: i.intval.day_second.second = value; break;
    default: break;
    }
}

// Uses the same unit numbers as set_field; the two switches have to stay in step.
uint64_t get_field(const SQL_INTERVAL_STRUCT& i, int field) {
    switch (field) {
    case 0: return i.intval.year_month.year;
    case 1: return i.intval.year_month.month;
    case 2: return i.intval.day_second.day;
    case 3: return i.intval.day_second.hour;
    case 4: return i.intval.day_second.minute;
    case 5: return i.intval.day_second.second;
    default: return 0;
    }
}

// The sizes of each unit in the next finer one: months in a year, hours
// in a day, minutes in an hour, seconds in a minute.
uint64_t per_coarser(int field) {
    // The argument is the finer unit: 3 gives 24, the hours in a day. Year and day start their
    // families and have no coarser unit here, so they give 1.
    switch (field) {
    case 1: return 12;
    case 3: return 24;
    case 4: return 60;
    case 5: return 60;
    default: return 1;
    }
}

Value* cast_to_interval(eval_context* context, Value* source, const target_type& target) {
    // Interval types are 100 plus the code used inside the structure, so INTERVAL DAY, 103,
    // becomes 3.
    const int32_t code = target.sql_type - 100;
    Value* v = fn_value(context, result_value_type(target.sql_type));
    if (!v) return nullptr;
    SQL_INTERVAL_STRUCT& out = v->data.interval;
    // Set before the source is examined, so the interval-to-interval and number paths return a
    // value whose kind is already the target's.
    out.interval_type = static_cast<SQLINTERVAL>(code);
    const interval_span to = span_of(code);
    if (is_text(source)) {
        std::string text = fn_text_of(context, source);
        if (text.size() > 255) text.resize(255);
        if (text_to_interval(fn_statement(context), text.c_str(), v, code) != 0) fn_leave(context);
        // text_to_interval is given the whole value, so the value type is set again after it
        // returns.
        v->type = result_value_type(target.sql_type);
        return v;
    }
    if (is_binary(source)) {
        std::memcpy(&out, source_bytes(context, source, sizeof out, 256).data(), sizeof out);
        return v;
    }
    if (is_interval_value(source)) {
        const SQL_INTERVAL_STRUCT& in = source->data.interval;
        const interval_span from = span_of(static_cast<int32_t>(in.interval_type));
        // Months have no fixed number of days, so the year-month and day-time families are told
        // apart here and not converted into each other.
        const bool year_month_target = to.first <= 1;
        const bool year_month_source = from.first >= 0 && from.first <= 1;
        // A target takes a source of its own family that has no unit finer
        // than the target's finest: a YEAR target takes no months.
        if (from.first < 0 || year_month_target != year_month_source || from.last > to.last) return v;
        // The fields hold magnitudes, so the sign is carried across on its own and the arithmetic
        // below is unsigned.
        out.interval_sign = in.interval_sign;
        // The total in the target's finest unit, split again from there up.
        uint64_t total = 0;
        // Each step multiplies by the size of the next unit and adds its field. A DAY TO MINUTE
        // source of 1 day 2:30 gives 1, then 26 hours, then 1590 minutes.
        for (int f = from.first; f <= from.last; ++f)
            total = (f == from.first ? 0 : total * per_coarser(f)) + get_field(in, f);
        // Brings the total down to the target's finest unit: for HOUR TO SECOND, 1590 minutes
        // become 95400 seconds. The largest 32-bit day count in seconds is about 3.7e14, far below
        // the 64-bit limit.
        for (int f = from.last + 1; f <= to.last; ++f) total *= per_coarser(f);
        // The fraction of a second is not part of the total, so it is copied when both kinds end
        // in seconds.
        if (to.last == 5 && from.last == 5) out.intval.day_second.fraction = in.intval.day_second.fraction;
        // Splits from the finest unit upwards, each field taking a remainder: 95400 seconds leave
        // 0 seconds, then 30 minutes, and 26 remains for the hours.
        for (int f = to.last; f > to.first; --f) {
            set_field(out, f, total % per_coarser(f));
            total /= per_coarser(f);
        }
        // The leading unit takes everything that is left, so it may pass its usual range, as 26
        // hours does, but it must fit the 32-bit field.
        if (total > 0xFFFFFFFFu) raise_function_error(context, diag_state::interval_overflow);
        set_field(out, to.first, total);
        return v;
    }
    // A number fills the one field of a single-field kind.
    if (to.first != to.last) return v;
    const int64_t n = whole_number(context, source);
    // Adding 1 before negating avoids overflow for the smallest 64-bit integer, which has no
    // positive counterpart. For -5 this is 4 + 1.
    const uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    if (magnitude > 0xFFFFFFFFu) raise_function_error(context, diag_state::interval_overflow);
    // The sign goes into its own flag, as the field stores a magnitude.
    out.interval_sign = n < 0 ? SQL_TRUE : SQL_FALSE;
    set_field(out, to.first, magnitude);
    return v;
}

Value* cast_to(eval_context* context, Value* source, const target_type& target) {
    // A null pointer and an SQL NULL are treated alike and give a NULL of the target's value type.
    // This comes before the dispatch, so the routines below can read the source without testing
    // it.
    if (!source || fn_is_null(source)) {
        Value* v = fn_null(context, result_value_type(target.sql_type));
        if (v && is_interval_type(target.sql_type))
            v->data.interval.interval_type = static_cast<SQLINTERVAL>(target.sql_type - 100);
        return v;
    }
    // The SQL types listed here must match result_value_type, which names the type of a NULL
    // result. A type added to one has to be added to the other.
    switch (target.sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return cast_to_char(context, source, target);
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: return cast_to_long(context, source, target);
    case SQL_BIT: return cast_to_bit(context, source);
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER: return cast_to_integer(context, source, target);
    case SQL_BIGINT: return cast_to_bigint(context, source);
    case SQL_NUMERIC:
    case SQL_DECIMAL: return cast_to_numeric(context, source, target);
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return cast_to_double(context, source);
    case SQL_BINARY:
    case SQL_VARBINARY: return cast_to_binary(context, source, target);
    case SQL_DATE:
    case SQL_TYPE_DATE: return cast_to_datetime(context, source, VT_DATE);
    case SQL_TIME:
    case SQL_TYPE_TIME: return cast_to_datetime(context, source, VT_TIME);
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return cast_to_datetime(context, source, VT_TIMESTAMP);
    default:
        if (is_interval_type(target.sql_type)) return cast_to_interval(context, source, target);
        // Reached by a non-NULL source when the target is a type CAST does not make.
        raise_function_error(context, diag_state::cast_restricted_type);
    }
}

target_type target_of(const DataTypeNode* node) {
    // A type written without precision gets 15 digits and scale 0.
    target_type t{node->sql_type, node->length, 15, 0};
    if (node->precision) {
        t.precision = node->precision->precision;
        t.scale = node->precision->scale;
    }
    return t;
}

} // namespace

Value* cast_value(CastNode* node, eval_context* context, Value* source) {
    // A missing source is acceptable and becomes a NULL result; a missing node or target type is
    // an error.
    if (!node || !node->target) raise_function_error(context, diag_state::unexpected_expression);
    Value* result = cast_to(context, source, target_of(node->target));
    // The routines answer null when a value could not be allocated, and that is reported here once
    // for all of them.
    if (!result) raise_function_error(context, diag_state::memory_engine);
    return result;
}

Value* service_cast_value(Value* value, const DataTypeNode* cast_target, Statement* statement) {
    if (!statement || !cast_target) return nullptr;
    mem_handle* mem = statement->parse_memory ? statement->parse_memory : statement->memory;
    // There is no running evaluation to borrow a context from, so a local one is built around the
    // statement and the chosen memory.
    eval_context context{0, statement, mem, nullptr};
    const target_type target = target_of(cast_target);
    Value* result = nullptr;
    // An error raised inside the cast comes back here as a nonzero result. The caller gets nullptr
    // for a failed cast, a missing argument and a failed allocation alike.
    if (eval_guarded(&context, [&] { result = cast_to(&context, value, target); }) != 0) return nullptr;
    return result;
}
