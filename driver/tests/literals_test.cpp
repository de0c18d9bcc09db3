// Literal makers, class by class: the values made from token texts, and the
// texts that form no value of their class.
#include "literals.h"
#include "sql92parse.h"
#include "plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns token texts into literal values through the makers and checks the type, payload, length,
// precision and scale that come back, or a null pointer where the text forms no value. The cases
// sit in tables run by a loop, and in several of them a type or kind of 0 marks a text that must
// be refused. SetUp opens one memory handle per test, the makers and parse contexts are given it,
// and TearDown releases it, so the tests free no value singly. Intervals and item names need
// parser nodes, so those tests run sql_parse first and walk from the root's statement list to the
// select items.
class Literals : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }
};

// Two upper-case digits per byte, counted by the value's length and not by a terminator, so a zero
// byte shows as 00 and a value of length 0 gives an empty string.
std::string bytes_of(const Value* v) {
    std::string out;
    char hex[4];
    for (int32_t i = 0; i < v->length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", v->data.bytes[i]);
        out += hex;
    }
    return out;
}

// Reads the 16 value bytes as one unsigned number, least significant byte first, and ignores sign
// and scale. Bytes 4B 61 BC followed by zeros are 0xBC614B, which gives "12345675"; with scale 1
// that stands for 1234567.5.
std::string magnitude_of(const SQL_NUMERIC_STRUCT& n) {
    unsigned __int128 v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one. The 16 bytes
    // fill the 128 bits exactly and nothing is shifted out.
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
    std::string digits;
    // The body runs once before the test, so a magnitude of zero gives "0" and not an empty
    // string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    return digits;
}

