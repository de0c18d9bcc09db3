// Exact numerics, 64-bit integer operators and the error exit of evaluation.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Wide enough to hold all sixteen bytes of a numeric's val, so the tests can compare magnitudes
// exactly instead of through text.
typedef unsigned __int128 u128;

// The val bytes run from least to most significant, so the loop starts at byte 15 and shifts each
// lower byte in beneath it. With val[0] = 0x39 and val[1] = 0x30 the result is 0x3039, which is
// 12345.
u128 magnitude(const SQL_NUMERIC_STRUCT& n) {
    u128 m = 0;
    for (int i = 15; i >= 0; --i) m = (m << 8) | n.val[i];
    return m;
}

// Builds a numeric without the parser, so a test can choose magnitude, scale and sign
// independently, including a negative zero. A negative scale counts zeros before the point:
// make(12, -2) stands for 1200. The scale must fit a signed char.
SQL_NUMERIC_STRUCT make(u128 m, int scale, bool negative = false) {
    SQL_NUMERIC_STRUCT n{};
    // The cast keeps only the low eight bits of each shifted value, the inverse of magnitude().
    for (int i = 0; i < 16; ++i) n.val[i] = static_cast<SQLCHAR>(m >> (8 * i));
    n.scale = static_cast<SQLSCHAR>(scale);
    // In this structure 1 means positive and 0 means negative, so a zero-filled numeric would
    // carry the negative sign.
    n.sign = negative ? 0 : 1;
    n.precision = 38;
    return n;
}

// A numeric from its text at the text's own scale.
SQL_NUMERIC_STRUCT num(const char* text) {
    // A scale argument of 0 lets the parser take the scale from the digits, so "2.25" becomes 225
    // at scale 2. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value; after a bad parse the caller still gets a numeric.
    SQL_NUMERIC_STRUCT n{};
    EXPECT_EQ(string_to_numeric(text, &n, 38, 0), 0) << text;
    return n;
}

// Trailing zeros of the fraction are dropped in this form, so equal text does not prove equal
// scale; tests that care check n.scale as well. The buffer has room for the longest result, under
// 170 characters at the extreme scales.
std::string text(const SQL_NUMERIC_STRUCT& n) {
    char out[256];
    numeric_to_string(&n, out, sizeof out, nullptr);
    return out;
}

// This is 2^128 - 1, or 340282366920938463463374607431768211455, the largest magnitude a numeric
// can hold. One more must be reported as overflow.
const u128 all_ones = ~static_cast<u128>(0);

TEST(NumericText, FromText) {
    // Here scale is the argument passed in, while stored_scale is what the numeric must hold
    // afterwards. They differ when 0 is passed and the text has a fraction: "12.345" is stored at
    // scale 3.
    struct Case {
        const char* input;
        int scale;
        int rc;
        const char* printed;
        int stored_scale;
    };
    // A nonzero scale reinterprets the digits rather than rescaling the value: "12" at 2 is 0.12.
    // For "-1.5e-3" one fraction digit plus the exponent's three give 15 at scale 4. 1E+40 is past
    // 2^128 - 1, so it is held as 1 at scale -40, while 1E-200 would need a scale that a signed
    // char cannot hold. An exponent without digits is ignored.
    const Case cases[] = {
        {"12.345", 0, 0, "12.345", 3},
        {"340282366920938463463374607431768211455", 0, 0, "340282366920938463463374607431768211455", 0},
        {"340282366920938463463374607431768211456", 0, -2, "", 0},
        {"0000000000000000000000000000000000000000001", 0, 0, "1", 0},
        {"  -0.000", 0, 0, "0", 3},
        {"+007", 0, 0, "7", 0},
        {".5", 0, 0, "0.5", 1},
        {"-12.50", 0, 0, "-12.5", 2},
        {"12", 2, 0, "0.12", 2},
        {"12.5 ", 0, 0, "12.5", 1},
        // An exponent moves the point; a whole number is held at scale 0
        // where its magnitude fits, else at a negative scale.
        {"1E+30", 0, 0, "1000000000000000000000000000000", 0},
        {"1.2E+3", 0, 0, "1200", 0},
        {"-1.5e-3", 0, 0, "-0.0015", 4},
        {"1E+40", 0, 0, "10000000000000000000000000000000000000000", -40},
        {"0E-10", 0, 0, "0", 10},
        {"1E-200", 0, -2, "", 0},
        {"12e", 0, 0, "12", 0},
        {"12e+x", 0, 0, "12", 0},
    };
    for (const Case& c : cases) {
        // The numeric starts as 99 so that a failed parse which wrote anything would show, and so
        // that a successful one must replace old contents.
        SQL_NUMERIC_STRUCT n = make(99, 0);
        int rc = string_to_numeric(c.input, &n, 20, c.scale);
        EXPECT_EQ(rc, c.rc) << "input '" << c.input << "'";
        if (rc != 0) {
            EXPECT_EQ(magnitude(n), 99u) << "left untouched: '" << c.input << "'";
            continue;
        }
        EXPECT_EQ(text(n), c.printed) << "input '" << c.input << "'";
        EXPECT_EQ(n.scale, c.stored_scale) << "input '" << c.input << "'";
        // The sign is judged from the printed text, so "  -0.000", which prints as "0", must be
        // stored as positive.
        EXPECT_EQ(n.sign, c.printed[0] == '-' ? 0 : 1) << "input '" << c.input << "'";
    }
    SQL_NUMERIC_STRUCT max = num("340282366920938463463374607431768211455");
    // Checks the bits themselves, so that a parser and a printer with matching mistakes could not
    // agree with each other unnoticed.
    EXPECT_TRUE(magnitude(max) == all_ones);
}

