// Exact numerics and 64-bit integer arithmetic.
//
// A SQL_NUMERIC_STRUCT magnitude is an unsigned 128-bit integer, so the
// arithmetic works on unsigned __int128 with every overflow checked; texts go
// through plain decimal digit strings.
#include "diag_states.h"
#include "tvsupp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

typedef unsigned __int128 u128;

constexpr int max_magnitude_digits = 39; // 2^128 - 1 has 39 digits
// The longest text of a numeric: sign, "0.", 127 zeros and 39 digits (or 39
// digits and 128 zeros for a negative scale), and the terminator.
constexpr int numeric_text_size = 192;

// What a failed operation posts: NUMERIC arithmetic carries the ISO
// subclass origin, BIGINT arithmetic the evaluator's.
struct ArithmeticStates {
    const DiagState& division_by_zero;
    const DiagState& overflow;
};
constexpr ArithmeticStates numeric_states{diag_state::numeric_division_by_zero, diag_state::numeric_overflow};
constexpr ArithmeticStates bigint_states{diag_state::division_by_zero, diag_state::value_range};

// The magnitude's bytes are little-endian, as a 128-bit integer's are on a
// little-endian host: there they are copied whole.
static_assert(sizeof(u128) == SQL_MAX_NUMERIC_LEN);

u128 magnitude(const SQL_NUMERIC_STRUCT* n) {
    u128 m = 0;
    if constexpr (std::endian::native == std::endian::little) std::memcpy(&m, n->val, sizeof m);
    else
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | n->val[i];
    return m;
}

void set_magnitude(SQL_NUMERIC_STRUCT* n, u128 m) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(n->val, &m, sizeof m);
        return;
    }
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        n->val[i] = static_cast<SQLCHAR>(m & 0xFF);
        m >>= 8;
    }
}

// Zero is always stored positive, so that it prints as 0 and equals +0.
void store(SQL_NUMERIC_STRUCT* n, u128 m, bool negative, int32_t precision, int32_t scale) {
    set_magnitude(n, m);
    n->sign = (negative && m != 0) ? 0 : 1;
    n->precision = static_cast<SQLCHAR>(precision);
    n->scale = static_cast<SQLSCHAR>(scale);
}

bool negative(const SQL_NUMERIC_STRUCT* n) { return n->sign == 0 && magnitude(n) != 0; }

bool scale_fits(int32_t scale) { return scale >= SCHAR_MIN && scale <= SCHAR_MAX; }

// An exponent at *p ("E+30", "e-7": a letter, an optional sign and at
// least one digit), which moves *p past it; false, *p unchanged, for
// anything else. A magnitude beyond every numeric's reach is held at
// 100000.
bool read_exponent(const char** p, long* exponent) {
    const char* q = *p;
    if (*q != 'e' && *q != 'E') return false;
    ++q;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (*q < '0' || *q > '9') return false;
    long e = 0;
    for (; *q >= '0' && *q <= '9'; ++q)
        if (e < 100000) e = e * 10 + (*q - '0');
    *exponent = negative ? -e : e;
    *p = q;
    return true;
}

bool times_ten_power(u128* m, int32_t exponent) {
    for (int32_t i = 0; i < exponent; ++i)
        if (__builtin_mul_overflow(*m, static_cast<u128>(10), m)) return false;
    return true;
}

u128 divide_ten_power(u128 m, int32_t exponent) {
    for (int32_t i = 0; i < exponent && m != 0; ++i) m /= 10;
    return m;
}

// Decimal digits of a magnitude ("0" for zero); returns their count.
int digits_of(u128 m, char* out) {
    char reversed[max_magnitude_digits + 1];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\0';
    return n;
}

