// A scanned value as a number or a timestamp. A value converts into a
// column's type only when that type holds it whole: the caller reads the
// rest in a wider type or reports why there is no value.
#include "mg_kdx_convert.h"
#include "numeric.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Scanned BSON values pass through kdx_number_of, which sorts them into a kdx_number tagged
// integer, real, decimal, null, not_number or no_form. The kdx_number_to_* functions then turn
// that number into one C or ODBC type, returning false and leaving the output unwritten when a
// range or exactness check fails. Text and whole Decimal128 values share kdx_number_from_text, so
// both meet the same 64-bit limits. Timestamps take a separate path straight from text to
// SQL_TIMESTAMP_STRUCT. No state is kept between calls.
constexpr double two_to_63 = 9223372036854775808.0;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

kdx_number integer_number(int64_t i) {
    kdx_number n;
    n.kind = kdx_kind::integer;
    n.integer = i;
    return n;
}

kdx_number real_number(double d) {
    kdx_number n;
    n.kind = kdx_kind::real;
    n.real = d;
    return n;
}

kdx_number kind_only(kdx_kind kind) {
    kdx_number n;
    n.kind = kind;
    return n;
}

// The most digits the engine's exact numerics compute with.
constexpr size_t exact_digits = 38;
// The significant digits every double keeps.
constexpr size_t double_digits = 15;

// A Decimal128 as the engine can hold it: a 64-bit integer when it is a
// whole number that fits, else an exact numeric at its own scale, else a
// double that keeps its digits (NaN and the infinities among them).
kdx_number decimal_number(const bson_iter_t* value) {
    bson_decimal128_t decimal;
    if (!bson_iter_decimal128(value, &decimal)) return kind_only(kdx_kind::null);
    char text[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&decimal, text);
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    // Past the sign, a finite value starts with a digit; NaN and Infinity do not, and strtod reads
    // those words itself, sign included.
    if (!digit(*p)) return real_number(std::strtod(text, nullptr));

    // The digits as written and the power of ten of the last one.
    std::string digits;
    // The value equals digits times ten to this exponent. 1.2E+3 gives digits 12 and exponent -1,
    // which the E part then raises to 2.
    int64_t exponent = 0;
    bool fraction = false;
    for (; digit(*p) || (*p == '.' && !fraction); ++p) {
        if (*p == '.') fraction = true;
        else digits += *p, exponent -= fraction ? 1 : 0;
    }
    if (*p == 'E' || *p == 'e') exponent += std::strtoll(p + 1, nullptr, 10);
    const size_t first = digits.find_first_not_of('0');
    // Zero at any scale, such as 0.000 or 0E+10, ends here, so the steps below can rely on a
    // nonzero first digit.
    if (first == std::string::npos) return integer_number(0);
    digits.erase(0, first);
    const size_t last = digits.find_last_not_of('0');
    // Counted after the leading zeros are gone: 0.00120 leaves digits 120, last 1 and trailing 1,
    // so last + 1 is the number of significant digits.
    const size_t trailing = digits.size() - 1 - last;

    // A whole number: 4.000 and 1.2E+3 are integers like 4 and 1200.
    if (exponent + static_cast<int64_t>(trailing) >= 0 && digits.size() + std::max<int64_t>(exponent, 0) <= 19) {
        // A negative exponent cuts off only zeros, because the condition above requires at least
        // that many trailing ones: 4.000 is 4000 with exponent -3 and becomes 4.
        std::string whole = exponent >= 0 ? digits + std::string(static_cast<size_t>(exponent), '0')
                                          : digits.substr(0, digits.size() - static_cast<size_t>(-exponent));
        // Nineteen digits can still exceed 64 bits. 9999999999999999999 comes back as a real, is
        // not returned, and goes on to the exact numeric below.
        const kdx_number n =
            kdx_number_from_text(negative ? ("-" + whole).c_str() : whole.c_str(), whole.size() + (negative ? 1 : 0));
        if (n.kind == kdx_kind::integer) return n;
    }

    kdx_number n;
    n.kind = kdx_kind::decimal;
    // At its own scale, less the trailing zeros a scale beyond the engine's
    // reach would need; a positive exponent written out as zeros.
    std::string magnitude = digits;
    int64_t scale = -exponent;
    // The size test comes before the append, so a huge exponent never builds a huge string. 1E+30
    // becomes 31 digits at scale 0, while 1E+40 keeps its negative scale and falls through to the
    // double.
    if (scale < 0 && magnitude.size() + static_cast<size_t>(-scale) <= exact_digits) {
        magnitude.append(static_cast<size_t>(-scale), '0');
        scale = 0;
    }
    // Dropping a zero together with one step of scale leaves the value unchanged: 1000 at scale 40
    // becomes 10 at scale 38.
    while (scale > static_cast<int64_t>(exact_digits) && magnitude.size() > 1 && magnitude.back() == '0') {
        magnitude.pop_back();
        --scale;
    }
    if (scale >= 0 && scale <= static_cast<int64_t>(exact_digits) && magnitude.size() <= exact_digits) {
        // Precision must cover the scale as well as the digits: 0.0012 is 12 at scale 4 and needs
        // precision 4, not 2.
        const int32_t precision =
            static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(magnitude.size()), scale));
        if (negative) magnitude.insert(0, 1, '-');
        n.exact = string_to_numeric(magnitude.c_str(), &n.numeric, precision, static_cast<int32_t>(scale)) == 0;
    }
    if (!n.exact) {
        errno = 0;
        n.real = std::strtod(text, nullptr);
        // The double counts as faithful only if it neither overflowed nor underflowed and the
        // value has at most 15 significant digits; kdx_number_to_double refuses it otherwise.
        n.real_kept = errno != ERANGE && std::isfinite(n.real) && last + 1 <= double_digits;
    }
    return n;
}