// The first and last quote are taken off and what lies between is kept as it stands: 'it's' yields
// it's, and a line break survives. A lone quote cannot both open and close a string, so it forms
// no value, and neither does a text without quotes.
TEST_F(Literals, Strings) {
    struct Case {
        const char* text;
        const char* value; // null: no value
    };
    const Case cases[] = {
        {"''", ""}, {"'ab'", "ab"}, {"'it's'", "it's"}, {"'a\nb'", "a\nb"}, {"'", nullptr}, {"ab", nullptr},
    };
    for (const Case& c : cases) {
        Value* v = make_literal(LIT_STRING, c.text, mem);
        if (!c.value) {
            EXPECT_EQ(v, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->kind, NODE_VALUE);
        EXPECT_EQ(v->type, VT_STRING) << c.text;
        // The length leaves out the terminator, while the string comparison below needs one, so
        // both must hold for the value, also for the empty string of length 0.
        EXPECT_EQ(v->length, static_cast<int32_t>(std::strlen(c.value))) << c.text;
        EXPECT_STREQ(v->data.text, c.value) << c.text;
    }
}

// A bit literal needs at least one digit, and b'10' still makes a single bit. A hexadecimal
// literal may be empty and is then a binary value of length 0, not a refusal. An odd count of
// digits gains a zero in front: ABC becomes the bytes 0A BC, and 0x1 becomes 01. Quoted parts
// after the first are joined on, so 'ab' 'cd' is AB CD.
TEST_F(Literals, BitsAndBinary) {
    struct Case {
        int32_t literal_class;
        const char* text;
        int32_t type;      // 0: no value
        const char* value; // the bit, or the bytes in hexadecimal
    };
    const Case cases[] = {
        {LIT_BIT, "B'0'", VT_BIT, "0"},         {LIT_BIT, "B'1'", VT_BIT, "1"},
        {LIT_BIT, "b'10'", VT_BIT, "1"},        {LIT_BIT, "B''", 0, nullptr},
        {LIT_HEX, "X'ABC'", VT_BINARY, "0ABC"}, {LIT_HEX, "0x0102", VT_BINARY, "0102"},
        {LIT_HEX, "X''", VT_BINARY, ""},        {LIT_HEX, "0x", VT_BINARY, ""},
        {LIT_HEX, "x'ab' 'cd'", VT_BINARY, "ABCD"}, {LIT_HEX, "X'A' 'BC'", VT_BINARY, "0ABC"},
        {LIT_HEX, "0x1", VT_BINARY, "01"},
    };
    for (const Case& c : cases) {
        Value* v = make_literal(c.literal_class, c.text, mem);
        if (!c.type) {
            EXPECT_EQ(v, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->type, c.type) << c.text;
        if (c.type == VT_BIT) {
            // A bit is kept in the integer member, not in the byte buffer, so it is compared as
            // the text "0" or "1".
            EXPECT_EQ(std::to_string(v->data.integer), c.value) << c.text;
        } else {
            EXPECT_EQ(bytes_of(v), c.value) << c.text;
            // Binary values carry their byte count in two members, and the two must agree, also at
            // zero for X''.
            EXPECT_EQ(v->data_length, v->length) << c.text;
        }
    }
}

TEST_F(Literals, DatesTimesAndTimestamps) {
    struct Case {
        int32_t literal_class;
        const char* text;
        int32_t type = 0; // 0: no value
        // Refused texts leave these at zero, and so do the types that lack a field: a time has no
        // date part to expect.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        int fraction = 0; // nanoseconds
    };
    // Days are checked against the month and the leap year: 2000-02-29 stands because 2000 divides
    // by 400, 1900-02-29 falls because 1900 divides by 100 but not by 400. Year 0, hour 24 and a
    // number too long for an integer are refused too. A hash literal becomes a timestamp even with
    // no time, its time then being midnight; it takes slash, backslash or hyphen between date
    // parts, even mixed, but not a dot.
    const Case cases[] = {
        {LIT_DATE, "'2001-02-03'", VT_DATE, 2001, 2, 3, 0, 0, 0},
        {LIT_DATE, "'2000-02-29'", VT_DATE, 2000, 2, 29, 0, 0, 0},
        {LIT_DATE, "'2001/02/03'", 0},
        {LIT_DATE, "'2001-13-45'", 0},
        {LIT_DATE, "'2001-02-29'", 0},
        {LIT_DATE, "'1900-02-29'", 0},
        {LIT_DATE, "'2001-04-31'", 0},
        {LIT_DATE, "'0000-01-01'", 0},
        {LIT_DATE, "'99999-01-01'", 0},
        {LIT_DATE, "'-02-03'", 0},
        {LIT_DATE, "'2001-02-99999999999999999999'", 0},
        {LIT_TIME, "'04:05:06'", VT_TIME, 0, 0, 0, 4, 5, 6},
        {LIT_TIME, "'23:59:59'", VT_TIME, 0, 0, 0, 23, 59, 59},
        {LIT_TIME, "'24:00:00'", 0},
        {LIT_TIME, "'12:60:00'", 0},
        {LIT_TIME, "'12:00'", 0},
        // The fraction is kept: dates carry milliseconds, and a comparison
        // with it dropped would move its boundary.
        {LIT_TIMESTAMP, "'2001-02-03 04:05:06.789'", VT_TIMESTAMP, 2001, 2, 3, 4, 5, 6, 789000000},
        {LIT_TIMESTAMP, "'2020-01-05 00:00:00.028'", VT_TIMESTAMP, 2020, 1, 5, 0, 0, 0, 28000000},
        {LIT_TIMESTAMP, "'2020-01-05 00:00:00.5'", VT_TIMESTAMP, 2020, 1, 5, 0, 0, 0, 500000000},
        {LIT_TIMESTAMP, "'2020-01-05 00:00:00.123456789'", VT_TIMESTAMP, 2020, 1, 5, 0, 0, 0, 123456789},
        {LIT_TIMESTAMP, "'2020-01-05 00:00:00.'", VT_TIMESTAMP, 2020, 1, 5, 0, 0, 0, 0},
        {LIT_TIMESTAMP, "'2020-01-05 00:00:00.1234567891'", 0},
        {LIT_TIMESTAMP, "'2001-02-03   04:05:06'", VT_TIMESTAMP, 2001, 2, 3, 4, 5, 6},
        {LIT_TIMESTAMP, "'2001-02-03'", 0},
        {LIT_TIMESTAMP, "'2001-02-30 04:05:06'", 0},
        {LIT_HASH, "#2001/02/03#", VT_TIMESTAMP, 2001, 2, 3, 0, 0, 0},
        {LIT_HASH, "#2001\\02-03 10:11:12#", VT_TIMESTAMP, 2001, 2, 3, 10, 11, 12},
        {LIT_HASH, "#2001.02.03#", 0},
        {LIT_HASH, "#2001/02/03 #", 0},
    };
    for (const Case& c : cases) {
        Value* v = make_literal(c.literal_class, c.text, mem);
        if (!c.type) {
            EXPECT_EQ(v, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.text;
        ASSERT_EQ(v->type, c.type) << c.text;
        // Starting from zero lets one comparison serve the three types, since each branch fills
        // just the members its type has. Reading another member of the data would give meaningless
        // fields.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, fraction = 0;
        if (c.type == VT_DATE) y = v->data.date.year, mo = v->data.date.month, d = v->data.date.day;
        if (c.type == VT_TIME) h = v->data.time.hour, mi = v->data.time.minute, s = v->data.time.second;
        if (c.type == VT_TIMESTAMP) {
            const SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
            y = t.year, mo = t.month, d = t.day, h = t.hour, mi = t.minute, s = t.second;
            // The fraction counts nanoseconds, so its digits are filled up on the right to nine:
            // .5 is 500000000 and .028 is 28000000. A dot with no digits counts as 0, and a tenth
            // digit makes the text invalid.
            fraction = static_cast<int>(t.fraction);
        }
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, fraction}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.fraction}))
            << c.text;
    }
}