// The decimal text of a numeric into out (numeric_text_size bytes); with
// keep_scale the zeros its scale holds after the point stay.
int numeric_text(const SQL_NUMERIC_STRUCT* n, char* out, bool keep_scale = false) {
    char digits[max_magnitude_digits + 1];
    u128 m = magnitude(n);
    int count = digits_of(m, digits);
    int scale = n->scale;
    char* p = out;
    if (m != 0 && n->sign == 0) *p++ = '-';
    bool point = false;
    if (m == 0 && keep_scale && scale > 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < scale; ++i) *p++ = '0';
    } else if (m == 0 || scale == 0) {
        std::memcpy(p, digits, count);
        p += count;
    } else if (scale < 0) {
        std::memcpy(p, digits, count);
        p += count;
        for (int i = 0; i < -scale; ++i) *p++ = '0';
    } else if (scale < count) {
        std::memcpy(p, digits, count - scale);
        p += count - scale;
        *p++ = '.';
        std::memcpy(p, digits + count - scale, scale);
        p += scale;
        point = true;
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < scale - count; ++i) *p++ = '0';
        std::memcpy(p, digits, count);
        p += count;
        point = true;
    }
    if (point && !keep_scale) {
        while (p[-1] == '0') --p;
        if (p[-1] == '.') --p;
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

// Digits of m followed by pad zeros, compared as whole numbers.
int compare_scaled(u128 a, int pad_a, u128 b, int pad_b) {
    char da[max_magnitude_digits + 1], db[max_magnitude_digits + 1];
    int la = digits_of(a, da), lb = digits_of(b, db);
    if (a == 0) la = 0, pad_a = 0;
    if (b == 0) lb = 0, pad_b = 0;
    int length_a = la + pad_a, length_b = lb + pad_b;
    if (length_a != length_b) return length_a < length_b ? -1 : 1;
    for (int i = 0; i < length_a; ++i) {
        char ca = i < la ? da[i] : '0';
        char cb = i < lb ? db[i] : '0';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Reads a non-numeric operand as a numeric, as numeric_operation converts it.
int operand_to_numeric(const Value* v, const SQL_NUMERIC_STRUCT* other, SQL_NUMERIC_STRUCT* out) {
    switch (v->type) {
    case VT_NUMERIC:
        *out = v->data.numeric;
        return 0;
    case VT_INTEGER:
    case VT_BIT:
        return int_to_numeric(v->data.integer, out, 15, 0);
    case VT_BIGINT:
        return bigint_to_numeric(v->data.bigint, out, 20, 0);
    case VT_STRING:
        return string_to_numeric(v->data.text ? v->data.text : "", out, 20, 0);
    case VT_DOUBLE:
        return double_to_numeric(v->data.dbl, out, other->precision, other->scale);
    default:
        return double_to_numeric(get_double_from_value(v), out, other->precision, other->scale);
    }
}

bool truth_of(int comparison, int32_t op) {
    switch (op) {
    case TV_OP_LESS: return comparison < 0;
    case TV_OP_GREATER: return comparison > 0;
    case TV_OP_GREATER_EQUAL: return comparison >= 0;
    case TV_OP_LESS_EQUAL: return comparison <= 0;
    case TV_OP_EQUAL: return comparison == 0;
    default: return comparison != 0;
    }
}

bool known_operator(int32_t op) {
    return op == TV_OP_ADD || op == TV_OP_SUBTRACT || op == TV_OP_MULTIPLY || op == TV_OP_DIVIDE ||
           (op >= TV_OP_LESS && op <= TV_OP_NOT_EQUAL);
}

// Reports an arithmetic failure: through the exit with a context, else as
// a NULL result and the code.
int fail(eval_context* context, Value* result, int code, const ArithmeticStates& states) {
    if (context) {
        if (code == -1) tv_raise(context, states.division_by_zero);
        tv_raise(context, states.overflow);
    }
    result->null_indicator = -1;
    return code;
}

} // namespace

// ---------------------------------------------------------------------------
// Conversions

TV_API int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale) {
    if (!scale_fits(scale)) return TV_NUMERIC_OVERFLOW;
    bool neg = value < 0;
    u128 m = neg ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
    if (scale > 0 && !times_ten_power(&m, scale)) return TV_NUMERIC_OVERFLOW;
    if (scale < 0) m = divide_ten_power(m, -scale);
    store(numeric, m, neg, precision, scale);
    return 0;
}

TV_API int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale) {
    return bigint_to_numeric(value, numeric, precision, scale);
}

TV_API int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision) {
    return bigint_to_numeric(value, numeric, precision, 0);
}

TV_API int bigint_to_numeric_noscale(int64_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision) {
    return bigint_to_numeric(value, numeric, precision, 0);
}