// n digits at p as a number; false unless all are digits.
bool fixed_digits(const char* p, const char* end, int n, int* out) {
    if (end - p < n) return false;
    int value = 0;
    for (int i = 0; i < n; ++i) {
        if (!digit(p[i])) return false;
        value = value * 10 + (p[i] - '0');
    }
    *out = value;
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table directly, so callers must have checked that it is 1 to 12.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

} // namespace

kdx_number kdx_number_from_text(const char* text, size_t size) {
    const char* p = text;
    const char* end = text + size;
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading plus, and the magnitude is
    // read unsigned.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // A digit or a point and a digit first: no "inf", "nan" or hexadecimal.
    if (p == end || !(digit(*p) || (*p == '.' && p + 1 < end && digit(p[1])))) return kind_only(kdx_kind::not_number);

    const char* q = p;
    while (q < end && digit(*q)) ++q;
    if (q == end) {
        uint64_t magnitude = 0;
        const auto r = std::from_chars(p, end, magnitude);
        if (r.ec == std::errc() && r.ptr == end) {
            constexpr uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            if (!negative && magnitude <= largest) return integer_number(static_cast<int64_t>(magnitude));
            // The negative range reaches one further than the positive. 9223372036854775808 with a
            // minus is the smallest int64_t and is named directly, since that magnitude does not
            // fit the signed type to be negated.
            if (negative && magnitude <= largest + 1)
                return integer_number(magnitude == largest + 1 ? std::numeric_limits<int64_t>::min()
                                                               : -static_cast<int64_t>(magnitude));
        }
        // Beyond 64 bits: a double, as the digits of a decimal would be.
    }
    double d = 0;
    const auto r = std::from_chars(p, end, d, std::chars_format::general);
    // Leftover characters reject the whole text, so 12abc and 1e are not read as 12 and 1.
    if (r.ptr != end || r.ec == std::errc::invalid_argument) return kind_only(kdx_kind::not_number);
    // from_chars leaves d untouched when out of range; strtod supplies the limit instead, so 1e400
    // becomes infinity rather than 0.
    if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(p, end).c_str(), nullptr);
    return real_number(negative ? -d : d);
}

kdx_number kdx_number_of(const bson_iter_t* value) {
    switch (bson_iter_type(value)) {
    case BSON_TYPE_INT32: return integer_number(bson_iter_int32(value));
    case BSON_TYPE_INT64: return integer_number(bson_iter_int64(value));
    case BSON_TYPE_BOOL: return integer_number(bson_iter_bool(value) ? 1 : 0);
    case BSON_TYPE_DOUBLE: return real_number(bson_iter_double(value));
    case BSON_TYPE_DECIMAL128: return decimal_number(value);
    case BSON_TYPE_UTF8: {
        uint32_t n = 0;
        const char* text = bson_iter_utf8(value, &n);
        return kdx_number_from_text(text ? text : "", text ? n : 0);
    }
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return kind_only(kdx_kind::null);
    default: return kind_only(kdx_kind::no_form);
    }
}

