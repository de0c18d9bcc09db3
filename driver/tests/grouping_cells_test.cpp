// A group's staged cells loaded back into the values the query reads: each
// value gets the stored type (a number keeps the type it was stored in),
// its datum and its NULL mark, and starts a piecewise read anew, whatever
// type and state it had before.
#include "grouping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct GroupingCells : ::testing::Test {
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    ~GroupingCells() override { tv_mem_release_handle(mem); }

    // A value of `type`; a text "ab" for VT_STRING; NULL when null.
    Value* value(int32_t type, int64_t n, double d, bool null = false) {
        Value* v = NewValue(mem, type == VT_STRING ? 8 : 0);
        v->type = type;
        v->null_indicator = null ? -1 : 0;
        switch (type) {
        case VT_INTEGER:
        case VT_BIT: v->data.integer = static_cast<int32_t>(n); break;
        case VT_BIGINT: v->data.bigint = n; break;
        case VT_DOUBLE: v->data.dbl = d; break;
        case VT_STRING:
            std::memcpy(v->data.text, "ab", 3);
            v->length = 2;
            break;
        default: break;
        }
        return v;
    }
};

TEST_F(GroupingCells, ALoadedCellGivesItsTypeDatumAndNullMark) {
    constexpr int64_t big = std::numeric_limits<int64_t>::min() + 3;
    struct Case {
        int32_t stored;
        int64_t n;
        double d;
        bool null;
        int32_t before; // the type the value held before the load
        int32_t type;   // and the one it holds after
    };
    const Case cases[] = {
        {VT_INTEGER, 7, 0, false, VT_INTEGER, VT_INTEGER},
        {VT_INTEGER, INT32_MIN, 0, false, VT_INTEGER, VT_INTEGER},
        {VT_INTEGER, -1, 0, false, VT_BIGINT, VT_INTEGER},
        {VT_INTEGER, 3, 0, false, VT_DOUBLE, VT_INTEGER},
        {VT_INTEGER, 0, 0, true, VT_INTEGER, VT_INTEGER},
        {VT_BIGINT, big, 0, false, VT_BIGINT, VT_BIGINT},
        {VT_BIGINT, INT64_MAX, 0, false, VT_INTEGER, VT_BIGINT},
        {VT_BIGINT, 0, 0, true, VT_BIGINT, VT_BIGINT},
        {VT_DOUBLE, 0, -0.5, false, VT_DOUBLE, VT_DOUBLE},
        {VT_DOUBLE, 0, std::numeric_limits<double>::infinity(), false, VT_DOUBLE, VT_DOUBLE},
        {VT_DOUBLE, 0, 2.25, false, VT_INTEGER, VT_DOUBLE},
        {VT_DOUBLE, 0, 0, true, VT_DOUBLE, VT_DOUBLE},
        {VT_BIT, 1, 0, false, VT_BIT, VT_BIT},
        {VT_STRING, 0, 0, false, VT_STRING, VT_STRING},
        {VT_STRING, 0, 0, false, VT_INTEGER, VT_STRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored " + std::to_string(c.stored) + " " + std::to_string(c.n) + " " + std::to_string(c.d) +
                     (c.null ? " NULL" : "") + " into a value of type " + std::to_string(c.before));
        std::string cell;
        ASSERT_EQ(append_cell(nullptr, nullptr, value(c.stored, c.n, c.d, c.null), &cell), 0);
        // The value holds an earlier row's datum of its type, and part of
        // it handed out.
        Value* v = value(c.before, 99, 9.5);
        v->retrieval_offset = 1;
        v->fetch_pending = 1;
        ASSERT_EQ(stage_load_value(nullptr, nullptr, cell.data(), v, 0, mem), 0);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->null_indicator, c.null ? -1 : 0);
        EXPECT_EQ(v->fetch_pending, 0);
        if (c.null) continue;
        EXPECT_EQ(v->retrieval_offset, 0);
        switch (c.type) {
        case VT_INTEGER:
        case VT_BIT: EXPECT_EQ(v->data.integer, static_cast<int32_t>(c.n)); break;
        case VT_BIGINT: EXPECT_EQ(v->data.bigint, c.n); break;
        case VT_DOUBLE: EXPECT_EQ(std::memcmp(&v->data.dbl, &c.d, sizeof c.d), 0) << v->data.dbl; break;
        case VT_STRING:
            EXPECT_EQ(v->length, 2);
            EXPECT_STREQ(v->data.text, "ab");
            break;
        default: break;
        }
    }
}

} // namespace
