// Values to the fixed-size C types: the integers, float and double, bit,
// numeric, date, time, timestamp and the thirteen interval types. Each
// writes its whole size whatever the buffer length, and reports that size.
#include "dataio.h"

#include "dataio_diag.h"

#include <cfloat>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

int datetime_invalid(Statement* statement) { return conversion_error(statement, diag_state::invalid_datetime_value); }

int interval_overflow(Statement* statement) { return conversion_error(statement, diag_state::interval_field_overflow); }

// Writes a fixed-size result; a null target only learns the size.
int put_fixed(void* target, SQLLEN* length, const void* data, size_t size) {
    // Copied as bytes, so the application's buffer needs no particular alignment. Callers pass a
    // finished local, which is why a failed conversion leaves the target and the length untouched.
    if (target) std::memcpy(target, data, size);
    if (length) *length = static_cast<SQLLEN>(size);
    return 0;
}

// The white space atol skips. The blanks of spells_number leave out form feed and vertical tab, so
// a text led by one of those spells no number there, yet its digits are still read by the
// functions that use this one.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// False for the terminating NUL, which is what stops the digit loops below at the end of the text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number read from text the way atol reads it (leading white space, a
// sign, the longest run of digits; 0 without digits), but into 64 bits:
// *overflow tells a number too large for them, which atol would clamp.
int64_t text_to_int64(const char* text, bool* overflow) {
    *overflow = false;
    const char* p = text ? text : "";
    while (is_blank(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint64_t magnitude = 0;
    for (; is_digit(*p); ++p) {
        // The bound is 1844674407370955160: ten times that plus a digit of 9 is
        // 18446744073709551609, which still fits 64 unsigned bits, so the accumulation cannot
        // wrap. Whatever is refused here is already beyond the signed range tested below.
        if (magnitude > (UINT64_MAX - 9) / 10) {
            *overflow = true;
            return 0;
        }
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    // The negative side reaches one further: -9223372036854775808 is accepted, while
    // 9223372036854775808 is an overflow.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    if (magnitude > limit) {
        *overflow = true;
        return 0;
    }
    // Negated while unsigned, because a magnitude of 2^63 has no positive int64_t to negate.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// A number read from text the way atof reads it, whatever the process's
// locale says a decimal point looks like.
double text_to_double(const char* text) {
    const char* p = text ? text : "";
    while (is_blank(*p)) ++p;
    // from_chars takes a minus sign but no plus, so a plus is stepped over here. The look at the
    // next character keeps "+-5" from being read as -5; it stays unreadable and gives 0.
    if (*p == '+' && (is_digit(p[1]) || p[1] == '.')) ++p;
    const char* end = p + std::strlen(p);
    double d = 0;
    auto [stop, ec] = std::from_chars(p, end, d);
    // from_chars gives the same code for both ends of the range and leaves d as it was, so the
    // text itself has to tell them apart: 1e-400 becomes 0 and 1e400 an infinity.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what atof gives, an infinity or 0.
        const bool negative = *p == '-';
        const char* digits = negative ? p + 1 : p;
        bool tiny = false;
        for (const char* q = digits; q < stop; ++q)
            if (*q == 'e' || *q == 'E') {
                tiny = q[1] == '-';
                break;
            }
        if (!tiny) {
            tiny = true;
            for (const char* q = digits; q < stop && *q != '.' && *q != 'e' && *q != 'E'; ++q)
                if (*q != '0') tiny = false;
        }
        d = tiny ? 0.0 : HUGE_VAL;
        return negative ? -d : d;
    }
    // Text without a number at its start gives 0. Anything after the number is ignored, so "2.5kg"
    // is 2.5.
    return ec == std::errc() ? d : 0.0;
}

// A text that spells a number (a sign, digits with a point, an exponent,
// blanks around them), exactly at its own scale: 1E+3 is 1000 and 0.1 is
// 0.1, which atol and atof do not give. False for any other text, and for
// a number of more digits than a numeric holds.
bool exact_text(const char* text, SQL_NUMERIC_STRUCT* out) {
    const char* t = text ? text : "";
    // The syntax check comes first, so string_to_numeric is handed nothing but complete numbers.
    // When this is false the callers turn to the double or atol reading and do not look at *out.
    return spells_number(t) && string_to_numeric(t, out, 38, 0) == 0;
}

using u128 = unsigned __int128;

// The 16 bytes of val hold the magnitude with the lowest byte first, so the loop starts from the
// last one. Bytes 0x39, 0x30 and then zeros give 0x3039, which is 12345. Sign and scale are left
// to the caller.
u128 magnitude_of(const SQL_NUMERIC_STRUCT& n) {
    u128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | n.val[i];
    return m;
}

// Whether a numeric has digits after its point that are not 0.
bool has_fraction(const SQL_NUMERIC_STRUCT& n) {
    char text[256];
    numeric_to_string(&n, text, sizeof text, nullptr);
    // A point in the text form stands for a fraction, so this depends on numeric_to_string writing
    // no point when the digits after it are all 0. A change to that formatting would change which
    // conversions post 01S07.
    return std::strchr(text, '.') != nullptr;
}

// An exact numeric at another scale, rounded to the nearest, ties to even,
// as a double is rounded to a numeric's scale; TV_NUMERIC_OVERFLOW when
// the magnitude cannot hold it.
int to_scale(const SQL_NUMERIC_STRUCT& from, int32_t precision, int32_t scale, SQL_NUMERIC_STRUCT* out) {
    // The scale is stored in a signed char, so a larger one would wrap in the cast further down.
    if (scale < SCHAR_MIN || scale > SCHAR_MAX) return TV_NUMERIC_OVERFLOW;
    u128 m = magnitude_of(from);
    // Going to a larger scale is exact: 1.5, held as 15 at scale 1, becomes 1500 at scale 3. It
    // fails as soon as a step leaves 128 bits.
    for (int32_t s = from.scale; s < scale; ++s)
        if (__builtin_mul_overflow(m, static_cast<u128>(10), &m)) return TV_NUMERIC_OVERFLOW;
    if (from.scale > scale) {
        u128 unit = 1;
        // A unit of 0 marks a power of ten that does not fit 128 bits, from 10^39 on. The largest
        // magnitude, about 3.4 * 10^38, is less than half of that, so the result is rightly 0 with
        // no rounding up. The marker also keeps the divisions below from dividing by zero.
        for (int32_t s = scale; s < from.scale && unit != 0; ++s)
            if (__builtin_mul_overflow(unit, static_cast<u128>(10), &unit)) unit = 0;
        const u128 q = unit == 0 ? 0 : m / unit, r = unit == 0 ? m : m % unit;
        // Going to scale 0, 2.5 has q 2 and r 5 of unit 10, a tie with q even, and stays 2; 3.5
        // has q 3 and becomes 4; 2.51 has r 51 of unit 100 and becomes 3.
        const bool up = unit != 0 && (r > unit / 2 || (r == unit / 2 && unit % 2 == 0 && (q & 1)));
        m = up ? q + 1 : q;
    }
    *out = SQL_NUMERIC_STRUCT{};
    out->precision = static_cast<SQLCHAR>(precision);
    out->scale = static_cast<SQLSCHAR>(scale);
    // Sign 1 is positive in this structure. A zero is made positive, so -0.4 rounded to scale 0
    // does not come out as a negative zero.
    out->sign = m == 0 ? 1 : from.sign;
    // The inverse of magnitude_of: lowest byte first.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) out->val[i] = static_cast<SQLCHAR>(m >> (8 * i));
    return 0;
}

// The single-field kinds are the codes 1 to 6, without a gap. This has to hold before signed_field
// is called, because that function reads a kind it does not list as seconds.
bool single_field(const Value* value) {
    return value->data.interval.interval_type >= SQL_IS_YEAR && value->data.interval.interval_type <= SQL_IS_SECOND;
}

// The one field of a single-field interval, signed; *fraction when a SECOND
// interval has a fraction that an integer cannot hold.
int64_t signed_field(const Value* value, bool* fraction) {
    // The fields are unsigned 32-bit numbers with the sign kept apart, so 64 bits hold each of
    // them negated as well. *fraction is written for a SECOND interval alone; callers set it to
    // false beforehand.
    const SQL_INTERVAL_STRUCT& iv = value->data.interval;
    int64_t field = 0;
    switch (iv.interval_type) {
    case SQL_IS_YEAR: field = iv.intval.year_month.year; break;
    case SQL_IS_MONTH: field = iv.intval.year_month.month; break;
    case SQL_IS_DAY: field = iv.intval.day_second.day; break;
    case SQL_IS_HOUR: field = iv.intval.day_second.hour; break;
    case SQL_IS_MINUTE: field = iv.intval.day_second.minute; break;
    default:
        field = iv.intval.day_second.second;
        *fraction = iv.intval.day_second.fraction != 0;
        break;
    }
    return iv.interval_sign == 1 ? -field : field;
}

// ---------------------------------------------------------------------------
// Integer targets

struct integer_target {
    // Width picks how many bytes are stored, and low and high bound the number before it is
    // narrowed. to_integer recognises the unsigned 32-bit target by width 4 with low 0, so another
    // target with that pair would get the same special treatment.
    int width;
    int64_t low, high;
};

constexpr integer_target target_long{4, INT32_MIN, INT32_MAX};
constexpr integer_target target_ulong{4, 0, UINT32_MAX};
constexpr integer_target target_short{2, INT16_MIN, INT16_MAX};
constexpr integer_target target_ushort{2, 0, UINT16_MAX};
constexpr integer_target target_tinyint{1, INT8_MIN, INT8_MAX};
constexpr integer_target target_utinyint{1, 0, UINT8_MAX};
constexpr integer_target target_bigint{8, INT64_MIN, INT64_MAX};

// Works in three steps: bring the value into x by its type, test x against the target's range,
// then store it at the target's width. Each error returns before the store, while the warning for
// a lost fraction is posted after it, so the truncated number is still delivered.
int to_integer(Statement* statement, void* target, SQLLEN* length, const Value* value, const integer_target& t) {
    // An unsigned 32-bit target takes a negative 32-bit number as its bits.
    const bool ulong = t.width == 4 && t.low == 0;
    int64_t x = 0, low = t.low, high = t.high;
    bool checked = true, fraction = false;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
        x = value->data.integer;
        // Without the range check, -1 in an integer value reaches the unsigned long as 4294967295.
        // A BIGINT of -1 keeps the check and is out of range.
        checked = !ulong;
        break;
    case VT_DOUBLE:
    case VT_STRING: {
        // A text that spells a number is that number, exponent and fraction
        // included (1E+3 is 1000; 2.5 drops its fraction with 01S07); one of
        // more digits than a numeric holds is read as a double; any other
        // text as atol reads it.
        SQL_NUMERIC_STRUCT exact{};
        const bool text = value->type == VT_STRING;
        if (text) {
            // Text gets the same treatment as an integer value by lowering the bound: "-1" becomes
            // 4294967295, but "-2147483649" is still out of range.
            if (ulong) low = INT32_MIN;
            if (exact_text(value->data.text, &exact)) {
                if (numeric_to_bigint(&exact, &x) != 0) return out_of_range(statement);
                fraction = has_fraction(exact);
                // Leaves the switch, so the number goes on to the common range check with its
                // fraction noted.
                break;
            }
            // What arrives here is text such as "12abc", which gives 12, or "abc", which gives 0.
            // Neither posts a diagnostic; a run of digits too long for 64 bits is an error.
            if (!spells_number(value->data.text ? value->data.text : "")) {
                bool overflow;
                x = text_to_int64(value->data.text, &overflow);
                if (overflow) return out_of_range(statement);
                break;
            }
        }
        // Reached by doubles and by number texts that exact_text refused. Truncation comes before
        // the range test, so 127.9 fits a signed tinyint as 127 with 01S07 instead of being out of
        // range.
        const double d = text ? text_to_double(value->data.text) : value->data.dbl, whole = std::trunc(d);
        // high + 1 is exact as a double for every target (2^63 for BIGINT).
        if (!(whole >= static_cast<double>(low) && whole < static_cast<double>(high) + 1.0))
            return out_of_range(statement);
        x = static_cast<int64_t>(whole);
        fraction = whole != d;
        break;
    }
    case VT_NUMERIC:
        if (numeric_to_bigint(&value->data.numeric, &x) != 0) return out_of_range(statement);
        fraction = has_fraction(value->data.numeric);
        break;
    case VT_BIGINT: x = value->data.bigint; break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        // A kind such as DAY TO HOUR has no single number to hand over, so it is a refused type
        // and not a range error.
        if (!single_field(value)) return restricted_type(statement);
        x = signed_field(value, &fraction);
        break;
    default: return restricted_type(statement);
    }
    // For doubles this repeats a test already passed; for bigints, exact texts, numerics and
    // interval fields it is the one that counts.
    if (checked && (x < low || x > high)) return out_of_range(statement);
    switch (t.width) {
    case 1: {
        // Going through the unsigned type keeps the low bits, so one branch serves the signed and
        // the unsigned target of a width: -1 is stored as 0xFF either way.
        const uint8_t v = static_cast<uint8_t>(x);
        put_fixed(target, length, &v, 1);
        break;
    }
    case 2: {
        const uint16_t v = static_cast<uint16_t>(x);
        put_fixed(target, length, &v, 2);
        break;
    }
    case 4: {
        const uint32_t v = static_cast<uint32_t>(x);
        put_fixed(target, length, &v, 4);
        break;
    }
    default: put_fixed(target, length, &x, 8); break;
    }
    // The number is already in the buffer at this point, and the return code 1 only adds the
    // warning.
    return fraction ? fractional_truncation(statement, false) : 0;
}

// ---------------------------------------------------------------------------
// Floating point

// The number of a value for the floating-point and bit targets; false for a
// value type they refuse.
bool number_of(const Value* value, double* out) {
    // Intervals are refused here, although the integer and numeric targets take the single-field
    // ones.
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT: *out = value->data.integer; return true;
    // Beyond 2^53 not every integer has a double of its own; the nearest one is given, with no
    // warning.
    case VT_BIGINT: *out = static_cast<double>(value->data.bigint); return true;
    case VT_DOUBLE: *out = value->data.dbl; return true;
    // Text is not refused for its content: one that starts with no number counts as 0.
    case VT_STRING: *out = text_to_double(value->data.text); return true;
    case VT_NUMERIC: numeric_to_double(&value->data.numeric, out); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Text to dates, times and intervals: unsigned decimal numbers, each followed
// directly by its separator.

struct text_cursor {
    // A position that only moves forward. The parsers chain its methods with &&, so the fields are
    // read left to right and the first mismatch ends the reading. Output fields read before a
    // mismatch stay written, so a result is usable only when the whole chain was true.
    const char* p;

    bool number(uint64_t limit, uint64_t* out) {
        if (!is_digit(*p)) return false;
        uint64_t n = 0;
        for (; is_digit(*p); ++p) {
            n = n * 10 + static_cast<uint64_t>(*p - '0');
            // Tested after every digit, which also keeps n from wrapping: the limits in use go up
            // to UINT32_MAX, and ten times that fits easily in 64 bits. The number of digits is
            // free, so "3" and "003" are both a month of 3.
            if (n > limit) return false;
        }
        *out = n;
        return true;
    }
    // Two overloads because the date and time structures have 16-bit fields and the interval
    // structures 32-bit ones. The limit passed must fit the field's type, since the cast does not
    // check.
    bool field(uint64_t limit, SQLUSMALLINT* out) {
        uint64_t n;
        if (!number(limit, &n)) return false;
        *out = static_cast<SQLUSMALLINT>(n);
        return true;
    }
    bool field(uint64_t limit, SQLUINTEGER* out) {
        uint64_t n;
        if (!number(limit, &n)) return false;
        *out = static_cast<SQLUINTEGER>(n);
        return true;
    }
    bool separator(char c) {
        // Nothing is skipped before the separator, so "10 :20" does not parse. The position stays
        // put on a mismatch, which lets a caller test for an optional character such as a minus
        // sign.
        if (*p != c) return false;
        ++p;
        return true;
    }
    // The end of the text, or "." and digits read as a fraction of a second
    // in nanoseconds; *cut when digits beyond the ninth were not all 0.
    bool fraction_then_end(SQLUINTEGER* fraction, bool* cut) {
        *fraction = 0;
        *cut = false;
        if (*p == '\0') return true;
        // A point needs at least one digit after it: "10:20:30." is refused.
        if (!separator('.') || !is_digit(*p)) return false;
        uint32_t n = 0;
        int digits = 0;
        for (; is_digit(*p); ++p, ++digits) {
            // Nine digits are at most 999999999, which fits 32 bits. Later digits no longer count,
            // and are noted only when something other than 0 is lost.
            if (digits < 9) n = n * 10 + static_cast<uint32_t>(*p - '0');
            else if (*p != '0') *cut = true;
        }
        // Pads to nanoseconds: ".5" is n 5 with one digit, multiplied by ten eight times to
        // 500000000.
        for (; digits < 9; ++digits) n *= 10;
        *fraction = n;
        // Nothing may follow the digits, not even a blank.
        return *p == '\0';
    }
    void skip_blanks() {
        while (is_blank(*p)) ++p;
    }
};

// Reading stops after the day and the rest of the text is not looked at, so "2024-03-05 10:20:30"
// gives its date, without a warning for the time.
bool text_to_date(const char* text, SQL_DATE_STRUCT* out) {
    text_cursor c{text ? text : ""};
    c.skip_blanks();
    uint64_t year;
    // The year goes through number because its field is signed and has no field overload;
    // INT16_MAX is the largest year it can hold.
    if (!c.number(INT16_MAX, &year) || !c.separator('-') || !c.field(12, &out->month) || !c.separator('-') ||
        !c.field(31, &out->day))
        return false;
    out->year = static_cast<SQLSMALLINT>(year);
    // The limits above bound the fields from above only, so a month or day of 0 has to be ruled
    // out here.
    return out->month >= 1 && out->day >= 1;
}

// Text after the seconds is not looked at: "10:20:30.5" gives 10:20:30 without a warning. A text
// that begins with a date fails at once, as its year is above 23.
bool text_to_time(const char* text, SQL_TIME_STRUCT* out) {
    text_cursor c{text ? text : ""};
    c.skip_blanks();
    return c.field(23, &out->hour) && c.separator(':') && c.field(59, &out->minute) && c.separator(':') &&
           c.field(59, &out->second);
}

// Unlike the date and time readers this one consumes the whole text. One blank has to stand
// between date and time, and a date alone is refused at that point.
bool text_to_timestamp(const char* text, SQL_TIMESTAMP_STRUCT* out, bool* cut) {
    text_cursor c{text ? text : ""};
    c.skip_blanks();
    uint64_t year;
    if (!c.number(INT16_MAX, &year) || !c.separator('-') || !c.field(12, &out->month) || !c.separator('-') ||
        !c.field(31, &out->day) || !c.separator(' ') || !c.field(23, &out->hour) || !c.separator(':') ||
        !c.field(59, &out->minute) || !c.separator(':') || !c.field(59, &out->second) ||
        !c.fraction_then_end(&out->fraction, cut))
        return false;
    out->year = static_cast<SQLSMALLINT>(year);
    return out->month >= 1 && out->day >= 1;
}

// Text in the form of a multi-field interval kind (7 to 13); the leading
// field takes any 32-bit number. *cut as for fractions above.
bool text_to_multi_interval(const char* text, int32_t kind, SQL_INTERVAL_STRUCT* out, bool* cut) {
    text_cursor c{text ? text : ""};
    c.skip_blanks();
    // The sign applies to the whole interval and not to its first field alone. It is only ever set
    // to 1, so the caller has to pass a zeroed structure. A plus sign is not accepted.
    if (c.separator('-')) out->interval_sign = 1;
    // Both names refer to the same union; each case below writes through the one that belongs to
    // its kind.
    SQL_YEAR_MONTH_STRUCT& ym = out->intval.year_month;
    SQL_DAY_SECOND_STRUCT& ds = out->intval.day_second;
    *cut = false;
    switch (kind) {
    case SQL_IS_YEAR_TO_MONTH: {
        uint64_t month;
        if (!c.field(UINT32_MAX, &ym.year) || !c.separator('-') || !c.number(12, &month) || month < 1) return false;
        ym.month = static_cast<SQLUINTEGER>(month);
        return *c.p == '\0';
    }
    case SQL_IS_DAY_TO_HOUR:
        return c.field(UINT32_MAX, &ds.day) && c.separator(' ') && c.field(23, &ds.hour) && *c.p == '\0';
    case SQL_IS_DAY_TO_MINUTE:
        return c.field(UINT32_MAX, &ds.day) && c.separator(' ') && c.field(23, &ds.hour) && c.separator(':') &&
               c.field(59, &ds.minute) && *c.p == '\0';
    case SQL_IS_DAY_TO_SECOND:
        // "1 02:03:04.5" gives day 1, hour 2, minute 3, second 4 and a fraction of 500000000.
        return c.field(UINT32_MAX, &ds.day) && c.separator(' ') && c.field(23, &ds.hour) && c.separator(':') &&
               c.field(59, &ds.minute) && c.separator(':') && c.field(59, &ds.second) &&
               c.fraction_then_end(&ds.fraction, cut);
    case SQL_IS_HOUR_TO_MINUTE:
        return c.field(UINT32_MAX, &ds.hour) && c.separator(':') && c.field(59, &ds.minute) && *c.p == '\0';
    case SQL_IS_HOUR_TO_SECOND:
        return c.field(UINT32_MAX, &ds.hour) && c.separator(':') && c.field(59, &ds.minute) && c.separator(':') &&
               c.field(59, &ds.second) && c.fraction_then_end(&ds.fraction, cut);
    case SQL_IS_MINUTE_TO_SECOND:
        return c.field(UINT32_MAX, &ds.minute) && c.separator(':') && c.field(59, &ds.second) &&
               c.fraction_then_end(&ds.fraction, cut);
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Interval to interval

bool is_year_month_kind(int32_t kind) {
    // A month has no fixed number of days, so the kinds fall into two families, and
    // interval_to_interval converts only within one.
    return kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
}

// An interval value re-expressed in the target kind. Returns 0, 1 (a
// fraction was dropped: 01S07), or the error already posted (-1).
int interval_to_interval(Statement* statement, const Value* value, int32_t kind, SQL_INTERVAL_STRUCT* out) {
    // The value is first flattened to one count, of months or of seconds with a fraction, and then
    // split again into the fields of the target kind. Only the fields of that kind are written;
    // the rest keep the caller's zeros.
    const bool source_ym = value->type == VT_INTERVAL_YM;
    if (source_ym != is_year_month_kind(kind)) return restricted_type(statement);
    int64_t fraction = 0;
    int64_t count = get_base_value(&value->data.interval, &fraction);
    // The fraction is asked as well because minus half a second has a count of 0, and its sign
    // would be lost if the count alone decided.
    if (count < 0 || fraction < 0) out->interval_sign = 1;
    // Subtracting from an unsigned 0 gives the right magnitude for the lowest int64_t too.
    const uint64_t total = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    const uint32_t nanoseconds = static_cast<uint32_t>(fraction < 0 ? -fraction : fraction);

    // The unit of the leading field and of the last one, in months or seconds.
    uint64_t lead = 1, last = 1;
    switch (kind) {
    case SQL_IS_YEAR: lead = last = 12; break;
    case SQL_IS_MONTH: break;
    case SQL_IS_YEAR_TO_MONTH: lead = 12; break;
    case SQL_IS_DAY: lead = last = 86400; break;
    case SQL_IS_HOUR: lead = last = 3600; break;
    case SQL_IS_MINUTE: lead = last = 60; break;
    case SQL_IS_SECOND: break;
    case SQL_IS_DAY_TO_HOUR: lead = 86400, last = 3600; break;
    case SQL_IS_DAY_TO_MINUTE: lead = 86400, last = 60; break;
    case SQL_IS_DAY_TO_SECOND: lead = 86400; break;
    case SQL_IS_HOUR_TO_MINUTE: lead = 3600, last = 60; break;
    case SQL_IS_HOUR_TO_SECOND: lead = 3600; break;
    case SQL_IS_MINUTE_TO_SECOND: lead = 60; break;
    default: return restricted_type(statement);
    }
    // A remainder below the last field is lost: an error of its own.
    if (total % last != 0) return conversion_error(statement, diag_state::truncated);
    // Has to come before the cast to 32 bits. For example, 50000 days are 4320000000 seconds, more
    // than the 4294967295 a seconds field holds.
    if (total / lead > UINT32_MAX) return interval_overflow(statement);

    const SQLUINTEGER leading = static_cast<SQLUINTEGER>(total / lead);
    const uint64_t rest = total % lead;
    if (source_ym) {
        SQL_YEAR_MONTH_STRUCT& ym = out->intval.year_month;
        if (kind == SQL_IS_MONTH) ym.month = leading;
        else ym.year = leading, ym.month = static_cast<SQLUINTEGER>(rest);
        return 0;
    }
    SQL_DAY_SECOND_STRUCT& ds = out->intval.day_second;
    // For a kind led by days, 93784 seconds give leading 1 and rest 7384, which splits into 2
    // hours, 3 minutes and 4 seconds. The kinds led by hours or minutes have a smaller rest and
    // need no hours.
    const SQLUINTEGER hours = static_cast<SQLUINTEGER>(rest / 3600),
                      minutes = static_cast<SQLUINTEGER>(rest % 3600 / 60),
                      seconds = static_cast<SQLUINTEGER>(rest % 60);
    switch (kind) {
    case SQL_IS_DAY: ds.day = leading; break;
    case SQL_IS_HOUR: ds.hour = leading; break;
    case SQL_IS_MINUTE: ds.minute = leading; break;
    case SQL_IS_SECOND: ds.second = leading; break;
    case SQL_IS_DAY_TO_HOUR: ds.day = leading, ds.hour = hours; break;
    case SQL_IS_DAY_TO_MINUTE: ds.day = leading, ds.hour = hours, ds.minute = minutes; break;
    case SQL_IS_DAY_TO_SECOND: ds.day = leading, ds.hour = hours, ds.minute = minutes, ds.second = seconds; break;
    case SQL_IS_HOUR_TO_MINUTE: ds.hour = leading, ds.minute = static_cast<SQLUINTEGER>(rest / 60); break;
    case SQL_IS_HOUR_TO_SECOND:
        ds.hour = leading, ds.minute = static_cast<SQLUINTEGER>(rest / 60), ds.second = seconds;
        break;
    default: ds.minute = leading, ds.second = static_cast<SQLUINTEGER>(rest); break;
    }
    // Kinds that end in seconds keep the fraction. In the others it is dropped with a warning,
    // whereas whole seconds that do not fit were an error above: 7200.5 seconds as hours give 2
    // and 01S07.
    if (last == 1) {
        ds.fraction = nanoseconds;
        return 0;
    }
    return nanoseconds != 0 ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The converters

int value_to_c_long(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_long);
}
int value_to_c_ulong(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_ulong);
}
int value_to_c_short(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_short);
}
int value_to_c_ushort(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_ushort);
}
int value_to_c_tinyint(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_tinyint);
}
int value_to_c_utinyint(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_utinyint);
}
// No narrowing takes place here, so integer and bigint values cannot be out of range; text,
// doubles and numerics can.
int value_to_c_bigint(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    return to_integer(s, target, length, value, target_bigint);
}