// Digit counts choose the type. A whole number of up to six digits is an integer and a seventh
// makes it a numeric, leading zeros included. With a fraction, six digits on both sides still give
// a double, while seven on either side give a numeric.
TEST_F(Literals, ExactAndApproximateNumerics) {
    struct Case {
        const char* integer;
        const char* fraction; // null: an integer literal
        int32_t type = 0;          // 0: no value
        // For a numeric this is the unscaled number: 1234567.5 is expected as 12345675 at scale 1.
        // Its precision there is 10, more than its eight digits.
        const char* value = nullptr; // the integer, the double ("%.17g"), or the numeric's magnitude
        int32_t precision = 0, scale = 0;
    };
    // The largest magnitude is 2 to the power 128 less one, 39 digits ending in 455; one more no
    // longer fits the 16 bytes and is refused. An empty fraction is not the same as a null one:
    // null means a whole number, while "" forms no value.
    const Case cases[] = {
        {"123456", nullptr, VT_INTEGER, "123456"},
        {"000001", nullptr, VT_INTEGER, "1"},
        {"1234567", nullptr, VT_NUMERIC, "1234567", 7, 0},
        {"1", "5", VT_DOUBLE, "1.5"},
        {"0", "5", VT_DOUBLE, "0.5"},
        {"123456", "654321", VT_DOUBLE, "123456.65432099999"},
        {"1234567", "5", VT_NUMERIC, "12345675", 10, 1},
        {"1", "0000005", VT_NUMERIC, "10000005", 10, 7},
        {"340282366920938463463374607431768211455", nullptr, VT_NUMERIC, "340282366920938463463374607431768211455", 39, 0},
        {"340282366920938463463374607431768211456", nullptr, 0},
        {"1234567890123456789012345678901234567890", nullptr, 0},
        {"1", "", 0},
        {"1a", nullptr, 0},
    };
    for (const Case& c : cases) {
        Value* v = make_exact_numeric(c.integer, c.fraction, mem);
        std::string input = std::string(c.integer) + (c.fraction ? std::string(".") + c.fraction : "");
        if (!c.type) {
            EXPECT_EQ(v, nullptr) << input;
            continue;
        }
        ASSERT_NE(v, nullptr) << input;
        ASSERT_EQ(v->type, c.type) << input;
        if (c.type == VT_INTEGER) {
            EXPECT_EQ(std::to_string(v->data.integer), c.value) << input;
        }
        if (c.type == VT_DOUBLE) {
            char text[40];
            // Seventeen significant digits tell two different doubles apart, so the text pins the
            // exact stored value. That is why 123456.654321 is expected as 123456.65432099999.
            std::snprintf(text, sizeof text, "%.17g", v->data.dbl);
            EXPECT_STREQ(text, c.value) << input;
        }
        if (c.type == VT_NUMERIC) {
            EXPECT_EQ(magnitude_of(v->data.numeric), c.value) << input;
            EXPECT_EQ(v->precision, c.precision) << input;
            EXPECT_EQ(v->scale, c.scale) << input;
            // The scale is held both in the value and inside the numeric structure, and code may
            // read either, so both are checked.
            EXPECT_EQ(v->data.numeric.scale, c.scale) << input;
            // In the ODBC numeric structure a sign of 1 means positive and 0 negative, the reverse
            // of the interval sign further down.
            EXPECT_EQ(v->data.numeric.sign, 1) << input;
        }
    }
    EXPECT_EQ(make_integer_literal("1234567", mem)->type, VT_NUMERIC);
    EXPECT_EQ(make_integer_literal("42", mem)->data.integer, 42);

    // An integer literal of more than six digits is the NUMERIC its text
    // converts to, at the precision of its digit count, leading zeros and
    // all, on either side of 18 digits and of 64 bits.
    const char* const wholes[] = {
        "1000000",
        "9999999",
        "0000000",
        "0001234567",
        "999999000",
        "2147483648",
        "123456789012345678",
        "999999999999999999",
        "000000000000000001",
        "1000000000000000000",
        "9223372036854775807",
        "9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "00000000000000000000000000042",
        "99999999999999999999999999999999999999",
    };
    for (const char* text : wholes) {
        const int32_t precision = static_cast<int32_t>(std::strlen(text));
        SQL_NUMERIC_STRUCT expected{};
        // The general text conversion serves as the measure. It must succeed first, or the
        // comparisons below would run against a zeroed structure.
        ASSERT_EQ(string_to_numeric(text, &expected, precision, 0), 0) << text;
        // The two makers must agree for whole numbers, so both results go through the same checks.
        for (Value* v : {make_exact_numeric(text, nullptr, mem), make_integer_literal(text, mem)}) {
            ASSERT_NE(v, nullptr) << text;
            EXPECT_EQ(v->type, VT_NUMERIC) << text;
            EXPECT_EQ(v->length, static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT))) << text;
            EXPECT_EQ(v->precision, precision) << text;
            EXPECT_EQ(v->scale, 0) << text;
            EXPECT_EQ(v->data.numeric.precision, expected.precision) << text;
            EXPECT_EQ(v->data.numeric.scale, expected.scale) << text;
            EXPECT_EQ(v->data.numeric.sign, expected.sign) << text;
            // The whole value array is compared, so bytes above the number's own must be zero too.
            // For 42 written with 27 leading zeros, just the lowest byte is set.
            EXPECT_EQ(std::memcmp(v->data.numeric.val, expected.val, sizeof expected.val), 0) << text;
        }
    }

    struct Approx {
        const char* text;
        bool valid;
        double value;
    };
    // Too small and too large are treated differently: 1E-999 sinks to zero and is a value, 1E999
    // overflows and is not. An E without exponent digits is refused, while a missing whole part,
    // as in .5e-3, is accepted.
    const Approx approx[] = {
        {"1.5E3", true, 1500}, {".5e-3", true, 0.0005}, {"1E-999", true, 0}, {"1E999", false, 0}, {"1E", false, 0},
    };
    for (const Approx& a : approx) {
        Value* v = make_approximate_numeric(a.text, mem);
        ASSERT_EQ(v != nullptr, a.valid) << a.text;
        if (v) {
            EXPECT_EQ(v->data.dbl, a.value) << a.text;
        }
    }
}