// The integer part; a value beyond the 64-bit range is clamped and -2.
TV_API int numeric_to_bigint(const SQL_NUMERIC_STRUCT* numeric, int64_t* out) {
    u128 m = magnitude(numeric);
    int scale = numeric->scale;
    bool fits = true;
    if (scale > 0) m = divide_ten_power(m, scale);
    else if (scale < 0 && m != 0) fits = times_ten_power(&m, -scale);
    bool neg = numeric->sign == 0;
    u128 limit = neg ? static_cast<u128>(INT64_MAX) + 1 : static_cast<u128>(INT64_MAX);
    if (!fits || m > limit) {
        *out = neg ? INT64_MIN : INT64_MAX;
        return TV_NUMERIC_OVERFLOW;
    }
    *out = neg ? static_cast<int64_t>(-static_cast<__int128>(m)) : static_cast<int64_t>(m);
    return 0;
}

TV_API int numeric_to_int(const SQL_NUMERIC_STRUCT* numeric, int32_t* out) {
    int64_t wide = 0;
    int rc = numeric_to_bigint(numeric, &wide);
    if (wide > INT32_MAX || wide < INT32_MIN) {
        *out = wide > 0 ? INT32_MAX : INT32_MIN;
        return TV_NUMERIC_OVERFLOW;
    }
    *out = static_cast<int32_t>(wide);
    return rc;
}

TV_API int numeric_to_double(const SQL_NUMERIC_STRUCT* numeric, double* out) {
    // Reading the decimal text rounds once, correctly; a sum of powers of
    // two scaled by 10^-scale would round twice (0.3 would not be 0.3).
    char text[numeric_text_size];
    numeric_text(numeric, text);
    *out = std::strtod(text, nullptr);
    return 0;
}

TV_API int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale) {
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '-') neg = true, ++p;
    else if (*p == '+') ++p;

    u128 m = 0;
    int significant = 0;
    int fraction_digits = 0;
    bool in_fraction = false;
    for (;; ++p) {
        if (*p == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (*p < '0' || *p > '9') break;
        if (in_fraction) ++fraction_digits;
        if (significant == 0 && *p == '0') continue;
        if (++significant > max_magnitude_digits ||
            __builtin_mul_overflow(m, static_cast<u128>(10), &m) ||
            __builtin_add_overflow(m, static_cast<u128>(*p - '0'), &m))
            return TV_NUMERIC_OVERFLOW;
    }
    long exponent = 0;
    const bool scientific = read_exponent(&p, &exponent);
    int64_t stored_scale = int64_t{scale} + fraction_digits - exponent;
    // 1E+30 is the whole number it spells where the magnitude holds it,
    // and keeps a negative scale only where it does not.
    if (scientific && stored_scale < 0 && stored_scale >= -max_magnitude_digits) {
        u128 whole = m;
        if (times_ten_power(&whole, static_cast<int32_t>(-stored_scale))) {
            m = whole;
            stored_scale = 0;
        }
    }
    if (stored_scale < SCHAR_MIN || stored_scale > SCHAR_MAX) return TV_NUMERIC_OVERFLOW;
    store(numeric, m, neg, precision, static_cast<int32_t>(stored_scale));
    return 0;
}

