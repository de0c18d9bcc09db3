// The join hash: every two values that = finds equal within a class share
// their hash, values = never finds equal to anything have no class, values
// it compares with other types only through a conversion have a class of
// their own type, and a
// hash's rows come back in row order without the rows left out.
#include "joinhash.h"
#include "numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Builds Values of many types on a memory handle of the test's own and uses them to check the join
// hash in two stages. The first two tests look at single values: join_key_class_of sorts each into
// a class, and within a class whatever compare_values calls equal must get the same join_key_hash.
// The last test drives the row table in the order it needs: prepare, set a hash for each row
// wanted, link, then walk with first and next, and free. No test frees a Value itself; the
// fixture's destructor releases the handle they were made from.
struct JoinHashFixture : ::testing::Test {
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    ~JoinHashFixture() override { tv_mem_release_handle(mem); }

    // VT_INTEGER and VT_BIT both land in data.integer through the last branch. The value arrives
    // as a double, so a 64-bit integer beyond 2^53 has to come from bigint() instead.
    Value* number(int32_t type, double d) {
        Value* v = NewValue(mem, 0);
        v->type = type;
        if (type == VT_DOUBLE) v->data.dbl = d;
        else if (type == VT_BIGINT) v->data.bigint = static_cast<int64_t>(d);
        else v->data.integer = static_cast<int32_t>(d);
        return v;
    }
    // Takes the integer directly: passed through number(), 9007199254740993 would be rounded to
    // 9007199254740992 on the way in.
    Value* bigint(int64_t b) {
        Value* v = NewValue(mem, 0);
        v->type = VT_BIGINT;
        v->data.bigint = b;
        return v;
    }
    // The bytes are copied by count, so zeros inside s survive, and both lengths take in trailing
    // blanks or zeros. With VT_BINARY as the type the same layout makes a binary value.
    Value* text(const std::string& s, int32_t type = VT_STRING) {
        Value* v = NewValue(mem, static_cast<int32_t>(s.size()) + 1);
        v->type = type;
        std::memcpy(v->data.text, s.data(), s.size());
        v->data.text[s.size()] = '\0';
        v->length = static_cast<int32_t>(s.size());
        v->data_length = static_cast<int32_t>(s.size());
        return v;
    }
    // An exact numeric of the digits given, at `scale`.
    Value* exact(const char* digits, int32_t scale) {
        // A parse that fails is reported but does not stop the test, and the Value is still
        // returned. The scale stored here is the one the digits are parsed at, so the two agree.
        Value* v = NewValue(mem, 0);
        v->type = VT_NUMERIC;
        v->scale = scale;
        EXPECT_EQ(string_to_numeric(digits, &v->data.numeric, 38, scale), 0) << digits;
        return v;
    }
    Value* date(int16_t year, uint16_t month, uint16_t day) {
        Value* v = NewValue(mem, 0);
        v->type = VT_DATE;
        v->data.date = SQL_DATE_STRUCT{year, month, day};
        return v;
    }
    Value* time_of(uint16_t hour, uint16_t minute, uint16_t second) {
        Value* v = NewValue(mem, 0);
        v->type = VT_TIME;
        v->data.time = SQL_TIME_STRUCT{hour, minute, second};
        return v;
    }
    // The month is fixed at 1 and hour and minute at 0. The fraction counts billionths of a
    // second, so 250000000 is a quarter of a second.
    Value* timestamp(int16_t year, uint16_t day, uint16_t second, uint32_t fraction) {
        Value* v = NewValue(mem, 0);
        v->type = VT_TIMESTAMP;
        v->data.timestamp = SQL_TIMESTAMP_STRUCT{year, 1, day, 0, 0, second, fraction};
        return v;
    }
    Value* null_of(int32_t type) {
        Value* v = NewValue(mem, 0);
        v->type = type;
        v->null_indicator = -1;
        return v;
    }
};

