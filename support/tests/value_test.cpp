// Values: text forms, comparison across types, life cycle and conversions.
#include "value_makers.h"

#include <climits>
#include <cmath>

namespace {

// Checks values through table-driven cases: their text forms, their ordering, their sharing and
// copying, and their number conversions. The fixture-based suites build operands with the
// inherited makers, so the values in a table live until the test's handle is released. The
// conversion tests at the end need no handle and use zeroed Value objects on the stack. Most loops
// carry on after a failed expectation and name the case in the message, so a new row needs only
// its inputs and the expected result.
class ValueText : public ValueFixture {};

TEST_F(ValueText, EveryType) {
    struct Case {
        Value* value;
        const char* expected;
    };
    // No long buffer is attached to this value, and its row expects the caller's buffer to be left
    // as it was.
    Value* long_text = typed(VT_LONG_STRING);
    const Case cases[] = {
        {integer(-42), "-42"},
        {bit(1), "1"},
        {dbl(2.5), "2.5"},
        {dbl(3.0), "3"},
        {dbl(-0.125), "-0.125"},
        {dbl(1e20), "100000000000000000000"},
        {text("O'Brien"), "'O''Brien'"},
        {text("ab", 6), "'ab'"},
        {binary({0x0A, 0xFF}), "B'0AFF'"},
        {binary({}), "B''"},
        {date(2001, 2, 3), "{d'2001-02-03'}"},
        {time(4, 5, 6), "{t'04:05:06'}"},
        {timestamp(2001, 2, 3, 4, 5, 6, 700), "{ts'2001-02-03 04:05:06'}"},
        {numeric("-123.4500"), "-123.45"},
        {typed(VT_NULL), " NULL "},
        {bigint(INT64_MIN), "-9223372036854775808"},
        {interval(SQL_IS_YEAR_TO_MONTH, 1, 1, 6), "{INTERVAL -'1-06' YEAR TO MONTH}"},
        {interval(SQL_IS_DAY, 0, 3), "{INTERVAL '3' DAY}"},
        {null_of(VT_INTEGER), "NULL"},
        {long_text, "<untouched>"},
    };
    for (const Case& c : cases) EXPECT_EQ(as_text(c.value), c.expected) << "type " << c.value->type;
}

// The size counts the terminating NUL, so size 6 leaves five characters of 'O''Brien' and size 1
// leaves an empty string.
TEST_F(ValueText, CutAtTheBufferSize) {
    struct Case {
        Value* value;
        int32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {text("O'Brien"), 6, "'O''B"},
        {binary({1, 2, 3, 4}), 5, "B'01"},
        {timestamp(2001, 2, 3, 4, 5, 6), 10, "{ts'2001-"},
        {interval(SQL_IS_DAY_TO_SECOND, 1, 1, 2, 3, 4, 500000000), 12, "{INTERVAL -"},
        {numeric("123456"), 4, "123"},
        {integer(12345), 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The whole buffer is filled with a known byte first, so that a write beyond the stated
        // size shows up in the loop below, even a single stray NUL.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_STREQ(value_as_text(c.value, buffer, c.size), c.expected) << "size " << c.size;
        for (size_t i = static_cast<size_t>(c.size); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "written past " << c.size << " bytes at " << i;
    }
}

// With literal set to 1 the result carries the INTERVAL keyword and the qualifier; with 0 it is
// the bare value with its sign. A leading precision of 2 and a seconds precision of 6 are left out
// of the qualifier, so 3 and 6 give DAY(3) TO SECOND. The fraction counts billionths: 500000000
// prints as .5 and 1000 as .000001.
TEST_F(ValueText, IntervalLiterals) {
    struct Case {
        Value* value;
        int32_t leading, seconds;
        int literal;
        const char* expected;
    };
    const Case cases[] = {
        {interval(SQL_IS_DAY_TO_SECOND, 1, 1, 2, 3, 4, 500000000), 3, 6, 1,
         "INTERVAL -'1 02:03:04.5' DAY(3) TO SECOND"},
        {interval(SQL_IS_DAY_TO_SECOND, 1, 1, 2, 3, 4, 500000000), 3, 6, 0, "-1 02:03:04.5"},
        {interval(SQL_IS_DAY_TO_SECOND, 0, 1, 2, 3, 4), 2, 3, 1, "INTERVAL '1 02:03:04' DAY TO SECOND(3)"},
        {interval(SQL_IS_SECOND, 0, 0, 0, 0, 7, 1000), 2, 6, 1, "INTERVAL '7.000001' SECOND"},
        {interval(SQL_IS_SECOND, 0, 0, 0, 0, 7), 5, 2, 1, "INTERVAL '7' SECOND(5,2)"},
        {interval(SQL_IS_MINUTE_TO_SECOND, 0, 0, 0, 5, 9), 3, 2, 1, "INTERVAL '5:09' MINUTE(3) TO SECOND(2)"},
        {interval(SQL_IS_MINUTE_TO_SECOND, 0, 0, 0, 5, 9), 0, 2, 1, "INTERVAL '5:09' MINUTE TO SECOND"},
        {interval(SQL_IS_HOUR_TO_MINUTE, 0, 0, 100, 5), 3, 6, 1, "INTERVAL '100:05' HOUR(3) TO MINUTE"},
        {interval(SQL_IS_YEAR, 0, 12), 0, 6, 1, "INTERVAL '12' YEAR"},
        {interval(SQL_IS_MONTH, 1, 0, 7), 4, 6, 0, "-7"},
        {interval(SQL_IS_DAY_TO_HOUR, 0, 2, 5), 2, 6, 1, "INTERVAL '2 05' DAY TO HOUR"},
    };
    for (const Case& c : cases) {
        // Replaces the 2 and 6 that the maker stored. This must come before the conversion, which
        // takes both precisions from the value.
        c.value->leading_precision = c.leading;
        c.value->seconds_precision = c.seconds;
        char buffer[128];
        EXPECT_STREQ(interval_as_text(c.value, buffer, sizeof buffer, c.literal), c.expected);
    }
}

class CompareValues : public ValueFixture {};

// Each pair is checked both ways round: the operands' order never decides.
TEST_F(CompareValues, AcrossTypes) {
    struct Case {
        const char* name;
        Value* left;
        Value* right;
        // The sign of left compared with right; the size of the result is not checked.
        int expected;
    };
    // Many rows sit where a shortcut would give a wrong answer. 4294967297 is 2^32 + 1 and would
    // equal 1 if cut to 32 bits. 2147483647 minus -1 overflows a 32-bit subtraction. 2^53 + 1
    // rounds to 2^53 as a double and would look equal. A shorter text compares as if padded with
    // blanks, so 'a' is greater than 'a' followed by a tab, because a blank is 32 and a tab is 9.
    const Case cases[] = {
        {"INTEGER 1 vs BIGINT 4294967297", integer(1), bigint(INT64_C(4294967297)), -1},
        {"NUMERIC 1 vs DOUBLE 1.4", numeric("1"), dbl(1.4), -1},
        {"NUMERIC 0.3 vs DOUBLE 0.3", numeric("0.3"), dbl(0.3), 0},
        {"BIGINT 4294967296 vs INTEGER 0", bigint(INT64_C(4294967296)), integer(0), 1},
        {"INTEGER 2147483647 vs -1", integer(2147483647), integer(-1), 1},
        {"BIGINT 2^53+1 vs DOUBLE 2^53", bigint(INT64_C(9007199254740993)), dbl(9007199254740992.0), 1},
        {"BIT 1 vs DOUBLE 0.5", bit(1), dbl(0.5), 1},
        {"NUMERIC 2.50 vs BIGINT 3", numeric("2.50"), bigint(3), -1},
        {"NUMERIC -0 vs INTEGER 0", numeric("-0.00"), integer(0), 0},
        {"TEXT '10' vs INTEGER 9", text("10"), integer(9), 1},
        {"TEXT '1.5' vs INTEGER 1", text("1.5"), integer(1), 1},
        {"'ab' vs 'ab '", text("ab"), text("ab "), 0},
        {"'ab' vs 'abc'", text("ab"), text("abc"), -1},
        {"'ab' in a padded field vs 'ab'", text("ab", 8), text("ab"), 0},
        {"'a' vs 'a\\t'", text("a"), text("a\t"), 1},
        {"unsigned bytes", text("\xC3\xA9"), text("z"), 1},
        {"binary zero-filled", binary({1}), binary({1, 0}), 0},
        {"binary", binary({1, 2}), binary({1, 3}), -1},
        {"DATE vs DATE", date(2001, 1, 2), date(2001, 1, 10), -1},
        {"BC vs AD", date(-5, 12, 31), date(5, 1, 1), -1},
        {"DATE vs TIMESTAMP at midnight", date(2001, 1, 2), timestamp(2001, 1, 2, 0, 0, 0), 0},
        {"DATE vs TIMESTAMP later", date(2001, 1, 2), timestamp(2001, 1, 2, 0, 0, 1), -1},
        {"TIMESTAMP fraction", timestamp(2001, 1, 2, 3, 4, 5, 2), timestamp(2001, 1, 2, 3, 4, 5, 1), 1},
        {"TIME", time(10, 0, 0), time(9, 59, 59), 1},
        {"1 DAY vs 24 HOUR", interval(SQL_IS_DAY, 0, 1), interval(SQL_IS_HOUR, 0, 0, 24), 0},
        {"NULL vs value", null_of(VT_INTEGER), integer(INT32_MIN), -1},
        {"NULL vs NULL", null_of(VT_STRING), null_of(VT_DATE), 0},
        {"NULL pending", [&] { Value* v = integer(5); v->null_indicator = TV_NULL_PENDING; return v; }(), integer(5),
         -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compare_values(c.left, c.right)), c.expected) << c.name;
        // Negating the expectation leaves equal pairs at 0 and turns -1 into 1, so one row covers
        // both orders.
        EXPECT_EQ(sign(compare_values(c.right, c.left)), -c.expected) << c.name << " (swapped)";
    }
}

// Values of types without a common form never compare equal and never read
// one datum as another's type.
TEST_F(CompareValues, TypesWithoutACommonForm) {
    // One value from each of four families, with integer 1 and binary 1 included so that similar
    // contents cannot pass for equality.
    Value* values[] = {integer(1), binary({1}), date(2001, 1, 1), interval(SQL_IS_DAY, 0, 1)};
    for (Value* a : values)
        for (Value* b : values) {
            // Compares pointers, which skips only a value paired with itself. Each remaining pair
            // is visited in both orders.
            if (a == b) continue;
            int ab = compare_values(a, b), ba = compare_values(b, a);
            EXPECT_NE(ab, 0) << a->type << " vs " << b->type;
            // Opposite signs for swapped operands keep the order consistent, which a sort over
            // mixed types depends on.
            EXPECT_EQ(sign(ab), -sign(ba)) << a->type << " vs " << b->type;
        }
}

TEST_F(CompareValues, LongTextIsReadForTheComparisonOnly) {
    long_buffer* buffer = allocate_long_buffer(mem, 0, 0, nullptr, -1);
    ASSERT_NE(buffer, nullptr);
    std::string long_text(3000, 'x');
    // The text is appended with an explicit length; the value made below only points to this
    // buffer and holds no text of its own.
    ASSERT_EQ(append_to_long_buffer(buffer, long_text.c_str(), static_cast<int32_t>(long_text.size())), 0);
    Value* long_value = typed(VT_LONG_STRING);
    long_value->long_buffer = buffer;

    // One character shorter than the long text. Blank padding puts a blank (32) against the last
    // 'x' (120), so the long value must compare greater.
    std::string shorter(2999, 'x');
    Value* same = text(long_text.c_str());
    Value* smaller = text(shorter.c_str());
    Value* bigger = text("y");

    // The handle's allocation pointer is noted after all operands exist, so that only the
    // comparisons themselves could change it.
    mem_node* before = mem->allocations;
    // Repeating the four comparisons on one buffer also proves that each starts reading from the
    // beginning: a position left at the end would make the second round see an empty text.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(compare_values(long_value, same), 0);
        ASSERT_GT(compare_values(long_value, smaller), 0) << "blank padding makes 'xxx' greater than 'xx'";
        ASSERT_LT(compare_values(long_value, bigger), 0);
        ASSERT_GT(compare_values(bigger, long_value), 0);
    }
    EXPECT_EQ(mem->allocations, before) << "nothing was left in the operand's handle";
    EXPECT_EQ(buffer->read_position, 0) << "the buffer is rewound after reading";

    // The NULL mark is set on the buffer while the value's own null_indicator stays 0, so the
    // comparison has to look at both.
    buffer->is_null = 1;
    EXPECT_LT(compare_values(long_value, same), 0) << "a NULL long value sorts first";
    // Detaches the buffer so that the value no longer refers to it when the fixture releases the
    // handle.
    long_value->long_buffer = nullptr;
}

class ValueLife : public ValueFixture {};

TEST_F(ValueLife, NewValueStartsClean) {
    // The sizes cover no text area at all, the smallest one, both sides of the 128-byte step, and
    // one well above it.
    for (int32_t n : {0, 1, 127, 128, 500}) {
        Value* v = NewValue(mem, n);
        ASSERT_NE(v, nullptr);
        // The fields are dirtied before the release so that a block handed out again would betray
        // any field that NewValue fails to reset.
        v->type = VT_STRING;
        v->length = 999;
        v->refcount = 0;
        v->null_indicator = -1;
        v->fetch_pending = 1;
        release_value(mem, v);
        Value* again = NewValue(mem, n);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->kind, NODE_VALUE) << n;
        EXPECT_EQ(again->owner, mem) << n;
        EXPECT_EQ(again->length, 0) << "no stale length, n " << n;
        EXPECT_EQ(again->null_indicator, 0) << n;
        EXPECT_EQ(again->fetch_pending, 0) << n;
        EXPECT_EQ(again->type, 0) << n;
        if (n > 0) {
            EXPECT_EQ(again->inline_buffer, 1) << n;
            // The text area starts directly behind the Value header in the same block, so it has
            // no lifetime of its own.
            EXPECT_EQ(again->data.text, reinterpret_cast<char*>(again + 1)) << n;
            // Even a request for 1 byte must provide 128 writable bytes; a memory checker would
            // report this fill if the block were smaller.
            std::memset(again->data.text, 'z', static_cast<size_t>(n < 128 ? 128 : n)); // the whole area is ours
        } else {
            EXPECT_EQ(again->data.text, nullptr);
        }
        release_value(mem, again);
    }
}