TEST(NumericText, ToText) {
    struct Case {
        u128 magnitude;
        int scale;
        bool negative;
        const char* expected;
    };
    // The rows cover each way of placing the point: 1200 at scale 2 loses both fraction zeros, 5
    // at scale 3 gains leading zeros, and 5 at scale -2 gains two trailing ones. A zero prints
    // without a minus even when its sign says negative. Scale 127 is the largest a signed char can
    // hold.
    const Case cases[] = {
        {12345, 2, false, "123.45"},
        {1200, 2, false, "12"},
        {5, 3, false, "0.005"},
        {5, -2, false, "500"},
        {0, 0, true, "0"},
        {0, 3, true, "0"},
        {0, -2, false, "0"},
        {7, 0, true, "-7"},
        {all_ones, 0, false, "340282366920938463463374607431768211455"},
        {all_ones, 38, false, "3.40282366920938463463374607431768211455"},
        {1, 127, false, "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                        "000000000000000000000000000000000001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(make(c.magnitude, c.scale, c.negative)), c.expected) << "scale " << c.scale;

    // At the numeric's scale the zeros after the point stay.
    const struct {
        u128 magnitude;
        int scale;
        bool negative;
        const char* expected;
    } scaled[] = {
        {1250, 3, true, "-1.250"}, {0, 2, false, "0.00"}, {0, 2, true, "0.00"}, {5, 3, false, "0.005"},
        {500, 2, false, "5.00"},   {5, -2, false, "500"}, {7, 0, false, "7"},
    };
    // 1250 at scale 3 must print as "-1.250" here, where text() would give "-1.25". A negative
    // scale has no fraction to pad, so 5 at -2 is still "500".
    for (const auto& c : scaled) {
        char out[256];
        SQL_NUMERIC_STRUCT n = make(c.magnitude, c.scale, c.negative);
        numeric_to_scaled_string(&n, out, sizeof out, nullptr);
        EXPECT_STREQ(out, c.expected) << "scale " << c.scale;
    }

    // Six bytes leave room for five digits and the terminator. Truncation returns 1, keeps the
    // string terminated, and reports the full length of 8 so that a caller can tell how much space
    // was needed.
    char small[6];
    int32_t full = 0;
    SQL_NUMERIC_STRUCT eight_digits = make(12345678, 0);
    EXPECT_EQ(numeric_to_string(&eight_digits, small, sizeof small, &full), 1);
    EXPECT_STREQ(small, "12345");
    EXPECT_EQ(full, 8);
}

// Unlike string_to_numeric, create_numeric treats the scale as a target for the value, so "7" at
// scale 3 becomes 7000 and still means 7.
TEST(NumericText, CreateAtScale) {
    struct Case {
        const char* input;
        int scale;
        u128 magnitude;
        const char* printed;
    };
    // Digits beyond the scale are cut, not rounded: "-3.999" at 0 gives 3, and "99" at -3 gives 0.
    // An exponent is applied before the cut, so "1.23456E2" is 123.456 and gives 12345 at scale 2.
    const Case cases[] = {
        {"12.3456", 2, 1234, "12.34"},
        {"7", 3, 7000, "7"},
        {".5", 2, 50, "0.5"},
        {"-3.999", 0, 3, "-3"},
        {"1250", -2, 12, "1200"},
        {"99", -3, 0, "0"},
        {"1.2E+3", 0, 1200, "1200"},
        {"1.23456E2", 2, 12345, "123.45"},
        {"-2.5E-1", 3, 250, "-0.25"},
        {"1E-30", 2, 0, "0"},
        {"1E-30", 30, 1, "0.000000000000000000000000000001"},
        {"0E+100000", 2, 0, "0"},
        {"7e", 1, 70, "7"},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n{};
        // Stops at the first failure, since the checks below would otherwise read a numeric that
        // was not filled in.
        ASSERT_EQ(create_numeric(c.input, &n, 10, c.scale), 0) << c.input;
        EXPECT_TRUE(magnitude(n) == c.magnitude) << c.input << " at scale " << c.scale;
        // The requested scale must be kept even when the value was cut to zero, and a scale of 0
        // here really means 0.
        EXPECT_EQ(n.scale, c.scale) << c.input;
        EXPECT_EQ(text(n), c.printed) << c.input << " at scale " << c.scale;
    }
}

// A double becomes the numeric of its digits written at the scale ("%.0f"
// of d * 10^scale, rounded to even) and read back: the same numeric, sign
// and result whichever way the conversion gets there.
TEST(NumericConversion, DoublesAsTheirWrittenDigits) {
    // The halves test rounding to even. The large values lie around 2^63 and 2^64, where a path
    // through 64-bit integers stops being possible; 18446744073709549568 is the largest double
    // below 2^64. The literal 9223372036854775807.0 is itself rounded to 2^63.
    const double values[] = {0.5, 1.5, 2.5, -2.5, 3.5, -0.4, -0.0, 0.0, 0.1, 123.456, -123.456, 1e-7, 7.0,
                             4294967296.5, 9.2e18, 9223372036854775807.0, 1.8e19, 18446744073709549568.0,
                             18446744073709551616.0, 3e19, 1e30, -1e30, 0.125, 2.675, 1.0 / 3.0};
    for (const double d : values)
        for (const int scale : {0, 1, 2, 6, -2}) {
            // The divisor 100 fits only scale -2, the one negative scale in the list; another
            // would need its own power of ten.
            const double q = scale < 0 ? d / 100.0 : d * std::pow(10.0, scale);
            // At a negative scale a value that does not divide evenly is refused rather than
            // rounded, so there are no written digits to compare with. The next test covers that
            // refusal.
            if (scale < 0 && q != std::floor(q)) continue;
            char written[64];
            std::snprintf(written, sizeof written, "%.0f", q);
            SQL_NUMERIC_STRUCT expected{}, actual{};
            const int expected_rc = string_to_numeric(written, &expected, 30, scale);
            ASSERT_EQ(double_to_numeric(d, &actual, 30, scale), expected_rc) << d << " at scale " << scale;
            // Comparing all the bytes covers precision, scale, sign and magnitude together. For
            // example, 2.5 at scale 0 is written "2" and 3.5 is written "4", while -0.4 is written
            // "-0" and must end as a positive zero.
            EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
                << d << " at scale " << scale << ": " << text(actual) << ", written " << written;
        }
}

TEST(NumericConversion, Doubles) {
    SQL_NUMERIC_STRUCT n = make(99, 0);
    // 1234.5 in hundreds is 12.345, which is not whole, so the result is 1 and the earlier 99 must
    // survive. 1200 divides evenly and is stored as 12.
    EXPECT_EQ(double_to_numeric(1234.5, &n, 10, -2), 1);
    EXPECT_TRUE(magnitude(n) == 99) << "not whole at scale -2 leaves the numeric";
    ASSERT_EQ(double_to_numeric(1200, &n, 10, -2), 0);
    EXPECT_TRUE(magnitude(n) == 12);
    EXPECT_EQ(n.scale, -2);
    ASSERT_EQ(double_to_numeric(-2.5, &n, 10, 1), 0);
    EXPECT_EQ(text(n), "-2.5");
    // Too large, not a number and infinite all give the same range code, -2.
    EXPECT_EQ(double_to_numeric(1e40, &n, 10, 0), -2);
    EXPECT_EQ(double_to_numeric(0.0 / 0.0, &n, 10, 0), -2);
    EXPECT_EQ(double_to_numeric(1.0 / 0.0, &n, 10, 0), -2);

    double d = 0;
    // 2^127 sets the highest bit of val[15], so a conversion that treated the magnitude as signed
    // would yield a negative number.
    SQL_NUMERIC_STRUCT top = make(static_cast<u128>(1) << 127, 0);
    numeric_to_double(&top, &d);
    EXPECT_DOUBLE_EQ(d, 1.7014118346046923e38);
    // Multiplying 3 by the double 0.1 gives 0.30000000000000004, one step above the double nearest
    // to 0.3. The exact comparison rejects it.
    SQL_NUMERIC_STRUCT tenths = num("0.3");
    numeric_to_double(&tenths, &d);
    EXPECT_EQ(d, 0.3) << "the nearest double, not 3 * 0.1";
    SQL_NUMERIC_STRUCT negative = num("-1.25");
    numeric_to_double(&negative, &d);
    EXPECT_EQ(d, -1.25);
}

TEST(NumericConversion, Integers) {
    struct Case {
        const char* input;
        int rc;
        int64_t expected;
    };
    // A fraction is dropped toward zero, so -12.99 gives -12. An overflow returns -2 and still
    // stores the upper limit. The last input is 2^100, whose low 64 bits are all zero: looking at
    // those alone would wrongly give 0 with success.
    const Case cases[] = {
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", -2, INT64_MAX},
        {"-12.99", 0, -12},
        {"1267650600228229401496703205376", -2, INT64_MAX},
    };
    for (const Case& c : cases) {
        int64_t out = 0;
        SQL_NUMERIC_STRUCT n = num(c.input);
        EXPECT_EQ(numeric_to_bigint(&n, &out), c.rc) << c.input;
        EXPECT_EQ(out, c.expected) << c.input;
    }
    // 3000000000 fits in 64 bits but not in 32, so the limit applied must be that of the target
    // type.
    int32_t small = 0;
    SQL_NUMERIC_STRUCT big = num("3000000000");
    EXPECT_EQ(numeric_to_int(&big, &small), -2);
    EXPECT_EQ(small, INT32_MAX);
    SQL_NUMERIC_STRUCT n;
    // The value is kept and the magnitude is scaled: -42 at scale 2 holds 4200 and prints as
    // "-42".
    ASSERT_EQ(int_to_numeric(-42, &n, 10, 2), 0);
    EXPECT_EQ(text(n), "-42");
    EXPECT_TRUE(magnitude(n) == 4200);
    // The magnitude of INT64_MIN is 2^63, which no int64_t can hold, so plain negation would
    // overflow.
    ASSERT_EQ(bigint_to_numeric(INT64_MIN, &n, 20, 0), 0);
    EXPECT_EQ(text(n), "-9223372036854775808");
    // A negative scale cuts the low digits: -1299 in hundreds is 12, printed as "-1200".
    ASSERT_EQ(bigint_to_numeric(-1299, &n, 20, -2), 0);
    EXPECT_EQ(text(n), "-1200");
    ASSERT_EQ(bigint_to_numeric(-5, &n, 20, -2), 0);
    EXPECT_EQ(n.sign, 1) << "a zero from scaling is positive";
    // 2^63 - 1 times 10^30 is about 9.2 * 10^48, far above the limit of about 3.4 * 10^38.
    EXPECT_EQ(bigint_to_numeric(INT64_MAX, &n, 20, 30), -2);
}

TEST(NumericCompare, Table) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Equality ignores scale, so 150 at scale 2 equals 15 at scale 1. In the last pair both
    // magnitudes are 2^128 - 1 but the scales are 0 and 39; bringing them to a common scale would
    // not fit in 128 bits.
    const Case cases[] = {
        {"1.50", "1.5", 0},   {"-2", "-10", 1},  {"-0", "0", 0},          {"0.1", "0.09", 1},
        {"-0.1", "0", -1},    {"100", "99.999", 1}, {"1", "1.0000000001", -1},
        {"340282366920938463463374607431768211455", "0.340282366920938463463374607431768211455", 1},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT a = num(c.a), b = num(c.b);
        int got = numeric_compare(&a, &b), back = numeric_compare(&b, &a);
        // Reduces the result to -1, 0 or 1, because only its sign matters. Swapping the operands
        // must turn the sign around.
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.b << " vs " << c.a;
    }
}