TEST_F(JoinHashFixture, ValuesEqualUnderSqlShareTheirHash) {
    // Up to 2^53 a double holds every integer; 9007199254740993 is the first one it cannot hold,
    // so the list sets it beside both the double and the bigint of its neighbour.
    const double two53 = 9007199254740992.0;
    // One check after the loop reads entries 0 and 4, the integers 2 and 1, by position, so an
    // entry added before them would change what it compares.
    const std::vector<Value*> values = {
        number(VT_INTEGER, 2),      number(VT_DOUBLE, 2.0),     number(VT_BIGINT, 2),   number(VT_BIT, 1),
        number(VT_INTEGER, 1),      number(VT_DOUBLE, 1.0),     number(VT_DOUBLE, 2.5), number(VT_INTEGER, 0),
        number(VT_DOUBLE, -0.0),    number(VT_BIGINT, 0),       bigint(5000000000LL),   number(VT_DOUBLE, 5e9),
        bigint(9007199254740993LL), number(VT_DOUBLE, two53),   bigint(9007199254740992LL),
        number(VT_INTEGER, -7),     number(VT_DOUBLE, -7.0),
        text("b"),                  text("b  "),                text("b\t"),            text("B"),
        text(""),                   text("   "),                text("2"),              text("2.0"),
        text(std::string("a\0b", 3)), text("a"),
        text(std::string("\x01", 1), VT_BINARY), text(std::string("\x01\0\0", 3), VT_BINARY),
        text(std::string("", 0), VT_BINARY),     text(std::string("\0", 1), VT_BINARY),
    };
    // Exact numerics equal at other scales, and ones a double cannot tell
    // apart; dates, times and timestamps.
    std::vector<Value*> all = {
        exact("1.5", 1),
        exact("1.50", 2),
        exact("-0", 0),
        exact("0.000", 3),
        exact("1234567", 0),
        exact("1234567.000", 3),
        exact("0.10000000000000000001", 20),
        exact("0.1", 1),
        date(2024, 2, 29),
        date(2024, 2, 29),
        date(2024, 3, 1),
        time_of(23, 59, 59),
        time_of(23, 59, 59),
        time_of(0, 0, 0),
        timestamp(2020, 5, 7, 250000000),
        timestamp(2020, 5, 7, 250000000),
        timestamp(2020, 5, 7, 250000001),
        timestamp(2020, 5, 8, 250000000),
    };
    // One list, so that pairs are also formed between the two groups; the class test in the loop
    // decides which of them count.
    all.insert(all.begin(), values.begin(), values.end());
    int equal_pairs = 0;
    for (Value* a : all) {
        for (Value* b : all) {
            const join_key_class ca = join_key_class_of(a), cb = join_key_class_of(b);
            ASSERT_NE(ca, JOIN_KEY_NONE);
            ASSERT_NE(ca, JOIN_KEY_OTHER);
            // The rule binds only inside a class, and compare_values is not called for a pair of
            // different classes. Both loops run over the whole list, so a pair is met in both
            // orders and each value also meets itself.
            if (ca != cb || compare_values(a, b) != 0) continue;
            ++equal_pairs;
            EXPECT_EQ(join_key_hash(a, join_key_seed), join_key_hash(b, join_key_seed))
                << "types " << a->type << " and " << b->type;
        }
    }
    // Guards the loop itself: if compare_values never returned 0, no hash would have been compared
    // and the loop would pass without testing anything.
    EXPECT_GT(equal_pairs, static_cast<int>(values.size()) + 10); // more than each value with itself
    // Hashes tell different values apart, or the table narrows nothing.
    EXPECT_NE(join_key_hash(values[0], join_key_seed), join_key_hash(values[4], join_key_seed));
    // Together with the loop this holds only while compare_values also tells b from B, since an
    // equal pair would have to share its hash.
    EXPECT_NE(join_key_hash(text("b"), join_key_seed), join_key_hash(text("B"), join_key_seed));
    EXPECT_NE(join_key_hash(date(2024, 2, 29), join_key_seed), join_key_hash(date(2024, 3, 1), join_key_seed));
    // The two differ by a single unit of the fraction, so a hash that dropped or rounded the
    // fraction would fail here.
    EXPECT_NE(join_key_hash(timestamp(2020, 5, 7, 1), join_key_seed),
              join_key_hash(timestamp(2020, 5, 7, 2), join_key_seed));
    EXPECT_NE(join_key_hash(exact("1.5", 1), join_key_seed), join_key_hash(exact("1.6", 1), join_key_seed));
}