int value_to_c_double(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    double d;
    if (!number_of(value, &d)) return restricted_type(s);
    return put_fixed(target, length, &d, sizeof d);
}

int value_to_c_float(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    double d;
    if (!number_of(value, &d)) return restricted_type(s);
    // A finite number such as 1e39 is an error, while an infinity passes through as an infinity of
    // the float type.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return out_of_range(s);
    const float f = static_cast<float>(d);
    put_fixed(target, length, &f, sizeof f);
    // A double of 0.1 is not exact as a float and posts 01S07; 0.5 is exact and does not. NaN is
    // excluded because it differs from itself. Text, numerics and integers lose digits without a
    // warning.
    if (value->type == VT_DOUBLE && static_cast<double>(f) != d && !std::isnan(d))
        return fractional_truncation(s, false);
    return 0;
}

int value_to_c_bit(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    unsigned char bit = 0;
    bool fraction = false;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT: {
        const int64_t x = value->type == VT_BIGINT ? value->data.bigint : value->data.integer;
        // A number is not reduced to true or false: 2 and -1 are errors, not a bit of 1.
        if (x != 0 && x != 1) return out_of_range(s);
        bit = static_cast<unsigned char>(x);
        break;
    }
    case VT_DOUBLE:
    case VT_NUMERIC: {
        double d = 0;
        number_of(value, &d);
        // Negated so that NaN is refused too.
        if (!(d >= 0 && d < 2)) return out_of_range(s);
        bit = d >= 1 ? 1 : 0;
        fraction = d > 1;
        break;
    }
    // Text is treated more loosely than numbers: "5" gives 1 where the number 5 is an error, and
    // "abc" gives 0.
    case VT_STRING: bit = text_to_double(value->data.text) != 0 ? 1 : 0; break;
    default: return restricted_type(s);
    }
    put_fixed(target, length, &bit, 1);
    return fraction ? fractional_truncation(s, false) : 0;
}