// Each operation writes its result over the first operand. It returns 0 on success, -1 for
// division by zero and -2 for overflow, and a failure must leave that operand as it was.
TEST(NumericArithmetic, Table) {
    enum Op { ADD, SUB, MUL, DIV };
    struct Case {
        Op op;
        const char* a;
        const char* b;
        int rc;
        const char* expected; // the dividend as it stays on failure
    };
    const char* two127 = "170141183460469231731687303715884105728";
    // Doubling 2^127 or squaring 2^64 gives 2^128, one past the limit. Adding 0.1 to the maximum
    // fails because scale 1 would need ten times the magnitude. A quotient keeps the dividend's
    // scale: "1.0" / "3" has one fraction digit, and -3.5 becomes -4 where cutting would give -3.
    const Case cases[] = {
        {ADD, "1.5", "2.25", 0, "3.75"},
        {ADD, "5", "-7", 0, "-2"},
        {ADD, "-5", "5", 0, "0"},
        {ADD, two127, two127, -2, two127},
        {ADD, "340282366920938463463374607431768211455", "0.1", -2, "340282366920938463463374607431768211455"},
        {SUB, "1", "1.25", 0, "-0.25"},
        {SUB, "-3", "-3", 0, "0"},
        {MUL, "1.5", "-2.5", 0, "-3.75"},
        {MUL, "0", "-5", 0, "0"},
        {MUL, two127, "2", -2, two127},
        {MUL, "18446744073709551616", "18446744073709551616", -2, "18446744073709551616"},
        {DIV, "1.0", "3", 0, "0.3"},
        {DIV, "-7", "2", 0, "-4"}, // rounded to the dividend's scale
        {DIV, "5", "0", -1, "5"},
        {DIV, "5", "-0.00", -1, "5"},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT a = num(c.a), b = num(c.b);
        // With a null context div_numeric reports failure through its return value, so the table
        // can check the code directly.
        int rc = c.op == ADD ? add_numeric(&a, &b)
                 : c.op == SUB ? subtract_numeric(&a, &b)
                 : c.op == MUL ? mult_numeric(&a, &b)
                               : div_numeric(&a, &b, nullptr);
        EXPECT_EQ(rc, c.rc) << c.a << " op" << c.op << " " << c.b;
        EXPECT_EQ(text(a), c.expected) << c.a << " op" << c.op << " " << c.b;
        // Text cannot show this, as a zero prints without a sign either way. It matters for -5 + 5
        // and 0 * -5.
        if (magnitude(a) == 0) {
            EXPECT_EQ(a.sign, 1) << "zero is positive: " << c.a << " op" << c.op << " " << c.b;
        }
    }
    // The sum takes the larger of the two scales, here 375 at scale 2.
    SQL_NUMERIC_STRUCT a = num("1.5"), b = num("2.25");
    add_numeric(&a, &b);
    EXPECT_EQ(a.scale, 2);
    // 1200 / 7 is about 171.4, or 1.71 hundreds, which rounds to 2 and reads as 200.
    SQL_NUMERIC_STRUCT neg_scale = make(12, -2);
    SQL_NUMERIC_STRUCT seven = num("7");
    ASSERT_EQ(div_numeric(&neg_scale, &seven, nullptr), 0);
    EXPECT_EQ(text(neg_scale), "200") << "1200 / 7 at scale -2";
}

