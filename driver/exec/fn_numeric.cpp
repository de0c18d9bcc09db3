// The numeric functions. A result that no double or 32-bit integer holds
// (an overflow, an infinity) is 22003, never a wrapped or clamped number.
#include "fn_handlers.h"

#include <cmath>
#include <cstdint>

namespace {

// PI, DEGREES and RADIANS share this value so that they agree with each other: DEGREES(PI()) comes
// to 180 within rounding. Changing it for one of them alone would break that.
constexpr double approximate_pi = 3.14159;

// Marked noreturn because the callers go straight on to the calculation after their range test and
// rely on not coming back.
[[noreturn]] void domain_error(eval_context* context) { raise_function_error(context, diag_state::domain); }

// The common exit for double results. An infinity or a NaN becomes an out-of-range error here:
// EXP(710) overflows a double and ends this way instead of returning infinity.
Value* finite_double(eval_context* context, double d) {
    if (!std::isfinite(d)) fn_out_of_range(context);
    return fn_double(context, d);
}

// A one-argument function of a double.
template <class F>
Value* unary(eval_context* context, int32_t count, void** arguments, F f) {
    // The NULL test comes before the conversion, so f sees real numbers only and a NULL argument
    // yields a NULL of type double.
    if (fn_any_null(arguments, count)) return fn_null(context, VT_DOUBLE);
    // f runs before the finite check, so a handler that tests its own domain reports that error
    // first. ACOS(2) is a domain error, not the out-of-range error its NaN would cause.
    return finite_double(context, f(fn_double_of(fn_arg(arguments, count, 0))));
}

// The generator of RAND: the C library's classic one, kept per thread so
// that a seed given on one thread decides that thread's sequence alone.
thread_local uint32_t rand_state = 1;

// Advances the state in unsigned arithmetic, where wrapping is well defined, and returns 15 of its
// upper bits, a number from 0 to 32767. From the state 1 the new state is 1103527590, and dividing
// by 65536 gives 16838.
int32_t next_rand() {
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int32_t>((rand_state / 65536u) % 32768u);
}

} // namespace

TV_SCALAR_HANDLER(scalar_abs) {
    Value* x = fn_arg(arguments, count, 0);
    if (!x) return nullptr;
    // The NULL keeps the NUMERIC type for a NUMERIC argument; the other types get a double NULL,
    // integers included.
    if (fn_is_null(x)) return fn_null(context, x->type == VT_NUMERIC ? VT_NUMERIC : VT_DOUBLE);
    switch (x->type) {
    case VT_INTEGER:
        // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow. It has
        // to be refused before the next line.
        if (x->data.integer == INT32_MIN) fn_out_of_range(context);
        return fn_integer(context, x->data.integer < 0 ? -x->data.integer : x->data.integer);
    case VT_BIGINT: {
        if (x->data.bigint == INT64_MIN) fn_out_of_range(context);
        Value* v = fn_value(context, VT_BIGINT);
        if (v) v->data.bigint = x->data.bigint < 0 ? -x->data.bigint : x->data.bigint;
        return v;
    }
    case VT_NUMERIC: {
        // Works on a copy, so the argument stays as it was. Setting the sign alone keeps the
        // digits exact, which a detour through double could not promise.
        Value* v = duplicate_value(context->mem, x);
        if (v) v->data.numeric.sign = 1;
        return v;
    }
    default: return fn_double(context, std::fabs(get_double_from_value(x)));
    }
}

TV_SCALAR_HANDLER(scalar_acos) {
    return unary(context, count, arguments, [&](double x) {
        if (x < -1 || x > 1) domain_error(context);
        return std::acos(x);
    });
}

TV_SCALAR_HANDLER(scalar_asin) {
    return unary(context, count, arguments, [&](double x) {
        if (x < -1 || x > 1) domain_error(context);
        return std::asin(x);
    });
}

TV_SCALAR_HANDLER(scalar_atan) { return unary(context, count, arguments, [](double x) { return std::atan(x); }); }

TV_SCALAR_HANDLER(scalar_atan2) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_DOUBLE);
    return finite_double(context, std::atan2(fn_double_of(fn_arg(arguments, count, 0)),
                                             fn_double_of(fn_arg(arguments, count, 1))));
}

TV_SCALAR_HANDLER(scalar_ceiling) {
    // CEILING and FLOOR return an integer, so their NULL has that type too. A rounded value
    // outside 32 bits, such as 3000000000, is an error.
    if (fn_any_null(arguments, count)) return fn_null(context, VT_INTEGER);
    return fn_integer(context, fn_checked_int32(context, std::ceil(fn_double_of(fn_arg(arguments, count, 0)))));
}

TV_SCALAR_HANDLER(scalar_floor) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_INTEGER);
    return fn_integer(context, fn_checked_int32(context, std::floor(fn_double_of(fn_arg(arguments, count, 0)))));
}

TV_SCALAR_HANDLER(scalar_cos) { return unary(context, count, arguments, [](double x) { return std::cos(x); }); }
TV_SCALAR_HANDLER(scalar_sin) { return unary(context, count, arguments, [](double x) { return std::sin(x); }); }
TV_SCALAR_HANDLER(scalar_tan) { return unary(context, count, arguments, [](double x) { return std::tan(x); }); }
TV_SCALAR_HANDLER(scalar_exp) { return unary(context, count, arguments, [](double x) { return std::exp(x); }); }