int value_to_c_numeric(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value, int32_t precision,
                       int32_t scale) {
    SQL_NUMERIC_STRUCT n{};
    bool fraction = false;
    int rc = 0;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT: rc = int_to_numeric(value->data.integer, &n, precision, scale); break;
    case VT_DOUBLE: rc = double_to_numeric(value->data.dbl, &n, precision, scale); break;
    case VT_STRING: {
        // A text's own digits, not the nearest double's: a decimal of 30
        // digits read as text keeps them.
        SQL_NUMERIC_STRUCT exact{};
        // "0.125" at scale 2 is 125 at scale 3, a tie between 12 and 13 that goes to the even 12,
        // so 0.12. Text that is no exact number goes through a double.
        rc = exact_text(value->data.text, &exact)
                 ? to_scale(exact, precision, scale, &n)
                 : double_to_numeric(text_to_double(value->data.text), &n, precision, scale);
        break;
    }
    // Handed over with its own precision and scale; the two arguments shape the other source
    // types.
    case VT_NUMERIC: n = value->data.numeric; break;
    case VT_BIGINT: rc = bigint_to_numeric(value->data.bigint, &n, precision, scale); break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        if (!single_field(value)) return restricted_type(s);
        rc = bigint_to_numeric(signed_field(value, &fraction), &n, precision, scale);
        break;
    default: return restricted_type(s);
    }
    // The conversions leave the structure unwritten when they fail.
    if (rc != 0) return out_of_range(s);
    put_fixed(target, length, &n, sizeof n);
    return fraction ? fractional_truncation(s, false) : 0;
}