TV_API int create_numeric(const char* text, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale) {
    if (!scale_fits(scale)) return TV_NUMERIC_OVERFLOW;
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t') ++p;
    char joined[numeric_text_size + 8];
    int n = 0;
    if (*p == '-' || *p == '+') joined[n++] = *p++;
    while (*p == '0' && p[1] >= '0' && p[1] <= '9') ++p;
    const char* integer = p;
    while (*p >= '0' && *p <= '9') ++p;
    int integer_length = static_cast<int>(p - integer);
    const char* fraction = "";
    int fraction_length = 0;
    if (*p == '.') {
        fraction = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        fraction_length = static_cast<int>(p - fraction);
    }
    // An exponent moves the point: the digits are split again where it
    // lands, zeros filling the places between the digits and the point.
    long exponent = 0;
    std::string shifted_integer, shifted_fraction;
    if (read_exponent(&p, &exponent) && exponent != 0) {
        const std::string digits = std::string(integer, integer_length) + std::string(fraction, fraction_length);
        const long size = static_cast<long>(digits.size());
        const long point = integer_length + exponent;
        if (digits.find_first_not_of('0') == std::string::npos) {
            // Zero at any exponent.
        } else if (point > max_magnitude_digits + size + 1) {
            return TV_NUMERIC_OVERFLOW;
        } else if (point >= size) {
            shifted_integer = digits + std::string(static_cast<size_t>(point - size), '0');
        } else if (point <= 0) {
            // Digits below every scale a numeric has read as zero.
            if (point > -SCHAR_MAX) shifted_fraction = std::string(static_cast<size_t>(-point), '0') + digits;
        } else {
            shifted_integer = digits.substr(0, static_cast<size_t>(point));
            shifted_fraction = digits.substr(static_cast<size_t>(point));
        }
        const size_t first = shifted_integer.find_first_not_of('0');
        shifted_integer.erase(0, first == std::string::npos ? shifted_integer.size() : first);
        integer = shifted_integer.c_str();
        integer_length = static_cast<int>(shifted_integer.size());
        fraction = shifted_fraction.c_str();
        fraction_length = static_cast<int>(shifted_fraction.size());
    }
    // A negative scale keeps the integer digits above 10^-scale (cut, as
    // the fraction is cut for a positive scale).
    int keep = scale < 0 ? integer_length + scale : integer_length;
    if (keep < 0) keep = 0;
    if (keep > max_magnitude_digits + 1) return TV_NUMERIC_OVERFLOW;
    std::memcpy(joined + n, integer, keep);
    n += keep;
    for (int i = 0; i < scale; ++i) joined[n++] = i < fraction_length ? fraction[i] : '0';
    joined[n] = '\0';
    return string_to_numeric(joined, numeric, precision, scale);
}

TV_API int double_to_numeric(double d, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale) {
    if (!std::isfinite(d) || !scale_fits(scale)) return TV_NUMERIC_OVERFLOW;
    double q;
    if (scale < 0) {
        q = d / std::pow(10.0, -scale);
        if (q != std::floor(q)) return 1;
    } else {
        q = d * std::pow(10.0, scale);
    }
    if (!std::isfinite(q) || std::fabs(q) >= 3.5e38) return TV_NUMERIC_OVERFLOW;
    // Below 2^64 the magnitude is the nearest integer, ties to even, as
    // "%.0f" rounds (both under the current rounding mode), and its sign
    // the sign bit, as "%.0f" writes one for -0.4 or -0.0: the digits need
    // not be written out and read back.
    const double whole = std::nearbyint(std::fabs(q));
    if (whole < 18446744073709551616.0) {
        store(numeric, static_cast<u128>(static_cast<uint64_t>(whole)), std::signbit(q), precision, scale);
        return 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", q);
    return string_to_numeric(text, numeric, precision, scale);
}

TV_API int numeric_to_string(const SQL_NUMERIC_STRUCT* numeric, char* out, int32_t out_length,
                             int32_t* length_out) {
    char text[numeric_text_size];
    numeric_text(numeric, text);
    return copy_str_bufferi(out, out_length, length_out, text);
}

TV_API int numeric_to_scaled_string(const SQL_NUMERIC_STRUCT* numeric, char* out, int32_t out_length,
                                    int32_t* length_out) {
    char text[numeric_text_size];
    numeric_text(numeric, text, true);
    return copy_str_bufferi(out, out_length, length_out, text);
}

TV_API int numeric_is_zero(const SQL_NUMERIC_STRUCT* numeric) { return magnitude(numeric) == 0; }

TV_API int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
    bool na = negative(a), nb = negative(b);
    if (na != nb) return na ? -1 : 1;
    int s = na ? -1 : 1;
    u128 ma = magnitude(a), mb = magnitude(b);
    int order;
    if (a->scale == b->scale) {
        order = ma < mb ? -1 : (ma > mb ? 1 : 0);
    } else {
        int top = a->scale > b->scale ? a->scale : b->scale;
        order = compare_scaled(ma, top - a->scale, mb, top - b->scale);
    }
    return s * order;
}

// ---------------------------------------------------------------------------
// Arithmetic

