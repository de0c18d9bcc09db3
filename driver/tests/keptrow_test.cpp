// Kept rows: every item reads back as the value it was kept from (type,
// lengths, precisions, NULL mark and datum), rows keep their bytes across
// chunks and beside rows larger than a chunk, a long value is held as a
// Value of its own, and an abandoned row leaves nothing behind.
#include "keptrow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps rows of Values in compact form and compares what is read back with the Values they came
// from. A row is made by one kept_row_add for each item and then kept_row_finish; kept_row_value
// later reads an item by its row pointer and index. The rows struct is told the number of items by
// kept_rows_init before the first row. Finished row pointers are gathered in kept, because
// kept_rows_clear is handed the whole list, and the destructor makes that call while the memory
// handle still exists.
struct KeptRowFixture : ::testing::Test {
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    KeptRows rows{};
    std::vector<const unsigned char*> kept;
    ~KeptRowFixture() override {
        kept_rows_clear(&rows, kept.data(), static_cast<int32_t>(kept.size()), mem);
        tv_mem_release_handle(mem);
    }

    // Asks for no data area; the caller fills in the datum and any precisions afterwards.
    Value* fixed(int32_t type) {
        Value* v = NewValue(mem, 0);
        v->type = type;
        return v;
    }
    // Sets length but not data_length, which stays as NewValue left it; binary() is the maker that
    // sets both.
    Value* text(const std::string& s) {
        Value* v = NewValue(mem, static_cast<int32_t>(s.size()) + 1);
        v->type = VT_STRING;
        std::memcpy(v->data.text, s.data(), s.size());
        v->data.text[s.size()] = '\0';
        v->length = static_cast<int32_t>(s.size());
        return v;
    }
    // The significant count may be smaller than the length: the four bytes 0, a, 0, 0 are kept
    // with 2 significant, so the trailing zeros are stored but not counted.
    Value* binary(const std::string& bytes, int32_t significant) {
        Value* v = NewValue(mem, static_cast<int32_t>(bytes.size()) + 1);
        v->type = VT_BINARY;
        std::memcpy(v->data.bytes, bytes.data(), bytes.size());
        v->length = static_cast<int32_t>(bytes.size());
        v->data_length = significant;
        return v;
    }

    // Sets the item count from this first row; later rows go through add_row, which leaves the
    // count alone.
    const unsigned char* keep(const std::vector<Value*>& values) {
        kept_rows_init(&rows, static_cast<int32_t>(values.size()));
        return add_row(values);
    }
    // The values must be as many as kept_rows_init was told, or kept_row_finish makes no row. Only
    // a finished row enters the list, so a null pointer never reaches kept_rows_clear from here.
    const unsigned char* add_row(const std::vector<Value*>& values) {
        for (Value* v : values)
            if (!kept_row_add(&rows, v, mem)) return nullptr;
        const unsigned char* row = kept_row_finish(&rows, mem);
        if (row) kept.push_back(row);
        return row;
    }
};

// The ASSERT lines leave only this function, so a caller's loop goes on to the next item; the
// trace names the item that failed.
void expect_same(const Value* kept, const Value* v, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->type, v->type);
    EXPECT_EQ(kept->null_indicator, v->null_indicator);
    EXPECT_EQ(kept->length, v->length);
    EXPECT_EQ(kept->data_length, v->data_length);
    EXPECT_EQ(kept->precision, v->precision);
    EXPECT_EQ(kept->scale, v->scale);
    EXPECT_EQ(kept->leading_precision, v->leading_precision);
    EXPECT_EQ(kept->seconds_precision, v->seconds_precision);
    // Checked against 0 and not against the source, unlike the fields above: a kept value has
    // nothing left to fetch.
    EXPECT_EQ(kept->fetch_pending, 0);
    if (v->type == VT_STRING || v->type == VT_BINARY) {
        // Text and binary data sit at another address once kept, so the pointers are compared only
        // for being null, and the bytes behind them by content, zeros included.
        ASSERT_EQ(kept->data.text == nullptr, v->data.text == nullptr);
        if (v->data.text) {
            EXPECT_EQ(std::memcmp(kept->data.bytes, v->data.bytes, static_cast<size_t>(v->length)), 0);
        }
        if (v->type == VT_STRING && v->data.text) {
            EXPECT_EQ(kept->data.text[v->length], '\0');
        }
    } else {
        // Compares the whole data area byte by byte. That tells -0.0 from 0.0, which == would call
        // equal.
        EXPECT_EQ(std::memcmp(&kept->data, &v->data, sizeof v->data), 0);
    }
}