int value_to_c_date(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    SQL_DATE_STRUCT d{};
    bool dropped = false;
    switch (value->type) {
    case VT_STRING:
        if (!text_to_date(value->data.text, &d)) return datetime_invalid(s);
        break;
    case VT_DATE: d = value->data.date; break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = value->data.timestamp;
        d = {t.year, t.month, t.day};
        // A timestamp at midnight converts without a warning; any other time of day is reported as
        // lost.
        dropped = t.hour != 0 || t.minute != 0 || t.second != 0 || t.fraction != 0;
        break;
    }
    default: return restricted_type(s);
    }
    put_fixed(target, length, &d, sizeof d);
    return dropped ? fractional_truncation(s, false) : 0;
}

int value_to_c_time(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    SQL_TIME_STRUCT t{};
    bool dropped = false;
    switch (value->type) {
    case VT_STRING:
        if (!text_to_time(value->data.text, &t)) return datetime_invalid(s);
        break;
    case VT_TIME: t = value->data.time; break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& ts = value->data.timestamp;
        t = {ts.hour, ts.minute, ts.second};
        // Only the fraction of a second counts as lost. The date part is left out silently.
        dropped = ts.fraction != 0;
        break;
    }
    default: return restricted_type(s);
    }
    put_fixed(target, length, &t, sizeof t);
    return dropped ? fractional_truncation(s, false) : 0;
}