TV_API int add_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
    u128 ma = magnitude(a), mb = magnitude(b);
    int scale = a->scale;
    if (a->scale < b->scale) {
        if (!times_ten_power(&ma, b->scale - a->scale)) return TV_NUMERIC_OVERFLOW;
        scale = b->scale;
    } else if (b->scale < a->scale) {
        if (!times_ten_power(&mb, a->scale - b->scale)) return TV_NUMERIC_OVERFLOW;
    }
    bool na = negative(a), nb = negative(b);
    u128 m;
    bool neg;
    if (na == nb) {
        if (__builtin_add_overflow(ma, mb, &m)) return TV_NUMERIC_OVERFLOW;
        neg = na;
    } else if (ma >= mb) {
        m = ma - mb;
        neg = na;
    } else {
        m = mb - ma;
        neg = nb;
    }
    store(a, m, neg, a->precision, scale);
    return 0;
}

TV_API int subtract_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
    SQL_NUMERIC_STRUCT flipped = *b;
    flipped.sign = negative(b) ? 1 : (numeric_is_zero(b) ? 1 : 0);
    return add_numeric(a, &flipped);
}

TV_API int mult_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
    u128 m;
    if (__builtin_mul_overflow(magnitude(a), magnitude(b), &m)) return TV_NUMERIC_OVERFLOW;
    int32_t scale = a->scale + b->scale;
    if (!scale_fits(scale)) return TV_NUMERIC_OVERFLOW;
    store(a, m, negative(a) != negative(b), 0, scale);
    return 0;
}

// -1 for a zero divisor without a context (the dividend is left as it was).
TV_API int div_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, eval_context* context) {
    if (numeric_is_zero(b)) {
        if (context) tv_raise(context, diag_state::numeric_division_by_zero);
        return -1;
    }
    double da, db;
    numeric_to_double(a, &da);
    numeric_to_double(b, &db);
    double q = da / db;
    if (a->scale < 0) {
        // Rounded to the dividend's scale, as a positive scale rounds.
        double unit = std::pow(10.0, -a->scale);
        q = std::nearbyint(q / unit) * unit;
    }
    SQL_NUMERIC_STRUCT quotient;
    int rc = double_to_numeric(q, &quotient, a->precision, a->scale);
    if (rc == 0) *a = quotient;
    return rc;
}

// ---------------------------------------------------------------------------
// Operators on values

namespace {

constexpr int32_t widest_precision = 38;

// The digits of a divisor: a NUMERIC's own (the precision a value carries
// depends on how it was made), an integer type's as it is described.
int32_t divisor_precision(const Value* v) {
    switch (v->type) {
    case VT_NUMERIC: {
        char digits[max_magnitude_digits + 1];
        return digits_of(magnitude(&v->data.numeric), digits);
    }
    case VT_INTEGER:
    case VT_BIT: return 10;
    case VT_BIGINT: return 19;
    default: return 15;
    }
}

// a / b at the scale of a quotient of exact numerics: the dividend's scale
// and one digit more than the divisor has, at least 6 and at most 38 (the
// description of the quotient says the same). Exact where the magnitudes
// allow, through doubles where they do not.
int divide_scaled(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, int32_t b_precision, eval_context* context) {
    if (numeric_is_zero(b)) {
        if (context) tv_raise(context, diag_state::numeric_division_by_zero);
        return -1;
    }
    // a/b * 10^scale = ma * 10^(scale - sa + sb) / mb; a quotient too
    // large for its full scale keeps the fraction digits there is room for.
    const u128 divisor = magnitude(b);
    for (int32_t scale = std::max<int32_t>(a->scale, std::min(std::max(6, a->scale + b_precision + 1), widest_precision));
         scale >= a->scale && scale - a->scale + b->scale >= 0; --scale) {
        u128 numerator = magnitude(a);
        if (!times_ten_power(&numerator, scale - a->scale + b->scale)) continue;
        u128 q = numerator / divisor;
        const u128 r = numerator % divisor;
        if (r >= divisor - r) ++q; // half away from zero
        store(a, q, negative(a) != negative(b), widest_precision, scale);
        return 0;
    }
    const int32_t scale = a->scale;
    double da, db;
    numeric_to_double(a, &da);
    numeric_to_double(b, &db);
    SQL_NUMERIC_STRUCT quotient;
    const int rc = double_to_numeric(da / db, &quotient, widest_precision, scale);
    if (rc == 0) *a = quotient;
    return rc;
}

} // namespace