TEST_F(ValueLife, SharingAndCopying) {
    Value* original = text("hello");
    // Within one handle a duplicate is the same object with one more holder. The count holds the
    // extra holders, so 0 means a single owner and 1 means two.
    Value* shared = duplicate_value_ex(mem, original);
    EXPECT_EQ(shared, original);
    EXPECT_EQ(original->refcount, 1);

    // A different handle forces a real copy, even though this one is a child of the original's
    // handle: the copy must not depend on memory owned elsewhere.
    mem_handle* other = tv_mem_alloc_handle(mem);
    Value* copy = duplicate_value_ex(other, original);
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->owner, other);
    EXPECT_NE(copy->data.text, original->data.text);
    EXPECT_STREQ(copy->data.text, "hello");
    EXPECT_EQ(copy->refcount, 0);

    // A non-zero offset marks a value that is partly handed out. Sharing it would let two readers
    // move one position, so the copy starts again at 0.
    original->retrieval_offset = 2;
    Value* mid_retrieval = duplicate_value_ex(mem, original);
    EXPECT_NE(mid_retrieval, original) << "a value being handed out piecewise is copied";
    EXPECT_EQ(mid_retrieval->retrieval_offset, 0);
    original->retrieval_offset = 0;

    release_value(mem, shared); // refcount 1 -> 0, still valid
    EXPECT_EQ(original->refcount, 0);
    EXPECT_STREQ(original->data.text, "hello");
    release_value(mem, original);

    // 300 characters exceed the 128-byte area, so this copy needs a larger block.
    Value* big = text(std::string(300, 'q').c_str());
    Value* big_copy = duplicate_value(other, big);
    EXPECT_EQ(big_copy->length, 300);
    EXPECT_EQ(std::string(big_copy->data.text), std::string(300, 'q'));

    // The first byte is zero, so a copy that stopped at a NUL would lose everything; the length
    // must come from data_length.
    Value* bytes = binary({0, 1, 2});
    Value* bytes_copy = duplicate_value(other, bytes);
    EXPECT_EQ(bytes_copy->data_length, 3);
    EXPECT_EQ(std::memcmp(bytes_copy->data.bytes, "\0\1\2", 3), 0);

    // A null source yields a NULL value rather than a null pointer, so the result can be read
    // without a check.
    Value* nothing = duplicate_value(other, nullptr);
    EXPECT_EQ(nothing->null_indicator, -1);

    Value* accumulator = interval(SQL_IS_DAY, 0, 1);
    // Pretends that others hold the target. Assigning a new interval must replace the datum
    // without taking over the source's count of 0.
    accumulator->refcount = 2;
    set_value_to_interval(accumulator, interval(SQL_IS_HOUR, 1, 0, 5));
    EXPECT_EQ(accumulator->refcount, 2) << "the target keeps its own holders";
    EXPECT_EQ(accumulator->data.interval.interval_type, SQL_IS_HOUR);
    tv_mem_release_handle(other);
}