TV_SCALAR_HANDLER(scalar_cot) {
    return unary(context, count, arguments, [&](double x) {
        const double t = std::tan(x);
        // Tested before the division, so that COT(0) is a domain error and not an infinity.
        if (t == 0) domain_error(context);
        return 1 / t;
    });
}

TV_SCALAR_HANDLER(scalar_degrees) {
    return unary(context, count, arguments, [](double x) { return x * 180 / approximate_pi; });
}

TV_SCALAR_HANDLER(scalar_radians) {
    return unary(context, count, arguments, [](double x) { return x * approximate_pi / 180; });
}

TV_SCALAR_HANDLER(scalar_log) {
    return unary(context, count, arguments, [&](double x) {
        // Zero is refused along with the negatives, since its logarithm is minus infinity.
        if (x <= 0) domain_error(context);
        return std::log(x);
    });
}

TV_SCALAR_HANDLER(scalar_log10) {
    return unary(context, count, arguments, [&](double x) {
        if (x <= 0) domain_error(context);
        return std::log10(x);
    });
}

TV_SCALAR_HANDLER(scalar_sqrt) {
    return unary(context, count, arguments, [&](double x) {
        if (x < 0) domain_error(context);
        return std::sqrt(x);
    });
}

TV_SCALAR_HANDLER(scalar_mod) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_INTEGER);
    const int32_t a = fn_int_of(context, fn_arg(arguments, count, 0));
    const int32_t b = fn_int_of(context, fn_arg(arguments, count, 1));
    // Must precede the remainder below, which is undefined in C++ for a zero divisor.
    if (b == 0) raise_function_error(context, diag_state::division_by_zero);
    // The most negative number divided by -1 has no quotient in 32 bits;
    // its remainder is 0.
    if (b == -1) return fn_integer(context, 0);
    // The sign follows the dividend: MOD(-7, 3) is -1.
    return fn_integer(context, a % b);
}

TV_SCALAR_HANDLER(scalar_pi) { return fn_double(context, approximate_pi); }

TV_SCALAR_HANDLER(scalar_power) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_DOUBLE);
    const double x = fn_double_of(fn_arg(arguments, count, 0));
    const int32_t y = fn_int_of(context, fn_arg(arguments, count, 1));
    // Zero to a negative power is a division by zero. Without this test pow would give an
    // infinity, which finite_double would report as out of range.
    if (x == 0 && y < 0) raise_function_error(context, diag_state::division_by_zero);
    return finite_double(context, std::pow(x, y));
}

TV_SCALAR_HANDLER(scalar_rand) {
    Value* seed = fn_arg(arguments, count, 0);
    // Without an argument the sequence goes on from the current state. A NULL seed returns NULL
    // and leaves the state alone.
    if (seed) {
        if (fn_is_null(seed)) return fn_null(context, VT_DOUBLE);
        rand_state = static_cast<uint32_t>(fn_int_of(context, seed));
    }
    // The result is the whole number from next_rand as a double, not a fraction between 0 and 1.
    // The same seed gives the same first number.
    return fn_double(context, next_rand());
}

TV_SCALAR_HANDLER(scalar_round) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_DOUBLE);
    const double x = fn_double_of(fn_arg(arguments, count, 0));
    const int32_t n = fn_int_of(context, fn_arg(arguments, count, 1));
    if (!std::isfinite(x)) fn_out_of_range(context);
    // A negative n rounds to the left of the decimal point: for ROUND(1234, -2) scaled is 12.34,
    // the floor of 12.84 is 12, and the result is 1200.
    const double c = std::pow(10.0, n);
    const double scaled = std::fabs(x) * c;
    // Beyond the digits a double holds there is nothing to round; below
    // them everything rounds to 0.
    if (!std::isfinite(scaled) || scaled >= 4503599627370496.0) return fn_double(context, x);
    // 10 to the power n underflows to 0 for a very negative n. Dividing by it below would give a
    // NaN and so a false out-of-range error.
    if (c == 0) return fn_double(context, 0);
    // Rounding the absolute value and restoring the sign afterwards sends halves away from zero:
    // ROUND(-2.5, 0) gives floor(3.0), hence -3.
    const double r = std::floor(scaled + 0.5) / c;
    return finite_double(context, x < 0 ? -r : r);
}

TV_SCALAR_HANDLER(scalar_truncate) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_DOUBLE);
    const double x = fn_double_of(fn_arg(arguments, count, 0));
    const int32_t n = fn_int_of(context, fn_arg(arguments, count, 1));
    if (!std::isfinite(x)) fn_out_of_range(context);
    const double c = std::pow(10.0, n);
    // The sign can stay in here, because trunc cuts toward zero on both sides: TRUNCATE(-2.75, 1)
    // scales to -27.5, cuts to -27 and gives -2.7.
    const double scaled = x * c;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return fn_double(context, x);
    if (c == 0) return fn_double(context, 0);
    return finite_double(context, std::trunc(scaled) / c);
}

TV_SCALAR_HANDLER(scalar_sign) {
    if (fn_any_null(arguments, count)) return fn_null(context, VT_INTEGER);
    const double x = fn_double_of(fn_arg(arguments, count, 0));
    return fn_integer(context, x < 0 ? -1 : (x > 0 ? 1 : 0));
}
