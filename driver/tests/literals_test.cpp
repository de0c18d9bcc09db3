// Literal makers, class by class: the values made from token texts, and the
// texts that form no value of their class.
#include "literals.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class Literals : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }
};

std::string bytes_of(const Value* v) {
    std::string out;
    char hex[4];
    for (int32_t i = 0; i < v->length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", v->data.bytes[i]);
        out += hex;
    }
    return out;
}

std::string magnitude_of(const SQL_NUMERIC_STRUCT& n) {
    unsigned __int128 v = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    return digits;
}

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
        EXPECT_EQ(v->length, static_cast<int32_t>(std::strlen(c.value))) << c.text;
        EXPECT_STREQ(v->data.text, c.value) << c.text;
    }
}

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
            EXPECT_EQ(std::to_string(v->data.integer), c.value) << c.text;
        } else {
            EXPECT_EQ(bytes_of(v), c.value) << c.text;
            EXPECT_EQ(v->data_length, v->length) << c.text;
        }
    }
}

TEST_F(Literals, DatesTimesAndTimestamps) {
    struct Case {
        int32_t literal_class;
        const char* text;
        int32_t type = 0; // 0: no value
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    };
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
        {LIT_TIMESTAMP, "'2001-02-03 04:05:06.789'", VT_TIMESTAMP, 2001, 2, 3, 4, 5, 6},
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
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, fraction = 0;
        if (c.type == VT_DATE) y = v->data.date.year, mo = v->data.date.month, d = v->data.date.day;
        if (c.type == VT_TIME) h = v->data.time.hour, mi = v->data.time.minute, s = v->data.time.second;
        if (c.type == VT_TIMESTAMP) {
            const SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
            y = t.year, mo = t.month, d = t.day, h = t.hour, mi = t.minute, s = t.second;
            fraction = static_cast<int>(t.fraction);
        }
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, fraction}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, 0}))
            << c.text;
    }
}

TEST_F(Literals, ExactAndApproximateNumerics) {
    struct Case {
        const char* integer;
        const char* fraction; // null: an integer literal
        int32_t type = 0;          // 0: no value
        const char* value = nullptr; // the integer, the double ("%.17g"), or the numeric's magnitude
        int32_t precision = 0, scale = 0;
    };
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
            std::snprintf(text, sizeof text, "%.17g", v->data.real);
            EXPECT_STREQ(text, c.value) << input;
        }
        if (c.type == VT_NUMERIC) {
            EXPECT_EQ(magnitude_of(v->data.numeric), c.value) << input;
            EXPECT_EQ(v->precision, c.precision) << input;
            EXPECT_EQ(v->scale, c.scale) << input;
            EXPECT_EQ(v->data.numeric.scale, c.scale) << input;
            EXPECT_EQ(v->data.numeric.sign, 1) << input;
        }
    }
    EXPECT_EQ(make_integer_literal("1234567", mem)->type, VT_NUMERIC);
    EXPECT_EQ(make_integer_literal("42", mem)->data.integer, 42);

    struct Approx {
        const char* text;
        bool valid;
        double value;
    };
    const Approx approx[] = {
        {"1.5E3", true, 1500}, {".5e-3", true, 0.0005}, {"1E-999", true, 0}, {"1E999", false, 0}, {"1E", false, 0},
    };
    for (const Approx& a : approx) {
        Value* v = make_approximate_numeric(a.text, mem);
        ASSERT_EQ(v != nullptr, a.valid) << a.text;
        if (v) {
            EXPECT_EQ(v->data.real, a.value) << a.text;
        }
    }
}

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
    EXPECT_EQ(make_literal(99, "'x'", mem), nullptr);

    Value* time = make_current_time_value(LIT_CURRENT_TIME, 3, mem);
    EXPECT_EQ(time->type, VT_CURRENT_TIME);
    EXPECT_EQ(time->precision, 3);
    EXPECT_EQ(make_current_time_value(LIT_CURRENT_TIMESTAMP, 0, mem)->type, VT_CURRENT_TIMESTAMP);
    EXPECT_EQ(make_current_time_value(LIT_CURRENT_DATE, 0, mem)->type, 0);

    Value* null = make_null_literal(mem);
    EXPECT_EQ(null->type, VT_NULL);
    EXPECT_NE(null->null_indicator, 0);

    ParamMarkerNode* marker = make_parameter_marker(7, mem);
    EXPECT_EQ(marker->kind, PN_PARAMETER);
    EXPECT_EQ(marker->ordinal, 7);
    EXPECT_EQ(marker->type_source, nullptr);
}

} // namespace