// The keyword classes are made with a null text, because their class alone decides the type. A
// boolean does need its text, "1" or "0", and comes back as a bit.
TEST_F(Literals, ValuesWithoutText) {
    struct Case {
        int32_t literal_class;
        const char* text;
        int32_t type;
    };
    const Case cases[] = {
        {LIT_USER, nullptr, VT_USER},
        {LIT_CURRENT_TIMESTAMP, nullptr, VT_CURRENT_TIMESTAMP},
        {LIT_CURRENT_TIME, nullptr, VT_CURRENT_TIME},
        {LIT_CURRENT_DATE, nullptr, VT_CURRENT_DATE},
        {LIT_IDENTITY, nullptr, VT_IDENTITY},
        {LIT_BOOLEAN, "1", VT_BIT},
        {LIT_BOOLEAN, "0", VT_BIT},
    };
    for (const Case& c : cases) {
        Value* v = make_literal(c.literal_class, c.text, mem);
        ASSERT_NE(v, nullptr) << c.literal_class;
        EXPECT_EQ(v->type, c.type) << c.literal_class;
    }
    EXPECT_EQ(make_literal(LIT_BOOLEAN, "1", mem)->data.integer, 1);
    EXPECT_EQ(make_literal(LIT_BOOLEAN, "0", mem)->data.integer, 0);
    // An unknown class yields null even though its text would make a good string.
    EXPECT_EQ(make_literal(99, "'x'", mem), nullptr);

    Value* time = make_current_time_value(LIT_CURRENT_TIME, 3, mem);
    EXPECT_EQ(time->type, VT_CURRENT_TIME);
    EXPECT_EQ(time->precision, 3);
    EXPECT_EQ(make_current_time_value(LIT_CURRENT_TIMESTAMP, 0, mem)->type, VT_CURRENT_TIMESTAMP);
    // This maker takes the two time classes. For the date class it still returns a value, but one
    // of type 0, so a null test alone does not tell that the class was unsuitable.
    EXPECT_EQ(make_current_time_value(LIT_CURRENT_DATE, 0, mem)->type, 0);

    Value* null = make_null_literal(mem);
    EXPECT_EQ(null->type, VT_NULL);
    EXPECT_NE(null->null_indicator, 0);

    ParamMarkerNode* marker = make_parameter_marker(7, mem);
    EXPECT_EQ(marker->kind, PN_PARAMETER);
    EXPECT_EQ(marker->ordinal, 7);
    // A new marker knows its ordinal but has no source for its type yet.
    EXPECT_EQ(marker->type_source, nullptr);
}

} // namespace