int value_to_c_timestamp(Statement* s, void* target, int32_t, SQLLEN* length, const Value* value) {
    SQL_TIMESTAMP_STRUCT t{};
    bool cut = false;
    switch (value->type) {
    case VT_STRING:
        if (!text_to_timestamp(value->data.text, &t, &cut)) return datetime_invalid(s);
        break;
    case VT_DATE: {
        const SQL_DATE_STRUCT& d = value->data.date;
        // The time fields keep the zeros of the initialisation, so a date becomes midnight of that
        // day.
        t.year = d.year, t.month = d.month, t.day = d.day;
        break;
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT& tm = value->data.time;
        // A time has no date of its own and takes the current one, so the same value gives
        // different timestamps on different days. The fraction stays 0.
        t.year = current_year(), t.month = static_cast<SQLUSMALLINT>(current_month()),
        t.day = static_cast<SQLUSMALLINT>(current_day());
        t.hour = tm.hour, t.minute = tm.minute, t.second = tm.second;
        break;
    }
    case VT_TIMESTAMP: t = value->data.timestamp; break;
    default: return restricted_type(s);
    }
    put_fixed(target, length, &t, sizeof t);
    return cut ? fractional_truncation(s, false) : 0;
}

int interval_from_int(int64_t value, SQL_INTERVAL_STRUCT* out, int32_t c_type) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Tested before anything is written, as is the kind in the switch below, so a result of -1
    // leaves *out as it was.
    if (magnitude > UINT32_MAX) return -1;
    const SQLUINTEGER field = static_cast<SQLUINTEGER>(magnitude);
    switch (c_type) {
    case SQL_C_INTERVAL_YEAR: out->intval.year_month.year = field; break;
    case SQL_C_INTERVAL_MONTH: out->intval.year_month.month = field; break;
    case SQL_C_INTERVAL_DAY: out->intval.day_second.day = field; break;
    case SQL_C_INTERVAL_HOUR: out->intval.day_second.hour = field; break;
    case SQL_C_INTERVAL_MINUTE: out->intval.day_second.minute = field; break;
    case SQL_C_INTERVAL_SECOND: out->intval.day_second.second = field; break;
    default: return -1;
    }
    // The C type codes are the interval kind codes plus 100: 101 is kind 1, SQL_IS_YEAR.
    out->interval_type = static_cast<SQLINTERVAL>(c_type - 100);
    out->interval_sign = value < 0 ? 1 : 0;
    return 0;
}