TEST_F(KeptRowFixture, EveryKindOfValueReadsBackAsItWasKept) {
    // Positions matter further down: entry 0 is the integer with precision 10, entry 8 the
    // interval, and the last but one the binary value.
    std::vector<std::pair<std::string, Value*>> cases;
    auto add = [&](const std::string& what, Value* v) { cases.emplace_back(what, v); };
    Value* v = fixed(VT_INTEGER);
    v->data.integer = -7;
    v->precision = 10;
    add("integer", v);
    v = fixed(VT_BIT);
    v->data.integer = 1;
    add("bit", v);
    v = fixed(VT_DOUBLE);
    v->data.dbl = -0.0;
    add("negative zero", v);
    v = fixed(VT_BIGINT);
    // 2^53 + 1 would come back changed if it passed through a double.
    v->data.bigint = (int64_t{1} << 53) + 1;
    add("bigint", v);
    v = fixed(VT_DATE);
    v->data.date = SQL_DATE_STRUCT{2024, 2, 29};
    add("date", v);
    v = fixed(VT_TIME);
    v->data.time = SQL_TIME_STRUCT{23, 59, 58};
    add("time", v);
    v = fixed(VT_TIMESTAMP);
    v->data.timestamp = SQL_TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 59, 123456789};
    add("timestamp", v);
    v = fixed(VT_NUMERIC);
    v->data.numeric.precision = 20;
    v->data.numeric.scale = 4;
    v->data.numeric.sign = 0;
    // The first and the last of the sixteen bytes are set, so a copy that stopped short would
    // show.
    v->data.numeric.val[0] = 0x39;
    v->data.numeric.val[15] = 0x7f;
    v->precision = 20;
    v->scale = 4;
    add("numeric", v);
    v = fixed(VT_INTERVAL_DS);
    v->data.interval.interval_type = SQL_IS_DAY_TO_SECOND;
    v->data.interval.intval.day_second.day = 3;
    v->data.interval.intval.day_second.fraction = 250000;
    v->leading_precision = 5;
    v->seconds_precision = 3;
    add("interval", v);
    v = fixed(VT_INTEGER);
    v->null_indicator = -1;
    add("NULL integer", v);
    add("NULL", fixed(VT_NULL));
    add("empty text", text(""));
    add("blank-padded text", text("ab  "));
    // The closing y differs from the 3000 letters before it, so a lost or shifted end is noticed.
    add("long text", text(std::string(3000, 'x') + "y"));
    v = text("abc");
    // The mark is set on a text that still has its bytes and length, and expect_same wants those
    // back along with the mark.
    v->null_indicator = -1;
    add("NULL text", v);
    add("binary with zero bytes", binary(std::string("\0a\0\0", 4), 2));
    add("string without an area", fixed(VT_STRING));
    std::vector<Value*> values;
    for (auto& c : cases) values.push_back(c.second);
    const unsigned char* row = keep(values);
    ASSERT_NE(row, nullptr);
    // Rows kept after it leave it as it was.
    for (int i = 0; i < 2000; ++i) ASSERT_NE(add_row(values), nullptr);
    // Checks the oldest row after 2000 later ones, and the newest. Each row carries over 3000
    // bytes of text, so about 6 MB has been stored since the first.
    for (const unsigned char* r : {row, kept.back()}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            Value view{};
            expect_same(kept_row_value(&rows, r, static_cast<int32_t>(i), &view), cases[i].second, cases[i].first);
        }
    }
    // None of these kinds, NULLs included, needs a Value of its own.
    EXPECT_EQ(rows.held, 0);
    // A value whose precisions or significant length differ from its
    // item's first value keeps its own, and the rows before keep theirs.
    values[0]->precision = 7;
    values[values.size() - 2]->data_length = 3;
    values[8]->leading_precision = 2;
    // The source Values were changed in place, and cases holds the same pointers, so it now
    // describes this new row. The first row is therefore checked against the plain numbers 10, 2
    // and 5 below.
    const unsigned char* other = add_row(values);
    ASSERT_NE(other, nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        Value view{};
        expect_same(kept_row_value(&rows, other, static_cast<int32_t>(i), &view), cases[i].second, cases[i].first);
    }
    Value view{};
    EXPECT_EQ(kept_row_value(&rows, row, 0, &view)->precision, 10);
    EXPECT_EQ(kept_row_value(&rows, row, static_cast<int32_t>(values.size() - 2), &view)->data_length, 2);
    EXPECT_EQ(kept_row_value(&rows, row, 8, &view)->leading_precision, 5);
}