bool kdx_number_to_int32(const kdx_number& n, int32_t* out) {
    int64_t i = 0;
    if (!kdx_number_to_int64(n, &i) || i < std::numeric_limits<int32_t>::min() ||
        i > std::numeric_limits<int32_t>::max())
        return false;
    *out = static_cast<int32_t>(i);
    return true;
}

bool kdx_number_to_int64(const kdx_number& n, int64_t* out) {
    if (n.kind == kdx_kind::integer) {
        *out = n.integer;
        return true;
    }
    if (n.kind != kdx_kind::real) return false;
    const double d = n.real;
    // The upper bound is exclusive because 2^63 itself is one past the largest int64_t, while
    // -2^63 fits. A fraction such as 3.5 is refused, not truncated.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -two_to_63 || d >= two_to_63) return false;
    *out = static_cast<int64_t>(d);
    return true;
}

bool kdx_number_to_double(const kdx_number& n, double* out) {
    if (n.kind == kdx_kind::real || (n.kind == kdx_kind::decimal && !n.exact && n.real_kept)) {
        *out = n.real;
        return true;
    }
    if (n.kind != kdx_kind::integer) return false;
    const double d = static_cast<double>(n.integer);
    // Casting back detects rounding: 9007199254740993 becomes 9007199254740992 and is refused. The
    // bound is tested first because integers near the maximum round up to 2^63, and casting that
    // back is undefined.
    if (d >= two_to_63 || static_cast<int64_t>(d) != n.integer) return false;
    *out = d;
    return true;
}

bool kdx_timestamp_from_text(const char* text, size_t size, SQL_TIMESTAMP_STRUCT* out) {
    const char* p = text;
    const char* end = text + size;
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0;
    // The length test must precede p[4] and p[7], which are read without a check of their own.
    if (!fixed_digits(p, end, 4, &year) || end - p < 10 || p[4] != '-' || !fixed_digits(p + 5, end, 2, &month) ||
        p[7] != '-' || !fixed_digits(p + 8, end, 2, &day))
        return false;
    p += 10;
    if (p < end) {
        if (*p != ' ' && *p != 'T') return false;
        ++p;
        if (end - p < 8 || !fixed_digits(p, end, 2, &hour) || p[2] != ':' || !fixed_digits(p + 3, end, 2, &minute) ||
            p[5] != ':' || !fixed_digits(p + 6, end, 2, &second))
            return false;
        p += 8;
        if (p < end && *p == '.') {
            ++p;
            int digits = 0;
            // The fraction is in billionths of a second, so the first digit weighs 100000000: .5
            // gives 500000000. A tenth digit is refused rather than dropped.
            uint32_t scale = 100000000;
            for (; p < end && digit(*p); ++p, ++digits) {
                if (digits == 9) return false;
                fraction += static_cast<uint32_t>(*p - '0') * scale;
                scale /= 10;
            }
            if (digits == 0) return false;
        }
        // A Z is accepted but shifts nothing, and an offset such as +02:00 fails the end test
        // below.
        if (p < end && *p == 'Z') ++p;
        if (p != end) return false;
    }
    // The month range is tested before days_in_month uses it as an index. A date alone arrives
    // here with its time at midnight.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    *out = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(year),
                                static_cast<SQLUSMALLINT>(month),
                                static_cast<SQLUSMALLINT>(day),
                                static_cast<SQLUSMALLINT>(hour),
                                static_cast<SQLUSMALLINT>(minute),
                                static_cast<SQLUSMALLINT>(second),
                                fraction};
    return true;
}

bool kdx_number_to_numeric(const kdx_number& n, SQL_NUMERIC_STRUCT* out) {
    if (n.kind == kdx_kind::decimal && n.exact) {
        *out = n.numeric;
        return true;
    }
    if (n.kind != kdx_kind::integer) return false;
    // Subtracting in unsigned arithmetic gives the magnitude of the smallest int64_t, whose signed
    // negation would overflow.
    const uint64_t magnitude = n.integer < 0 ? 0 - static_cast<uint64_t>(n.integer) : static_cast<uint64_t>(n.integer);
    // The precision is the digit count of the value itself: 0 gives 1 and -1200 gives 4.
    int32_t digits = 1;
    for (uint64_t m = magnitude; m >= 10; m /= 10) ++digits;
    return bigint_to_numeric(n.integer, out, digits, 0) == 0;
}
