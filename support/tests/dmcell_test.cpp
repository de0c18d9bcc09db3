// Data cells: round trips of every type, bounded writes, and an ordering
// that agrees with compare_values.
#include "value_makers.h"

#include <algorithm>

namespace {

// Writes values into packed cells, reads them back and compares them, to show that a cell keeps a
// value's type, content and sort order. The fixture supplies the values and a byte array filled
// with 0xEE to hold a cell. Data goes from a value through value_to_dm into the cell, then through
// dm_to_value into a fresh value, which compare_values and as_text hold against the original.
// Bytes past the capacity that are still 0xEE show that a write stayed in bounds.
class Cells : public ValueFixture {
protected:
    // A cell at an odd address inside a byte array, as cells lie in records.
    struct CellSpace {
        // The array must hold the offset, the head and the largest capacity a test passes, which
        // is 300; the rest stays as filler for the overrun checks.
        std::vector<unsigned char> bytes = std::vector<unsigned char>(2048, 0xEE);
        // The pointer refers into the vector, so it is valid while this CellSpace lives and its
        // vector is not resized. At an odd address the cell's fields have to be copied out with
        // memcpy.
        dm_cell* at(size_t offset = 1) { return reinterpret_cast<dm_cell*>(bytes.data() + offset); }
    };