TEST_F(KeptRowFixture, RowsKeepTheirBytesAcrossChunksAndBesideAHugeRow) {
    kept_rows_init(&rows, 2);
    std::vector<std::string> texts;
    // Text lengths run through 0 to 699 dots plus the digits, so rows vary in size; rows 999, 1999
    // and 2999 hold 307200 bytes each.
    for (int i = 0; i < 3000; ++i) {
        // Every 1000th row is larger than a chunk.
        texts.push_back(i % 1000 == 999 ? std::string(300 * 1024, static_cast<char>('a' + i % 26))
                                        : std::to_string(i) + std::string(static_cast<size_t>(i % 700), '.'));
        Value* n = fixed(VT_INTEGER);
        n->data.integer = i;
        ASSERT_NE(add_row({n, text(texts.back())}), nullptr) << i;
    }
    for (int i = 0; i < 3000; ++i) {
        Value view{};
        const Value* n = kept_row_value(&rows, kept[static_cast<size_t>(i)], 0, &view);
        // The number is checked before the second call, which reuses the view that n may point to.
        ASSERT_EQ(n->data.integer, i);
        const Value* t = kept_row_value(&rows, kept[static_cast<size_t>(i)], 1, &view);
        ASSERT_EQ(std::string(t->data.text, static_cast<size_t>(t->length)), texts[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(KeptRowFixture, ALongValueIsHeldAndReleasedWithTheRows) {
    Value* longval = fixed(VT_LONG_STRING);
    longval->length = 12;
    Value* n = fixed(VT_INTEGER);
    n->data.integer = 5;
    const unsigned char* row = keep({n, longval});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rows.held, 1);
    Value view{};
    const Value* held = kept_row_value(&rows, row, 1, &view);
    // The long value comes back neither in the caller's view nor as the source, but as a separate
    // Value held by the rows.
    ASSERT_NE(held, &view);
    EXPECT_NE(held, longval);
    EXPECT_EQ(held->type, VT_LONG_STRING);
    EXPECT_EQ(held->length, 12);
    // A row abandoned half-made gives back the value it held.
    ASSERT_TRUE(kept_row_add(&rows, longval, mem));
    // The count rises when the value is added, before any row is finished, so abandoning has
    // something to give back. The 1 that remains afterwards belongs to the finished row.
    EXPECT_EQ(rows.held, 2);
    kept_row_abandon(&rows, mem);
    EXPECT_EQ(rows.held, 1);
    // Too few items make no row.
    ASSERT_TRUE(kept_row_add(&rows, n, mem));
    // keep() set two items for each row and only one was added.
    EXPECT_EQ(kept_row_finish(&rows, mem), nullptr);
    kept_rows_clear(&rows, kept.data(), static_cast<int32_t>(kept.size()), mem);
    // Emptied so that the destructor's own clear is not handed rows already released.
    kept.clear();
    EXPECT_EQ(rows.held, 0);
}

} // namespace