// ---------------------------------------------------------------------------
// Operators on values and the error exit

class ValueOperators : public ::testing::Test {
protected:
    // The memory handle comes first because the error header is allocated from it. The context
    // points to the statement and the statement to the header, which is how an operator given only
    // a context can post a diagnostic.
    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        diag = CreateErrorHeader(mem, nullptr);
        diag->odbc_version = 3;
        statement.kind = NODE_STATEMENT;
        statement.memory = mem;
        statement.diag = diag;
        context.statement = &statement;
        context.mem = mem;
    }
    // Values made by the fixture belong to this handle, so the tests do not free them one by one.
    void TearDown() override { tv_mem_release_handle(mem); }

    Value* integer(int32_t v) { return make_value(VT_INTEGER, [&](Value* x) { x->data.integer = v; }); }
    Value* bigint(int64_t v) { return make_value(VT_BIGINT, [&](Value* x) { x->data.bigint = v; }); }
    Value* dbl(double v) { return make_value(VT_DOUBLE, [&](Value* x) { x->data.dbl = v; }); }
    Value* numeric(const char* t) { return make_value(VT_NUMERIC, [&](Value* x) { x->data.numeric = num(t); }); }
    // The value borrows the caller's characters instead of copying them. The text must outlive the
    // value and must not be written to; string literals meet the first need. The length excludes
    // the terminator.
    Value* string(const char* t) {
        return make_value(VT_STRING, [&](Value* x) {
            x->data.text = const_cast<char*>(t);
            x->length = static_cast<int32_t>(std::strlen(t));
        });
    }
    Value* result() { return NewValue(mem, 0); }

    // Runs an operator the way the evaluator's guard does.
    int guarded(int (*fn)(const Value*, const Value*, Value*, eval_context*, int32_t), const Value* l,
                const Value* r, Value* out, int32_t op) {
        // The operator's own return value is dropped. The result is 0 when it finishes and -1 when
        // it leaves through the error exit, so a failure counts here only if it takes that exit.
        return eval_guarded(&context, [&] { fn(l, r, out, &context, op); });
    }

    // Records are numbered from 1. The five-character state and the message are joined so that one
    // comparison checks both; a missing record gives an empty string.
    std::string diagnostic(int32_t n) {
        char state[6] = {};
        char message[512] = {};
        if (GetDiagRec(diag, n, state, nullptr, message, sizeof message, nullptr) != 0) return "";
        return std::string(state) + " " + message;
    }

    // The type must match the data member that fill writes, since the operators choose how to read
    // the value by its type.
    template <class F>
    Value* make_value(int32_t type, F fill) {
        Value* v = NewValue(mem, 0);
        v->type = type;
        fill(v);
        return v;
    }

    mem_handle* mem = nullptr;
    ErrorHeader* diag = nullptr;
    tv_stmt_prefix statement{};
    eval_context context{};
};