    // Edge values are chosen on purpose: empty text, a zero byte inside binary data, a numeric
    // whose 23 digits exceed 64 bits, the smallest bigint, negative intervals of both kinds, and
    // nulls of three types.
    std::vector<Value*> one_of_each() {
        return {integer(-7),
                bit(1),
                dbl(-2.75),
                text("hello"),
                text(""),
                binary({0x00, 0xFF, 0x10}),
                date(1752, 9, 14),
                time(23, 59, 58),
                timestamp(2001, 2, 3, 4, 5, 6, 999999999),
                numeric("-12345678901234567890.123"),
                bigint(INT64_MIN),
                interval(SQL_IS_YEAR_TO_MONTH, 1, 3, 11),
                interval(SQL_IS_DAY_TO_SECOND, 0, 1, 2, 3, 4, 5),
                null_of(VT_INTEGER),
                null_of(VT_STRING),
                null_of(VT_TIMESTAMP)};
    }
};

TEST_F(Cells, RoundTripEveryType) {
    for (Value* original : one_of_each()) {
        CellSpace space;
        dm_cell* cell = space.at();
        int32_t capacity = 64;
        ASSERT_EQ(value_to_dm(cell, original, capacity), 0) << as_text(original);
        int32_t length;
        // The cell opens with its 32-bit length, which is -1 for a null.
        std::memcpy(&length, cell, sizeof length);
        if (original->null_indicator) {
            EXPECT_EQ(length, -1) << as_text(original);
        }

        Value* loaded = typed(original->type);
        ASSERT_EQ(dm_to_value(cell, loaded), 0) << as_text(original);
        EXPECT_EQ(loaded->null_indicator != 0, original->null_indicator != 0) << as_text(original);
        EXPECT_EQ(compare_values(loaded, original), 0) << as_text(original) << " came back as " << as_text(loaded);
        EXPECT_EQ(as_text(loaded), as_text(original));
        // A null's length reads as 0 here, although the cell itself holds -1.
        EXPECT_EQ(get_length_from_dm(cell, loaded), original->null_indicator ? 0 : length) << as_text(original);
        // Equality by value could hide a changed precision or scale, so the numeric's 19 bytes are
        // compared as well.
        if (original->type == VT_NUMERIC) {
            EXPECT_EQ(std::memcmp(&loaded->data.numeric, &original->data.numeric, 19), 0);
        }
        if (original->type == VT_BINARY) {
            EXPECT_EQ(loaded->data_length, original->data_length);
        }
        // The capacity counts the datum alone. The first byte that must stay untouched therefore
        // lies after the offset of 1, the head and 64 bytes.
        for (size_t i = 1 + DM_CELL_HEAD + static_cast<size_t>(capacity); i < space.bytes.size(); ++i)
            ASSERT_EQ(space.bytes[i], 0xEE) << "written past the capacity: " << as_text(original);
    }

    // Long values carry no datum; their cell keeps the type.
    CellSpace space;
    Value* long_value = typed(VT_LONG_STRING);
    // A capacity of 0 is enough, because just the head is written. Its length is 0 and not -1,
    // which sets it apart from a null.
    ASSERT_EQ(value_to_dm(space.at(), long_value, 0), 0);
    int32_t head[3];
    std::memcpy(head, space.at(), sizeof head);
    EXPECT_EQ(head[0], 0);
    EXPECT_EQ(head[2], VT_LONG_STRING);
}

TEST_F(Cells, TextAreas) {
    CellSpace space;
    dm_cell* cell = space.at();
    std::string long_text(200, 'k');
    ASSERT_EQ(value_to_dm(cell, text(long_text.c_str()), 300), 0);

    Value* small = text("abc"); // a 128-byte inline area
    char* old_area = small->data.text;
    // 200 characters do not fit the 128-byte area, so the load has to replace it.
    ASSERT_EQ(dm_to_value(cell, small), 0);
    EXPECT_NE(small->data.text, old_area) << "a longer text gets a new area in the owner";
    EXPECT_EQ(small->length, 200);
    EXPECT_EQ(std::string(small->data.text), long_text);

    ASSERT_EQ(value_to_dm(cell, text("xy"), 300), 0);
    // Taken after the growth above, so this is the larger area that the two-character load must
    // reuse.
    char* kept = small->data.text;
    ASSERT_EQ(dm_to_value(cell, small), 0);
    EXPECT_EQ(small->data.text, kept) << "a shorter text keeps the area";
    EXPECT_STREQ(small->data.text, "xy");

    ASSERT_EQ(value_to_dm(cell, text(""), 300), 0);
    Value* empty = typed(VT_STRING);
    // Loading empty text must still give a terminated string and not a null pointer, since that
    // would look like a missing value.
    ASSERT_EQ(dm_to_value(cell, empty), 0);
    ASSERT_NE(empty->data.text, nullptr);
    EXPECT_STREQ(empty->data.text, "");
    EXPECT_EQ(empty->null_indicator, 0);

    // Without an owner nothing is allocated: the load stops at the area.
    char area[4] = {'?', '?', '?', '?'};
    Value ownerless{};
    ownerless.type = VT_STRING;
    ownerless.data.text = area;
    // The length leaves out the terminator: 3 characters and a zero byte fill the 4-byte area.
    // Loading "abcdef" then returns 1 for cut text and leaves "abc".
    ownerless.length = 3;
    ASSERT_EQ(value_to_dm(cell, text("abcdef"), 300), 0);
    EXPECT_EQ(dm_to_value(cell, &ownerless), 1);
    EXPECT_STREQ(area, "abc");
}

TEST_F(Cells, WritesStopAtTheCapacity) {
    struct Case {
        Value* value;
        int32_t capacity;
        int rc;
        int32_t stored_length;
    };
    // Text and binary data are cut to fit and return 1, while a fixed-size datum is stored whole
    // or refused with -1: an integer needs 4 bytes and gets 3, a numeric needs 19 and gets 18. The
    // interval fits its 28 bytes exactly, and a null needs none.
    const Case cases[] = {
        {text("abcdefgh"), 5, 1, 5},
        {binary({1, 2, 3, 4, 5, 6}), 4, 1, 4},
        {integer(1), 3, -1, 0},
        {numeric("1"), 18, -1, 0},
        {interval(SQL_IS_DAY, 0, 1), 28, 0, 28},
        {null_of(VT_NUMERIC), 0, 0, -1},
    };
    for (const Case& c : cases) {
        CellSpace space;
        EXPECT_EQ(value_to_dm(space.at(), c.value, c.capacity), c.rc) << as_text(c.value);
        for (size_t i = 1 + DM_CELL_HEAD + static_cast<size_t>(c.capacity); i < space.bytes.size(); ++i)
            ASSERT_EQ(space.bytes[i], 0xEE) << "written past the capacity: " << as_text(c.value);
        // After a refusal the head is not examined; that case checks just the result and the bytes
        // past the capacity.
        if (c.rc >= 0) {
            int32_t length;
            std::memcpy(&length, space.at(), sizeof length);
            EXPECT_EQ(length, c.stored_length) << as_text(c.value);
        }
    }
}

// The sort orders cells with compare_dm and the evaluator orders values with
// compare_values; both must agree for every pair, mixed types included.
TEST_F(Cells, CompareDmOrdersAsCompareValues) {
    // The sort below picks entries by index, so new values belong at the end. 4294967297 is 2^32 +
    // 1, whose low 32 bits equal 1: a comparison that dropped the high half would take it for
    // integer(1).
    std::vector<Value*> values = {
        integer(1), integer(-1), bigint(INT64_C(4294967297)), bigint(1), dbl(1.4), dbl(-0.5), numeric("1"),
        numeric("1.40"), numeric("-0.5"), text("ab"), text("ab "), text("abc"), text("a"), text("10"), text(""),
        binary({1}), binary({1, 0}), binary({2}), date(2001, 1, 2), timestamp(2001, 1, 2, 0, 0, 0),
        timestamp(2001, 1, 2, 0, 0, 1), time(1, 2, 3), interval(SQL_IS_DAY, 0, 1), interval(SQL_IS_HOUR, 0, 0, 24),
        interval(SQL_IS_HOUR, 1, 0, 1), null_of(VT_INTEGER), null_of(VT_STRING)};
    // The integer types' ends, against each other and every other value.
    values.insert(values.end(), {bigint(INT64_MIN), bigint(INT64_MAX), integer(INT32_MIN), integer(INT32_MAX)});
    // Offsets i % 7 run from 0 to 6 and so vary the alignment. Each later access must use the same
    // offset as the write.
    std::vector<CellSpace> cells(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(value_to_dm(cells[i].at(i % 7), values[i], 64), 0) << as_text(values[i]);

    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = 0; j < values.size(); ++j) {
            // Signs are compared because the two functions may differ in the size of a nonzero
            // result. The 31 values give 961 pairs, including both directions and each value with
            // itself.
            int by_value = sign(compare_values(values[i], values[j]));
            int by_cell = sign(compare_dm(cells[i].at(i % 7), cells[j].at(j % 7)));
            EXPECT_EQ(by_cell, by_value) << as_text(values[i]) << " vs " << as_text(values[j]);
        }

    // Sorting cells of one column puts them in compare_values order.
    std::vector<size_t> order = {9, 10, 11, 12, 13, 14, 26};
    // Indices 9 to 14 are the texts and 26 is the null text. A stable sort keeps ties in index
    // order, so the expected list holds whether 'ab' and 'ab ' tie or 'ab' sorts first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return compare_dm(cells[a].at(a % 7), cells[b].at(b % 7)) < 0;
    });
    std::vector<std::string> sorted;
    for (size_t i : order) sorted.push_back(as_text(values[i]));
    EXPECT_EQ(sorted, (std::vector<std::string>{"NULL", "''", "'10'", "'a'", "'ab'", "'ab '", "'abc'"}));
}

TEST(CellLengths, ByType) {
    struct Case {
        int32_t sql_type, column_size, datum;
    };
    // Wide character types (-8, -9) reserve three bytes per character, so size 10 gives 30.
    // Numeric and decimal take 19 whatever their size, and the long types give 0 because their
    // cells hold no datum.
    const Case cases[] = {
        {1, 10, 10}, {12, 40, 40}, {-2, 16, 16}, {-3, 16, 16}, {-8, 10, 30}, {-9, 10, 30}, {2, 10, 19},
        {3, 10, 19}, {4, 0, 4},    {5, 0, 4},    {-7, 0, 4},   {-6, 0, 4},   {6, 0, 8},    {7, 0, 8},
        {8, 0, 8},   {-5, 0, 8},   {9, 0, 6},    {92, 0, 6},   {11, 0, 16},  {93, 0, 16},  {101, 0, 28},
        {113, 0, 28}, {-1, 99, 0}, {-10, 99, 0}, {-4, 99, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_dm_length(c.sql_type, c.column_size), c.datum) << "SQL type " << c.sql_type;
}

} // namespace