TEST_F(JoinHashFixture, EachValueHasTheClassItsComparisonsFollow) {
    struct Case {
        Value* value;
        join_key_class expected;
    };
    Value* interval = NewValue(mem, 0);
    interval->type = VT_INTERVAL_DS;
    Value* long_text = NewValue(mem, 0);
    long_text->type = VT_LONG_STRING;
    // The class depends on the value as well as its type: a NULL integer and a NaN double get
    // JOIN_KEY_NONE, while other integers and doubles are numbers. NaN belongs there because it
    // equals nothing, itself included.
    const std::vector<Case> cases = {
        {nullptr, JOIN_KEY_NONE},
        {null_of(VT_INTEGER), JOIN_KEY_NONE},
        {null_of(VT_STRING), JOIN_KEY_NONE},
        {null_of(VT_NULL), JOIN_KEY_NONE},
        {number(VT_DOUBLE, std::numeric_limits<double>::quiet_NaN()), JOIN_KEY_NONE},
        {interval, JOIN_KEY_OTHER},
        {long_text, JOIN_KEY_OTHER},
        {number(VT_BIT, 1), JOIN_KEY_NUMBER},
        {text("x"), JOIN_KEY_TEXT},
        {text("x", VT_BINARY), JOIN_KEY_BINARY},
        // Each compares with another type only through a conversion.
        {exact("2", 0), JOIN_KEY_EXACT},
        {date(2024, 1, 1), JOIN_KEY_DATE},
        {time_of(1, 2, 3), JOIN_KEY_TIME},
        {timestamp(2024, 1, 0, 0), JOIN_KEY_TIMESTAMP},
        {null_of(VT_NUMERIC), JOIN_KEY_NONE},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(join_key_class_of(cases[i].value), cases[i].expected) << i;
}

TEST_F(JoinHashFixture, RowsOfAHashComeInRowOrder) {
    // Rows 0..999 in 7 hashes; every third row left out.
    const int32_t rows = 1000;
    JoinHash hash;
    ASSERT_TRUE(join_hash_prepare(&hash, rows, mem));
    // The factor repeats the small number in both 32-bit halves, so 3 becomes 0x300000003. Rows
    // divisible by 3 are never set and must not turn up in any walk.
    for (int32_t r = 0; r < rows; ++r)
        if (r % 3 != 0) join_hash_set(&hash, r, static_cast<uint64_t>(r % 7) * 0x100000001ull);
    ASSERT_TRUE(join_hash_link(&hash, mem));
    // The remainders stop at 6, so h = 7 is a hash no row has and its walk must be empty. For h =
    // 0 the walk starts 7, 14, 28, 35, with 0 and 21 left out as multiples of 3.
    for (uint64_t h = 0; h < 8; ++h) {
        std::vector<int32_t> expected, actual;
        for (int32_t r = 0; r < rows; ++r)
            if (r % 3 != 0 && static_cast<uint64_t>(r % 7) == h) expected.push_back(r);
        for (int32_t r = join_hash_first(&hash, h * 0x100000001ull); r >= 0; r = join_hash_next(&hash, r))
            actual.push_back(r);
        EXPECT_EQ(actual, expected) << h;
    }
    join_hash_free(&hash, mem);
    // A freed hash still answers a lookup, with no row, so join_hash_free has to leave it in an
    // empty state.
    EXPECT_EQ(join_hash_first(&hash, 0), -1);

    // With zero rows, prepare and link must still succeed, and a lookup finds nothing.
    JoinHash empty;
    ASSERT_TRUE(join_hash_prepare(&empty, 0, mem));
    ASSERT_TRUE(join_hash_link(&empty, mem));
    EXPECT_EQ(join_hash_first(&empty, 0), -1);
    join_hash_free(&empty, mem);
}

} // namespace