TEST_F(ValueOperators, NumericOperation) {
    struct Case {
        const char* name;
        Value* left;
        Value* right;
        int32_t op;
        const char* expected; // text of the NUMERIC result, or "T"/"F"
    };
    // Divisor 3.0 has two digits, so the minimum of six applies. INTEGER 3 adds eleven places,
    // giving twelve after 1.0 and eleven after -2. With 10^30 only eight places remain within 38
    // digits. NUMERIC 1 against DOUBLE 1.4 must not round to the numeric's scale, and 2^62 against
    // 2^62 + 1 must not pass through doubles, where they would be equal.
    const Case cases[] = {
        // A quotient keeps the dividend's scale and a digit more than the
        // divisor has, at least 6; a large one the fraction there is room for.
        {"INTEGER 1 / NUMERIC 3.0", integer(1), numeric("3.0"), TV_OP_DIVIDE, "0.333333"},
        {"NUMERIC 1.0 / INTEGER 3", numeric("1.0"), integer(3), TV_OP_DIVIDE, "0.333333333333"},
        {"NUMERIC 7 / NUMERIC 10000000", numeric("7"), numeric("10000000"), TV_OP_DIVIDE, "0.0000007"},
        {"NUMERIC -2 / INTEGER 3", numeric("-2"), integer(3), TV_OP_DIVIDE, "-0.66666666667"},
        {"NUMERIC 10^30 / INTEGER 3", numeric("1000000000000000000000000000000"), integer(3), TV_OP_DIVIDE,
         "333333333333333333333333333333.33333333"},
        {"NUMERIC 1.5 + INTEGER 2", numeric("1.5"), integer(2), TV_OP_ADD, "3.5"},
        {"INTEGER 2 - NUMERIC 0.5", integer(2), numeric("0.5"), TV_OP_SUBTRACT, "1.5"},
        {"NUMERIC 0.5 - BIGINT 2", numeric("0.5"), bigint(2), TV_OP_SUBTRACT, "-1.5"},
        {"NUMERIC -5 + NUMERIC 5", numeric("-5"), numeric("5"), TV_OP_ADD, "0"},
        {"BIGINT * NUMERIC", bigint(INT64_MIN), numeric("2"), TV_OP_MULTIPLY, "-18446744073709551616"},
        {"NUMERIC 1 < DOUBLE 1.4", numeric("1"), dbl(1.4), TV_OP_LESS, "T"},
        {"DOUBLE 1.4 > NUMERIC 1", dbl(1.4), numeric("1"), TV_OP_GREATER, "T"},
        {"NUMERIC 1 = DOUBLE 1.4", numeric("1"), dbl(1.4), TV_OP_EQUAL, "F"},
        {"NUMERIC 0.3 = DOUBLE 0.3", numeric("0.3"), dbl(0.3), TV_OP_EQUAL, "T"},
        {"NUMERIC 2.50 = TEXT '2.5'", numeric("2.50"), string("2.5"), TV_OP_EQUAL, "T"},
        {"BIGINT 2^62 < NUMERIC 2^62+1", bigint(INT64_C(4611686018427387904)), numeric("4611686018427387905"),
         TV_OP_LESS, "T"},
        {"NUMERIC 2 <> INTEGER 2", numeric("2"), integer(2), TV_OP_NOT_EQUAL, "F"},
    };
    for (const Case& c : cases) {
        Value* out = result();
        // Ends the test on failure, as the output would hold no result to check; the posted
        // diagnostic is added to explain why.
        ASSERT_EQ(guarded(numeric_operation, c.left, c.right, out, c.op), 0) << c.name << ": " << diagnostic(1);
        // Number texts begin with a digit or a minus, so the first character is enough to tell a
        // truth value from a numeric result. Truth values are returned as VT_INTEGER.
        if (c.expected[0] == 'T' || c.expected[0] == 'F') {
            EXPECT_EQ(out->type, VT_INTEGER) << c.name;
            EXPECT_EQ(get_trivalue_from_value(out), c.expected[0] == 'T' ? 1 : 0) << c.name;
        } else {
            EXPECT_EQ(out->type, VT_NUMERIC) << c.name;
            EXPECT_EQ(text(out->data.numeric), c.expected) << c.name;
            EXPECT_EQ(out->owner, mem) << c.name;
        }
    }
}