TV_API int numeric_operation(const Value* left, const Value* right, Value* result, eval_context* context,
                             int32_t op) {
    if (!known_operator(op) || !left || !right || !result) return 0;
    bool comparison = op >= TV_OP_LESS;
    bool left_numeric = left->type == VT_NUMERIC;
    const Value* numeric_operand = (right->type == VT_NUMERIC) ? right : left;

    if (left->null_indicator != 0 || right->null_indicator != 0) {
        if (comparison) {
            set_trivalue_in_value(result, 2);
        } else {
            tv_copy_value_record(result, numeric_operand);
            result->null_indicator = -1;
        }
        return 0;
    }

    if (comparison) {
        set_trivalue_in_value(result, truth_of(tv_compare_numbers(left, right), op) ? 1 : 0);
        return 0;
    }

    const SQL_NUMERIC_STRUCT* reference = &numeric_operand->data.numeric;
    SQL_NUMERIC_STRUCT l, r;
    int rc = operand_to_numeric(left, reference, &l);
    if (rc == 0) rc = operand_to_numeric(right, reference, &r);
    if (rc != 0) {
        tv_copy_value_record(result, numeric_operand);
        return fail(context, result, TV_NUMERIC_OVERFLOW, numeric_states);
    }

    SQL_NUMERIC_STRUCT datum;
    switch (op) {
    case TV_OP_ADD:
    case TV_OP_MULTIPLY: {
        bool into_right = right->type == VT_NUMERIC;
        tv_copy_value_record(result, numeric_operand);
        datum = into_right ? r : l;
        const SQL_NUMERIC_STRUCT& other = into_right ? l : r;
        rc = op == TV_OP_ADD ? add_numeric(&datum, &other) : mult_numeric(&datum, &other);
        break;
    }
    case TV_OP_SUBTRACT:
        tv_copy_value_record(result, left_numeric ? left : right);
        datum = l;
        rc = subtract_numeric(&datum, &r);
        break;
    default: // TV_OP_DIVIDE
        tv_copy_value_record(result, left_numeric ? left : right);
        datum = l;
        rc = divide_scaled(&datum, &r, divisor_precision(right), context);
        break;
    }
    if (rc != 0) {
        if (rc == 1) rc = TV_NUMERIC_OVERFLOW; // a quotient that a negative scale cannot hold
        return fail(context, result, rc, numeric_states);
    }
    result->type = VT_NUMERIC;
    result->data.numeric = datum;
    result->null_indicator = 0;
    return 0;
}

TV_API int bigint_operation(const Value* left, const Value* right, Value* result, eval_context* context,
                            int32_t op) {
    if (!known_operator(op) || !left || !right || !result) return 0;
    bool comparison = op >= TV_OP_LESS;
    if (left->null_indicator != 0 || right->null_indicator != 0) {
        if (comparison) {
            set_trivalue_in_value(result, 2);
        } else {
            result->type = VT_BIGINT;
            result->null_indicator = -1;
        }
        return 0;
    }
    if (comparison) {
        set_trivalue_in_value(result, truth_of(tv_compare_numbers(left, right), op) ? 1 : 0);
        return 0;
    }

    result->type = VT_BIGINT;
    int64_t l, r;
    if (!tv_value_to_int64(left, &l) || !tv_value_to_int64(right, &r))
        return fail(context, result, TV_NUMERIC_OVERFLOW, bigint_states);
    int64_t v = 0;
    bool overflow = false;
    switch (op) {
    case TV_OP_ADD: overflow = __builtin_add_overflow(l, r, &v); break;
    case TV_OP_SUBTRACT: overflow = __builtin_sub_overflow(l, r, &v); break;
    case TV_OP_MULTIPLY: overflow = __builtin_mul_overflow(l, r, &v); break;
    default:
        if (r == 0) return fail(context, result, -1, bigint_states);
        if (l == INT64_MIN && r == -1) overflow = true;
        else v = l / r;
        break;
    }
    if (overflow) return fail(context, result, TV_NUMERIC_OVERFLOW, bigint_states);
    result->data.bigint = v;
    result->null_indicator = 0;
    return 0;
}