namespace {

// Interval literals are made from the parser's field and qualifier nodes,
// so they are read here through a parse.
TEST_F(Literals, Intervals) {
    struct Case {
        const char* literal;
        int32_t kind; // 0: no value
        int32_t sign = 0;
        // Year-month kinds list two numbers and day-time kinds five, with zeros for the fields
        // outside the qualifier. The fraction is in nanoseconds, so '12.345' SECOND ends in 12,
        // 345000000.
        std::vector<uint32_t> fields = {}; // year, month or day, hour, minute, second, fraction
        // These are the precisions in force when the qualifier names none: two digits for the
        // leading field, six for the fraction of a second.
        int32_t leading = 2, seconds = 6;
    };
    // The leading field is bounded by its precision, the later ones by the calendar. So '25' MONTH
    // stands with two digits, but 12 months after a year and 25 hours after a day are refused;
    // '100' DAY needs DAY(3). Fraction digits beyond the seconds precision are refused, not cut:
    // 5.123 fails under SECOND(3, 2). The separators must suit the qualifier as well.
    const Case cases[] = {
        {"INTERVAL '1 10' DAY TO HOUR", SQL_IS_DAY_TO_HOUR, 0, {1, 10, 0, 0, 0}},
        {"INTERVAL '1 25' DAY TO HOUR", 0},
        {"INTERVAL '100' DAY", 0},
        {"INTERVAL '100' DAY(3)", SQL_IS_DAY, 0, {100, 0, 0, 0, 0}, 3},
        {"INTERVAL '12.345' SECOND", SQL_IS_SECOND, 0, {0, 0, 0, 12, 345000000}},
        {"INTERVAL '.5' SECOND", SQL_IS_SECOND, 0, {0, 0, 0, 0, 500000000}},
        {"INTERVAL '12.1234567' SECOND", 0},
        {"INTERVAL '5.12' SECOND(3, 2)", SQL_IS_SECOND, 0, {0, 0, 0, 5, 120000000}, 3, 2},
        {"INTERVAL '5.123' SECOND(3, 2)", 0},
        {"INTERVAL '1-2' YEAR TO MONTH", SQL_IS_YEAR_TO_MONTH, 0, {1, 2}},
        {"INTERVAL '1-12' YEAR TO MONTH", 0},
        {"INTERVAL '1-2' DAY TO HOUR", 0},
        {"INTERVAL '25' MONTH", SQL_IS_MONTH, 0, {0, 25}},
        {"INTERVAL -'5' MINUTE", SQL_IS_MINUTE, 1, {0, 0, 5, 0, 0}},
        {"INTERVAL +'5' YEAR", SQL_IS_YEAR, 0, {5, 0}},
        {"INTERVAL '1 02:03:04.5' DAY(3) TO SECOND", SQL_IS_DAY_TO_SECOND, 0, {1, 2, 3, 4, 500000000}, 3},
        {"INTERVAL '1 02:03' DAY TO MINUTE", SQL_IS_DAY_TO_MINUTE, 0, {1, 2, 3, 0, 0}},
        {"INTERVAL '1 02:03' DAY TO HOUR", 0},
        {"INTERVAL '3:4.25' MINUTE TO SECOND", SQL_IS_MINUTE_TO_SECOND, 0, {0, 0, 3, 4, 250000000}},
        {"INTERVAL '10:75' MINUTE TO SECOND", 0},
        {"INTERVAL '1:2' HOUR TO MINUTE", SQL_IS_HOUR_TO_MINUTE, 0, {0, 1, 2, 0, 0}},
        {"INTERVAL '1 2' HOUR TO MINUTE", 0},
        {"INTERVAL '1:2:3' HOUR TO SECOND", SQL_IS_HOUR_TO_SECOND, 0, {0, 1, 2, 3, 0}},
        {"INTERVAL '7' DAY TO DAY", SQL_IS_DAY, 0, {7, 0, 0, 0, 0}},
        {"INTERVAL '7' MONTH TO YEAR", 0},
        {"INTERVAL '99999999999' DAY(11)", 0},
        {"{interval '2' hour}", SQL_IS_HOUR, 0, {0, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT ") + c.literal + " FROM t";
        // A new context for each case keeps the error text and tree of one parse out of the next.
        ParseContext* context = parse_context_new(mem);
        int rc = sql_parse(context, sql.c_str(), 0, nullptr, 0);
        if (!c.kind) {
            EXPECT_EQ(rc, PARSE_ACTION) << c.literal;
            // The expected wording is 24 characters long, so whatever the message adds after it is
            // left open.
            EXPECT_STREQ(std::string(parse_error_text(context)).substr(0, 24).c_str(), "Invalid INTERVAL literal") << c.literal;
            continue;
        }
        ASSERT_EQ(rc, PARSE_OK) << c.literal << ": " << parse_error_text(context);
        // Safe to walk only after a successful parse: the first statement, then its first select
        // item, whose expression is the literal itself. The casts check no node kind, so the query
        // must keep the literal first.
        auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(context->root->list)));
        auto* select_item = static_cast<SelectItemNode*>(ListData(ListFirst(statement->query->query_specification->select->items->list)));
        const Value* v = reinterpret_cast<const Value*>(select_item->expr);
        const SQL_INTERVAL_STRUCT& iv = v->data.interval;
        // Tells which member of the interval union holds the fields, and which of the two value
        // types to expect.
        bool year_month = c.kind == SQL_IS_YEAR || c.kind == SQL_IS_MONTH || c.kind == SQL_IS_YEAR_TO_MONTH;
        EXPECT_EQ(v->type, year_month ? VT_INTERVAL_YM : VT_INTERVAL_DS) << c.literal;
        EXPECT_EQ(static_cast<int32_t>(iv.interval_type), c.kind) << c.literal;
        // Here 1 means negative, as in the case with the minus sign before the quoted text.
        EXPECT_EQ(iv.interval_sign, c.sign) << c.literal;
        std::vector<uint32_t> fields;
        if (year_month) {
            fields = {iv.intval.year_month.year, iv.intval.year_month.month};
        } else {
            const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
            fields = {ds.day, ds.hour, ds.minute, ds.second, ds.fraction};
        }
        EXPECT_EQ(fields, c.fields) << c.literal;
        EXPECT_EQ(v->leading_precision, c.leading) << c.literal;
        EXPECT_EQ(v->seconds_precision, c.seconds) << c.literal;
        EXPECT_EQ(check_interval_precision(v), 1) << c.literal;
    }
}

} // namespace