TEST_F(ValueLife, LongValuesShareTheirBuffer) {
    long_buffer* buffer = allocate_long_buffer(mem, 0, 0, nullptr, -1);
    ASSERT_NE(buffer, nullptr);
    // A length of -3 means that the text runs to its NUL, which makes the stored length 4.
    append_to_long_buffer(buffer, "long", -3);
    Value* value = typed(VT_LONG_STRING);
    value->long_buffer = buffer;

    Value* shared = duplicate_value_ex(mem, value);
    EXPECT_EQ(shared, value);
    // Gives back only the extra hold, so the buffer has to stay open for the remaining holder.
    release_value(mem, shared);
    EXPECT_EQ(value->long_buffer, buffer) << "the last holder still has its buffer";

    // This handle has no parent, so the copy and its handle can be released completely while the
    // original stays in use.
    mem_handle* other = tv_mem_alloc_handle(nullptr);
    Value* copy = duplicate_value(other, value);
    ASSERT_NE(copy->long_buffer, nullptr);
    EXPECT_EQ(long_buffer_length(copy->long_buffer), 4);
    release_value(other, copy);
    tv_mem_release_handle(other);

    release_value(mem, value); // closes the buffer; the sanitizer build sees no leak
}

TEST(ValueConversion, Numbers) {
    struct Case {
        int32_t type;
        double d;
        const char* text;
        int64_t bigint;
        int32_t as_int;
        int64_t as_bigint;
        double as_double;
    };
    // Doubles and text beyond the range stop at the limit: 1e300 gives INT32_MAX and INT64_MAX. A
    // BIGINT read as a 32-bit integer keeps its low 32 bits instead, so 4294967297 gives 1.
    // Fractions are cut towards zero (-2.9 gives -2), NaN gives 0, and text is read up to its
    // first unusable character, so "  -17abc" gives -17.
    const Case cases[] = {
        {VT_DOUBLE, 1e300, nullptr, 0, INT32_MAX, INT64_MAX, 1e300},
        {VT_DOUBLE, -2.9, nullptr, 0, -2, -2, -2.9},
        {VT_DOUBLE, std::nan(""), nullptr, 0, 0, 0, 0},
        {VT_STRING, 0, "  -17abc", 0, -17, -17, -17},
        {VT_STRING, 0, "99999999999", 0, INT32_MAX, INT64_C(99999999999), 99999999999.0},
        {VT_STRING, 0, "x", 0, 0, 0, 0},
        {VT_BIGINT, 0, nullptr, INT64_C(4294967297), 1, INT64_C(4294967297), 4294967297.0},
    };
    for (const Case& c : cases) {
        Value v{};
        v.type = c.type;
        if (c.type == VT_DOUBLE) v.data.dbl = c.d;
        if (c.type == VT_BIGINT) v.data.bigint = c.bigint;
        // The cast only satisfies the field's type; the literal must not be written to, and the
        // value does not own it.
        if (c.text) v.data.text = const_cast<char*>(c.text), v.length = static_cast<int32_t>(std::strlen(c.text));
        EXPECT_EQ(get_int_from_value(&v), c.as_int) << "type " << c.type << " d " << c.d;
        EXPECT_EQ(get_bigint_from_value(&v), c.as_bigint) << "type " << c.type << " d " << c.d;
        // NaN is left out because it never equals anything, itself included, so an equality check
        // could not pass.
        if (!std::isnan(c.d)) {
            EXPECT_EQ(get_double_from_value(&v), c.as_double) << "type " << c.type;
        }
        v.null_indicator = -1;
        EXPECT_EQ(get_bigint_from_value(&v), 0) << "NULL reads 0";
    }

    Value target{};
    target.type = VT_INTEGER;
    // 3e9 is above INT32_MAX (2147483647): the call reports -2 and still stores the limit.
    EXPECT_EQ(set_value_to_double(&target, 3e9), -2);
    EXPECT_EQ(target.data.integer, INT32_MAX);
    target.type = VT_NUMERIC;
    // Parsing "0.00" gives the target a scale of 2 before the assignment, and that scale is what
    // rounds 2.346 to 2.35.
    ASSERT_EQ(string_to_numeric("0.00", &target.data.numeric, 10, 0), 0);
    EXPECT_EQ(set_value_to_double(&target, 2.346), 0);
    char out[32];
    numeric_to_string(&target.data.numeric, out, sizeof out, nullptr);
    EXPECT_STREQ(out, "2.35") << "stored at the numeric's own scale";

    Value truth{};
    set_trivalue_in_value(&truth, 1);
    EXPECT_EQ(get_trivalue_from_value(&truth), 1);
    set_trivalue_in_value(&truth, 0);
    EXPECT_EQ(get_trivalue_from_value(&truth), 0);
    // The third truth state must survive the round trip as 2 and not collapse into true or false.
    set_trivalue_in_value(&truth, 2);
    EXPECT_EQ(get_trivalue_from_value(&truth), 2);
}