TEST_F(ValueOperators, BigintOperation) {
    struct Case {
        int64_t left;
        int32_t op;
        int64_t right;
        int rc;           // without a context
        int64_t expected; // when rc is 0
    };
    // Quotients are cut toward zero, so -7 / 2 is -3. INT64_MIN / -1 would be 2^63 and must be
    // caught before the machine division, which is undefined for it. 2^32 * 2^32 would wrap to 0.
    // 3037000499 is the largest integer whose square fits.
    const Case cases[] = {
        {7, TV_OP_DIVIDE, -2, 0, -3},
        {-7, TV_OP_DIVIDE, 2, 0, -3},
        {1, TV_OP_DIVIDE, 0, -1, 0},
        {INT64_MIN, TV_OP_DIVIDE, -1, -2, 0},
        {INT64_MAX, TV_OP_ADD, 1, -2, 0},
        {INT64_MIN, TV_OP_SUBTRACT, 1, -2, 0},
        {INT64_C(4294967296), TV_OP_MULTIPLY, INT64_C(4294967296), -2, 0},
        {INT64_C(3037000499), TV_OP_MULTIPLY, INT64_C(3037000499), 0, INT64_C(9223372030926249001)},
        {-1, TV_OP_ADD, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Value* out = result();
        // The output starts as a plausible BIGINT 12345, so a failure that forgot to mark it null
        // would leave a stale number looking like a result.
        out->type = VT_BIGINT;
        out->data.bigint = 12345;
        // Without a context there is no error exit to take, so the operator returns its code: -1
        // for division by zero, -2 for overflow.
        int rc = bigint_operation(bigint(c.left), bigint(c.right), out, nullptr, c.op);
        EXPECT_EQ(rc, c.rc) << c.left << " op" << c.op << " " << c.right;
        if (rc == 0) {
            EXPECT_EQ(out->null_indicator, 0);
            EXPECT_EQ(out->data.bigint, c.expected) << c.left << " op" << c.op << " " << c.right;
        } else {
            EXPECT_NE(out->null_indicator, 0) << "no number on failure: " << c.left << " op" << c.op << " " << c.right;
        }
    }

    struct Compare {
        const char* name;
        Value* left;
        Value* right;
        int32_t op;
        int expected;
    };
    // Each row fails under a careless conversion. 4294967297 is 2^32 + 1, which cut to 32 bits
    // equals 1. 2^53 + 1 rounds to 2^53 as a double, which would hide the difference, and 1.4 cut
    // to an integer would equal 1.
    const Compare comparisons[] = {
        {"BIGINT 1 < DOUBLE 1.4", bigint(1), dbl(1.4), TV_OP_LESS, 1},
        {"BIGINT 1 = DOUBLE 1.4", bigint(1), dbl(1.4), TV_OP_EQUAL, 0},
        {"INTEGER 1 = BIGINT 4294967297", integer(1), bigint(INT64_C(4294967297)), TV_OP_EQUAL, 0},
        {"BIGINT 2^53+1 > DOUBLE 2^53", bigint(INT64_C(9007199254740993)), dbl(9007199254740992.0), TV_OP_GREATER, 1},
        {"BIGINT -1 < INTEGER 0", bigint(-1), integer(0), TV_OP_LESS, 1},
        {"BIGINT 5 >= TEXT '4.5'", bigint(5), string("4.5"), TV_OP_GREATER_EQUAL, 1},
    };
    for (const Compare& c : comparisons) {
        Value* out = result();
        bigint_operation(c.left, c.right, out, nullptr, c.op);
        EXPECT_EQ(get_trivalue_from_value(out), c.expected) << c.name;
    }

    // A null operand makes the comparison unknown, read back as 2, even though both sides hold 3.
    Value* unknown = result();
    Value* missing = bigint(3);
    missing->null_indicator = -1;
    bigint_operation(missing, bigint(3), unknown, nullptr, TV_OP_EQUAL);
    EXPECT_EQ(get_trivalue_from_value(unknown), 2);

    // 1e19 is above the BIGINT limit of about 9.22 * 10^18, so it must be refused rather than
    // converted.
    Value* out = result();
    EXPECT_EQ(bigint_operation(dbl(1e19), bigint(1), out, nullptr, TV_OP_ADD), -2)
        << "a double beyond 64 bits is not a number to add";
}

TEST_F(ValueOperators, ErrorExitPostsOnceAndReturnsMinusOne) {
    struct Case {
        const char* name;
        // Both operators share this signature, which lets one table drive them through the same
        // guard.
        int (*fn)(const Value*, const Value*, Value*, eval_context*, int32_t);
        Value* left;
        Value* right;
        int32_t op;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"BIGINT / 0", bigint_operation, bigint(1), bigint(0), TV_OP_DIVIDE, "22012 [Tervale ODBC]Division by zero"},
        {"BIGINT MIN / -1", bigint_operation, bigint(INT64_MIN), bigint(-1), TV_OP_DIVIDE,
         "22003 [Tervale ODBC]Numeric value out of range"},
        {"BIGINT MAX * 2", bigint_operation, bigint(INT64_MAX), bigint(2), TV_OP_MULTIPLY,
         "22003 [Tervale ODBC]Numeric value out of range"},
        {"NUMERIC / INTEGER 0", numeric_operation, numeric("5.5"), integer(0), TV_OP_DIVIDE,
         "22012 [Tervale ODBC]Division by zero"},
        {"NUMERIC overflow", numeric_operation, numeric("340282366920938463463374607431768211455"), integer(1),
         TV_OP_ADD, "22003 [Tervale ODBC]Numeric value out of range"},
        {"NUMERIC * NUMERIC overflow", numeric_operation, numeric("18446744073709551616"),
         numeric("18446744073709551616"), TV_OP_MULTIPLY, "22003 [Tervale ODBC]Numeric value out of range"},
    };
    for (const Case& c : cases) {
        // The header and context are shared by all rows, so both are reset first; otherwise the
        // record count and status could come from an earlier row.
        SetupErrorHeader(diag, 0);
        context.status = 0;
        Value* out = result();
        // The failure must show in four places: the guard's result, the context's status, the
        // header's return code and exactly one record. A second record would mean the error was
        // posted again on its way out.
        EXPECT_EQ(guarded(c.fn, c.left, c.right, out, c.op), -1) << c.name;
        EXPECT_EQ(context.status, -1) << c.name;
        EXPECT_EQ(diag->record_count, 1) << c.name;
        EXPECT_EQ(diag->return_code, -1) << c.name;
        EXPECT_EQ(diagnostic(1), c.diagnostic) << c.name;
    }

    // Memory made under the guard before the exit stays accounted for by the
    // handle; objects with destructors unwind.
    SetupErrorHeader(diag, 0);
    // The flag lives outside the lambda so that it can still be read after Sentinel is gone. It
    // turns true only if the exit runs destructors on its way out.
    bool unwound = false;
    struct Sentinel {
        bool* flag;
        ~Sentinel() { *flag = true; }
    };
    int rc = eval_guarded(&context, [&] {
        Sentinel s{&unwound};
        // Nothing in the lambda frees this copy, and the exit skips whatever would follow. It is
        // made from mem, so releasing the handle in TearDown covers it.
        Value* scratch = duplicate_value(mem, numeric("1"));
        // The same division that returns -1 with a null context leaves through the guard when
        // given one, so the next line is reached only if the exit failed to happen.
        div_numeric(&scratch->data.numeric, &numeric("0")->data.numeric, &context);
        ADD_FAILURE() << "the exit must not return";
    });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(diag->record_count, 1);
    EXPECT_EQ(diagnostic(1), "22012 [Tervale ODBC]Division by zero");
}

} // namespace