namespace {

// The same five questions are put to select items and to the expressions under them. The column
// itself answers with the full path, whereas its select item gives just column and table. An alias
// takes the place of the column name and leaves the table unnamed; COUNT(*) and a constant have no
// names at all.
TEST_F(Literals, ItemNames) {
    ParseContext* context = parse_context_new(mem);
    ASSERT_EQ(sql_parse(context, "SELECT l$k.s.t.c, c2 AS alias, MAX(DISTINCT u.d), COUNT(*), 1 FROM t", 0, nullptr, 0),
              PARSE_OK);
    auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(context->root->list)));
    std::vector<const Node*> items;
    for (ListElement* e = ListFirst(statement->query->query_specification->select->items->list); e; e = ListNext(e))
        items.push_back(static_cast<const Node*>(ListData(e)));
    // Joins column, table, schema, catalog and link name in that order, with a hyphen for a null.
    // For l$k.s.t.c this gives "c t s k l".
    auto names = [](const Node* n) {
        auto s = [](const char* t) { return std::string(t ? t : "-"); };
        return s(item_column_name(n)) + " " + s(item_table_name(n)) + " " + s(item_schema_name(n)) + " " +
               s(item_catalog_name(n)) + " " + s(item_link_name(n));
    };
    const Node* column = reinterpret_cast<const SelectItemNode*>(items[0])->expr;
    EXPECT_EQ(names(column), "c t s k l");
    EXPECT_EQ(names(items[0]), "c t - - -");
    EXPECT_EQ(names(items[1]), "alias - - - -");
    EXPECT_EQ(names(reinterpret_cast<const SelectItemNode*>(items[2])->expr), "d d d d d");
    EXPECT_EQ(names(reinterpret_cast<const SelectItemNode*>(items[3])->expr), "- - - - -");
    EXPECT_EQ(names(items[4]), "- - - - -");

    // A reference bound to an item of a derived table's query names what
    // that item stands for.
    PlanSelectItem plan_item{};
    plan_item.kind = PLAN_SELECT_ITEM;
    // The cast is needed because the items were gathered as const nodes. The reference, plan item
    // and query live on the stack, so they need no release.
    plan_item.column = reinterpret_cast<SelectItemNode*>(const_cast<Node*>(items[1]));
    PlanQuery source_query{};
    ColumnRefNode bound{};
    bound.kind = PN_COLUMN_REF;
    bound.select_item = &plan_item;
    bound.source_query = &source_query;
    EXPECT_EQ(names(reinterpret_cast<const Node*>(&bound)), "alias - - - -");
    // The reference holds a pointer to the plan item, so changing the item's column is enough to
    // rebind it. This time the answer is the full path of the column under the item, not the
    // shorter "c t - - -" the item itself gives.
    plan_item.column = reinterpret_cast<SelectItemNode*>(const_cast<Node*>(items[0]));
    EXPECT_EQ(names(reinterpret_cast<const Node*>(&bound)), "c t s k l");
}

} // namespace