TEST(ValueConversion, TypeMaps) {
    struct Case {
        int32_t code, value_type, buffer_length;
    };
    // Each code is used twice, as an SQL type for the value type and as a C type for the buffer
    // length. The 50 passed in matters only for the character codes; fixed-size types ignore it.
    // -9999 is the answer for a code with no value type, and such a code may still have a buffer
    // length, as -25 does with 8.
    const Case cases[] = {
        {1, VT_STRING, 50},        {-9, VT_STRING, 50},        {2, VT_NUMERIC, 19},     {4, VT_INTEGER, 4},
        {-7, VT_INTEGER, 1},       {8, VT_DOUBLE, 8},          {91, VT_DATE, 6},        {93, VT_TIMESTAMP, 16},
        {101, VT_INTERVAL_YM, 28}, {108, VT_INTERVAL_DS, 28},  {-1, VT_LONG_STRING, 0}, {-5, VT_BIGINT, 8},
        {-4, VT_LONG_BINARY, 0},   {-11, -9999, 0},            {-25, -9999, 8},         {5, VT_INTEGER, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql_to_value_type(c.code), c.value_type) << "SQL type " << c.code;
        EXPECT_EQ(get_buffer_length(50, c.code), c.buffer_length) << "C type " << c.code;
    }
    Value iv{};
    iv.type = VT_INTERVAL_DS;
    iv.data.interval.interval_type = SQL_IS_DAY_TO_SECOND;
    iv.data.interval.interval_sign = 1;
    iv.data.interval.intval.day_second = {1, 2, 3, 4, 5};
    uint32_t fraction = 0;
    // 1 day, 2 hours, 3 minutes and 4 seconds make 86400 + 7200 + 180 + 4 = 93784. The interval is
    // negative, yet the result is positive: the caller has to apply the sign. The fraction comes
    // back separately.
    EXPECT_EQ(get_long_from_interval(&iv, &fraction), 93784);
    EXPECT_EQ(fraction, 5u);
}

} // namespace