int value_to_c_interval(Statement* s, int32_t c_type, void* target, int32_t, SQLLEN* length, const Value* value) {
    const int32_t kind = c_type - 100;
    if (kind < SQL_IS_YEAR || kind > SQL_IS_MINUTE_TO_SECOND) return restricted_type(s);
    const bool single = kind <= SQL_IS_SECOND;
    // Zeroed because the helpers fill in only the fields of their kind, and the text reader relies
    // on a sign of 0.
    SQL_INTERVAL_STRUCT out{};
    out.interval_type = static_cast<SQLINTERVAL>(kind);
    int rc = 0;
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIGINT: {
        const int64_t x = value->type == VT_BIGINT ? value->data.bigint : value->data.integer;
        // A plain number can fill one field only, so an integer for a kind such as HOUR TO MINUTE
        // is an overflow error, the same as a magnitude above 32 bits.
        if (!single || interval_from_int(x, &out, c_type) != 0) return interval_overflow(s);
        break;
    }
    case VT_STRING: {
        bool bad = false, cut = false;
        if (single) {
            // Read as atol would: "12abc" gives 12, and "5.7" gives 5 with no warning. Only the
            // multi-field kinds hold text to a strict form.
            const int64_t x = text_to_int64(value->data.text, &bad);
            bad = bad || interval_from_int(x, &out, c_type) != 0;
        } else {
            bad = !text_to_multi_interval(value->data.text, kind, &out, &cut);
        }
        // Malformed text and a field that is too large share this one diagnostic.
        if (bad) return interval_overflow(s);
        rc = cut ? 1 : 0;
        break;
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        rc = interval_to_interval(s, value, kind, &out);
        // The helper has posted its own error, so nothing is added here.
        if (rc < 0) return rc;
        break;
    default: return restricted_type(s);
    }
    put_fixed(target, length, &out, sizeof out);
    return rc == 1 ? fractional_truncation(s, true) : 0;
}

bool spells_number(std::string_view text) {
    size_t i = 0, end = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto digits = [&] {
        // Moves i past a run of digits and tells whether there was one; the position is shared
        // with the code below.
        const size_t from = i;
        while (i < end && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    bool mantissa = digits();
    if (i < end && text[i] == '.') {
        ++i;
        // digits() has to stand first. With the operands swapped, "1.5" would skip the call, leave
        // i at the 5 and be refused. Digits on either side of the point are enough: "5." and ".5"
        // are numbers, "." is not.
        mantissa = digits() || mantissa;
    }
    // Empty and all-blank text ends here.
    if (!mantissa) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent mark needs digits after it: "1e" and "1e+" spell no number.
        if (!digits()) return false;
    }
    // Anything left over refuses the text, such as "1 2" or "0x10".
    return i == end;
}
