// The external merge sort: order, stability and DISTINCT in memory and
// after a merge of many runs, NULL placement, keys compared as the
// comparison operators compare them, the memory budget and its setting,
// lazy buffers, the temporary files, and the failures a caller must see.
#include "sort.h"
#include "rsfileio.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int open_descriptors() { return static_cast<int>(entries_of("/proc/self/fd").size()); }

// A test row: an integer key cell, a text key cell of `text_room` bytes,
// and the row's put number (not a key) to check stability and that the
// row behind each key record is the right one.
struct RowLayout {
    int32_t text_room;
    int32_t int_offset() const { return 0; }
    int32_t int_length() const { return DM_CELL_HEAD + 4; }
    int32_t text_offset() const { return int_length(); }
    int32_t text_length() const { return DM_CELL_HEAD + text_room; }
    int32_t number_offset() const { return text_offset() + text_length(); }
    int32_t row_length() const { return number_offset() + 8; }
};

struct TestRow {
    std::optional<int32_t> number; // nullopt: NULL
    std::optional<std::string> text;
    int64_t put = 0;
};

std::vector<char> make_row(const RowLayout& layout, const TestRow& r) {
    std::vector<char> row(static_cast<size_t>(layout.row_length()), '\x5A');
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_INTEGER;
    v.null_indicator = r.number ? 0 : -1;
    v.data.integer = r.number.value_or(0);
    EXPECT_EQ(value_to_dm(reinterpret_cast<dm_cell*>(row.data() + layout.int_offset()), &v, 4), 0);
    Value t{};
    t.kind = NODE_VALUE;
    t.type = VT_STRING;
    t.null_indicator = r.text ? 0 : -1;
    std::string text = r.text.value_or("");
    t.data.text = text.data();
    t.length = static_cast<int32_t>(text.size());
    value_to_dm(reinterpret_cast<dm_cell*>(row.data() + layout.text_offset()), &t, layout.text_room);
    std::memcpy(row.data() + layout.number_offset(), &r.put, 8);
    return row;
}

TestRow read_row(const RowLayout& layout, const std::vector<char>& row) {
    TestRow r;
    int32_t head[3];
    std::memcpy(head, row.data() + layout.int_offset(), sizeof head);
    if (head[0] >= 0) {
        int32_t n;
        std::memcpy(&n, row.data() + layout.int_offset() + DM_CELL_HEAD, 4);
        r.number = n;
    }
    std::memcpy(head, row.data() + layout.text_offset(), sizeof head);
    if (head[0] >= 0) r.text = std::string(row.data() + layout.text_offset() + DM_CELL_HEAD, static_cast<size_t>(head[0]));
    std::memcpy(&r.put, row.data() + layout.number_offset(), 8);
    return r;
}

// The order the sort must give: NULL first ascending (last descending),
// numbers by value, texts as if blank-padded, ties by put number.
int expected_compare(const std::optional<int32_t>& a, const std::optional<int32_t>& b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}
int expected_compare(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    std::string x = *a, y = *b;
    x.resize(std::max(x.size(), y.size()), ' ');
    y.resize(x.size(), ' ');
    return x < y ? -1 : (x > y ? 1 : 0);
}

enum KeyChoice { INT_ASC, INT_DESC, TEXT_ASC, TEXT_DESC };

class Sort : public ::testing::Test, protected TestHandles {
protected:
    Connection* c = nullptr;
    Statement* statement = nullptr;
    std::string directory;
    mem_handle* mem = nullptr;
    int descriptors_before = 0;

    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sortXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        directory = name.data();
        ASSERT_NO_FATAL_FAILURE(open_handles());
        c = static_cast<Connection*>(dbc);
        set_keywords(("WORK_DIR_PATH=" + directory + ";WORK_MEM_SIZE=1").c_str());
        mem = tv_mem_alloc_handle(nullptr);
        statement = new Statement{};
        statement->kind = NODE_STATEMENT;
        statement->connection = c;
        statement->diag = CreateErrorHeader(mem, nullptr);
        statement->diag->odbc_version = 3;
        descriptors_before = open_descriptors();
    }
    void TearDown() override {
        EXPECT_EQ(open_descriptors(), descriptors_before) << "a file of the sort is still open";
        delete statement;
        tv_mem_release_handle(mem);
        close_handles_checked();
        EXPECT_TRUE(entries_of(directory).empty()) << "left in the work directory";
        rmdir(directory.c_str());
    }
    void set_keywords(const char* text) {
        con_str* list = static_cast<con_str*>(tv_mem_alloc(c->memory, sizeof(con_str)));
        init_con_str(list);
        ASSERT_EQ(parse_connection_string(list, c->memory, text, SQL_NTS, 0), 0);
        c->attributes = list;
    }

    static SortKey key_for(const RowLayout& layout, KeyChoice k) {
        const bool on_int = k == INT_ASC || k == INT_DESC;
        const bool descending = k == INT_DESC || k == TEXT_DESC;
        return SortKey{on_int ? VT_INTEGER : VT_STRING, on_int ? layout.int_offset() : layout.text_offset(),
                       on_int ? layout.int_length() : layout.text_length(), descending ? SORT_DESCENDING : 0};
    }

    SortControl* open(const RowLayout& layout, const std::vector<KeyChoice>& choice, bool distinct = false) {
        std::vector<SortKey> keys;
        for (KeyChoice k : choice) keys.push_back(key_for(layout, k));
        SortControl* s = nullptr;
        EXPECT_EQ(sort_open(layout.row_length(), distinct ? 1 : 0, static_cast<int32_t>(keys.size()), keys.data(), &s,
                            mem, statement),
                  SORT_OK);
        return s;
    }

    static void put_all(SortControl* s, const RowLayout& layout, std::vector<TestRow>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].put = static_cast<int64_t>(i);
            std::vector<char> row = make_row(layout, rows[i]);
            int rc = sort_put(s, row.data());
            char m[1024];
            sort_error_text(s, m);
            ASSERT_EQ(rc, SORT_OK) << "row " << i << ": " << m;
        }
    }

    static std::vector<TestRow> get_all(SortControl* s, const RowLayout& layout) {
        std::vector<TestRow> out;
        std::vector<char> row(static_cast<size_t>(layout.row_length()));
        int rc;
        while ((rc = sort_get(s, row.data())) == SORT_OK) out.push_back(read_row(layout, row));
        EXPECT_EQ(rc, SORT_END);
        EXPECT_EQ(sort_get(s, row.data()), SORT_END) << "the end stays the end";
        return out;
    }

    // What the sort must deliver: a stable sort of the rows by the keys,
    // then, under DISTINCT, the first of each run of equal keys.
    static std::vector<TestRow> expected(std::vector<TestRow> rows, const std::vector<KeyChoice>& choice,
                                         bool distinct) {
        auto cmp = [&](const TestRow& a, const TestRow& b) {
            for (KeyChoice k : choice) {
                int c = (k == INT_ASC || k == INT_DESC) ? expected_compare(a.number, b.number)
                                                         : expected_compare(a.text, b.text);
                if (k == INT_DESC || k == TEXT_DESC) c = -c;
                if (c) return c;
            }
            return 0;
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const TestRow& a, const TestRow& b) { return cmp(a, b) < 0; });
        if (distinct) {
            std::vector<TestRow> kept;
            for (const TestRow& r : rows)
                if (kept.empty() || cmp(kept.back(), r) != 0) kept.push_back(r);
            rows = kept;
        }
        return rows;
    }

    static void expect_same(const std::vector<TestRow>& got, const std::vector<TestRow>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].put, want[i].put) << "position " << i;
            EXPECT_EQ(got[i].number, want[i].number) << "position " << i;
            EXPECT_EQ(got[i].text, want[i].text) << "position " << i;
        }
    }
};

std::vector<TestRow> random_rows(size_t n, uint32_t seed, int distinct_numbers, int distinct_texts) {
    std::mt19937 random(seed);
    std::vector<TestRow> rows(n);
    for (TestRow& r : rows) {
        int a = static_cast<int>(random() % static_cast<uint32_t>(distinct_numbers + 1));
        if (a > 0) r.number = a * 7 - 50; // negative numbers too
        int b = static_cast<int>(random() % static_cast<uint32_t>(distinct_texts + 1));
        if (b > 0) {
            std::string t = "k" + std::to_string(b);
            if (random() % 3 == 0) t += "  "; // equal to the text without its blanks
            r.text = t;
        }
    }
    return rows;
}

TEST_F(Sort, NoRows) {
    RowLayout layout{8};
    SortControl* s = open(layout, {INT_ASC});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sort_end(s), SORT_OK);
    std::vector<char> row(static_cast<size_t>(layout.row_length()));
    EXPECT_EQ(sort_get(s, row.data()), SORT_END);
    EXPECT_EQ(sort_close(s), SORT_OK);
}

TEST_F(Sort, ThreeRowsTakeNoLargeBuffer) {
    RowLayout layout{8};
    SortControl* s = open(layout, {TEXT_ASC});
    std::vector<TestRow> rows = {{2, "b"}, {1, "a"}, {3, "c"}};
    put_all(s, layout, rows);
    // A few records' room, whatever the budget.
    EXPECT_LE(s->run_buffer_records, 8);
    ASSERT_EQ(sort_end(s), SORT_OK);
    EXPECT_EQ(s->run_file, TV_INVALID_FILE);
    EXPECT_EQ(s->staging, nullptr);
    expect_same(get_all(s, layout), expected(rows, {TEXT_ASC}, false));
    EXPECT_EQ(sort_close(s), SORT_OK);
}

// Every key choice, with and without DISTINCT, in memory and after a merge
// of many runs: the same rows as a stable sort of the input.
TEST_F(Sort, OrderStabilityAndDistinct) {
    struct Case {
        std::vector<KeyChoice> keys;
        bool distinct;
        int64_t run_limit; // 0: the budget's own
        size_t rows;
        int64_t budget = 0; // bytes; 0: the statement's own
    };
    const std::vector<Case> cases = {
        {{INT_ASC}, false, 0, 500},
        {{INT_DESC}, false, 0, 500},
        {{TEXT_ASC, INT_DESC}, false, 0, 500},
        {{INT_ASC}, true, 0, 500},
        {{TEXT_DESC, INT_ASC}, true, 0, 500},
        {{INT_ASC}, false, 7, 2000},
        {{INT_DESC, TEXT_ASC}, false, 50, 5000},
        {{TEXT_ASC}, true, 13, 3000},
        {{INT_DESC}, true, 64, 5000},
        {{TEXT_DESC, INT_DESC}, false, 3, 1000}, // over 300 runs: the run tables grow
        // Buffers of several pieces (half a megabyte each) merged in memory.
        {{TEXT_ASC, INT_DESC}, false, 0, 13000},
        {{INT_ASC}, true, 0, 13000},
        {{INT_DESC, TEXT_DESC}, false, 10000, 30000},
        // Buffers past two megabytes (a run limit above the budget's):
        // each piece's rows laid out in order before the merge.
        {{TEXT_ASC, INT_DESC}, false, 50000, 40000},
        {{INT_DESC}, true, 50000, 40000},
        {{INT_ASC, TEXT_DESC}, false, 40000, 90000},
        {{TEXT_DESC}, true, 40000, 100000},
        // A small budget for its readers: once the runs would share it in
        // blocks under 64 KB, a buffer's pieces are merged before they go
        // out as one run.
        {{INT_ASC, TEXT_DESC}, false, 50000, 250000, 1 << 20},
    };
    const RowLayout layout{24};
    uint32_t seed = 1;
    for (const Case& test : cases) {
        SCOPED_TRACE("case " + std::to_string(seed));
        SortControl* s = open(layout, test.keys, test.distinct);
        if (test.run_limit) s->run_limit = test.run_limit;
        if (test.budget) s->budget = test.budget;
        std::vector<TestRow> rows = random_rows(test.rows, seed++, 40, 30);
        put_all(s, layout, rows);
        ASSERT_EQ(sort_end(s), SORT_OK);
        if (test.run_limit && static_cast<int64_t>(test.rows) > test.run_limit) {
            // A buffer past two megabytes goes out as one run per piece,
            // while every run would get 64 KB of the budget in the merge.
            const int64_t piece = 512 * 1024 / layout.row_length();
            int64_t runs = 0, merged = 0;
            for (int64_t left = static_cast<int64_t>(test.rows); left > 0; left -= test.run_limit) {
                const int64_t buffered = std::min(left, test.run_limit);
                const int64_t pieces = (buffered + piece - 1) / piece;
                const bool apart =
                    buffered * layout.row_length() > 2 * 1024 * 1024 && (runs + pieces) * 64 * 1024 <= s->budget;
                runs += apart ? pieces : 1;
                merged += !apart && pieces > 1;
            }
            EXPECT_EQ(s->run_count, runs);
            if (test.budget) {
                EXPECT_GT(merged, 0) << "some buffer's pieces were merged before they went out";
            }
            EXPECT_GT(s->spill_bytes, 0);
        } else {
            EXPECT_EQ(s->run_count, 0);
        }
        if (test.rows > 10000) {
            EXPECT_GT(std::min<int64_t>(s->run_limit, static_cast<int64_t>(test.rows)) * layout.row_length(),
                      512 * 1024)
                << "the buffer is more than one piece";
        }
        EXPECT_TRUE(entries_of(directory).empty()) << "the work files have no names";
        expect_same(get_all(s, layout), expected(rows, test.keys, test.distinct));
        EXPECT_EQ(sort_close(s), SORT_OK);
    }
}

TEST_F(Sort, RunLimitRowsStayInMemoryOneMoreMerges) {
    const RowLayout layout{8};
    for (int64_t extra : {0, 1}) {
        SortControl* s = open(layout, {INT_ASC});
        s->run_limit = 10;
        std::vector<TestRow> rows = random_rows(static_cast<size_t>(10 + extra), 5, 3, 3);
        put_all(s, layout, rows);
        ASSERT_EQ(sort_end(s), SORT_OK);
        if (extra == 0) {
            EXPECT_EQ(s->run_count, 0);
            EXPECT_EQ(s->run_file, TV_INVALID_FILE);
        } else {
            ASSERT_EQ(s->run_count, 2);
            EXPECT_EQ(s->run_records[0], 10);
            EXPECT_EQ(s->run_records[1], 1);
            // Private, and with no name anyone could open or replace.
            struct stat st {};
            ASSERT_EQ(fstat(s->run_file, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_nlink, 0u);
        }
        expect_same(get_all(s, layout), expected(rows, {INT_ASC}, false));
        sort_close(s);
    }
}

TEST_F(Sort, NullsFirstAscendingLastDescending) {
    const RowLayout layout{8};
    for (KeyChoice k : {INT_ASC, INT_DESC}) {
        SortControl* s = open(layout, {k});
        std::vector<TestRow> rows = {{2, "x"}, {std::nullopt, "y"}, {1, "z"}, {std::nullopt, "w"}};
        put_all(s, layout, rows);
        ASSERT_EQ(sort_end(s), SORT_OK);
        std::vector<TestRow> got = get_all(s, layout);
        ASSERT_EQ(got.size(), 4u);
        if (k == INT_ASC) {
            EXPECT_FALSE(got[0].number);
            EXPECT_FALSE(got[1].number);
            EXPECT_EQ(got[0].put, 1); // ties keep the put order
            EXPECT_EQ(got[2].number, 1);
        } else {
            EXPECT_EQ(got[0].number, 2);
            EXPECT_FALSE(got[2].number);
            EXPECT_FALSE(got[3].number);
            EXPECT_EQ(got[2].put, 1);
        }
        sort_close(s);
    }
}

// DISTINCT must group what '=' calls equal: 'ab' and 'ab ' are one group,
// 'ab' and 'AB' two; in memory and after a merge alike.
TEST_F(Sort, DistinctAgreesWithEquals) {
    const RowLayout layout{8};
    auto text_value = [](const char* t) {
        Value v{};
        v.kind = NODE_VALUE;
        v.type = VT_STRING;
        v.data.text = const_cast<char*>(t);
        v.length = static_cast<int32_t>(std::strlen(t));
        return v;
    };
    Value ab = text_value("ab"), ab_blank = text_value("ab "), upper = text_value("AB");
    EXPECT_EQ(compare_values(&ab, &ab_blank), 0);
    EXPECT_NE(compare_values(&ab, &upper), 0);
    for (int64_t run_limit : {int64_t{0}, int64_t{2}}) {
        SortControl* s = open(layout, {TEXT_ASC}, true);
        if (run_limit) s->run_limit = run_limit;
        std::vector<TestRow> rows = {{1, "ab "}, {2, "AB"}, {3, "ab"}, {4, "ab  "}, {5, "AB "}};
        put_all(s, layout, rows);
        ASSERT_EQ(sort_end(s), SORT_OK);
        std::vector<TestRow> got = get_all(s, layout);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].put, 1); // "AB", first put of its group
        EXPECT_EQ(got[1].put, 0); // "ab ", first put of its group
        sort_close(s);
    }
}

// The sort's comparison is compare_dm's, fast paths included: texts with
// trailing blanks, bytes below the blank and above 0x7F, an embedded NUL,
// integers and big integers at their extremes, NULLs and mixed types.
TEST_F(Sort, CompareAgreesWithCompareDm) {
    const int32_t room = 12;
    std::vector<std::vector<char>> cells;
    auto cell_of = [&](const Value& v) {
        std::vector<char> c(static_cast<size_t>(DM_CELL_HEAD + room), 0);
        value_to_dm(reinterpret_cast<dm_cell*>(c.data()), &v, room);
        cells.push_back(c);
    };
    auto text = [&](std::string t) {
        Value v{};
        v.kind = NODE_VALUE;
        v.type = VT_STRING;
        static std::vector<std::string> keep;
        keep.push_back(t);
        v.data.text = keep.back().data();
        v.length = static_cast<int32_t>(t.size());
        cell_of(v);
    };
    for (const char* t : {"", " ", "a", "a ", "a  ", "a\t", "a\x01", "ab", "aB", "a\xE9", "\xFF", "b", "a b"})
        text(t);
    text(std::string("a\0z", 3));
    // Eight bytes and more, where texts compare a word at a time: a NUL or a
    // difference in either word, and blanks or lower bytes after a full one.
    for (const char* t : {"abcdefgh", "abcdefgi", "abcdefgh ", "abcdefgh   ", "abcdefgh\x01", "abcdefg\xFF",
                          "abcdefghijkl", "abcdefghijk\xE9", "abcdefg", "abcdefg "})
        text(t);
    text(std::string("abcdefg\0zzz", 11));
    text(std::string("abcdefgh\0z", 10));
    text(std::string("abcdefgh \0z", 11));
    for (int64_t n : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{INT32_MAX}, INT64_MAX}) {
        Value v{};
        v.kind = NODE_VALUE;
        v.type = VT_BIGINT;
        v.data.bigint = n;
        cell_of(v);
        if (n >= INT32_MIN && n <= INT32_MAX) {
            v.type = VT_INTEGER;
            v.data.integer = static_cast<int32_t>(n);
            cell_of(v);
        }
    }
    Value null_value{};
    null_value.kind = NODE_VALUE;
    null_value.type = VT_INTEGER;
    null_value.null_indicator = -1;
    cell_of(null_value);
    Value d{};
    d.kind = NODE_VALUE;
    d.type = VT_DOUBLE;
    d.data.dbl = 0.5;
    cell_of(d);

    SortKey key{VT_STRING, 0, DM_CELL_HEAD + room, 0};
    SortControl* s = nullptr;
    ASSERT_EQ(sort_open(DM_CELL_HEAD + room, 0, 1, &key, &s, mem, statement), SORT_OK);
    std::vector<char> ra(static_cast<size_t>(s->record_length)), rb(ra.size());
    auto sign = [](int x) { return (x > 0) - (x < 0); };
    for (size_t i = 0; i < cells.size(); ++i)
        for (size_t j = 0; j < cells.size(); ++j) {
            std::memcpy(ra.data(), cells[i].data(), cells[i].size());
            std::memcpy(rb.data(), cells[j].data(), cells[j].size());
            EXPECT_EQ(sign(sort_compare(s, ra.data(), rb.data())),
                      sign(compare_dm(reinterpret_cast<const dm_cell*>(cells[i].data()),
                                      reinterpret_cast<const dm_cell*>(cells[j].data()))))
                << "cells " << i << " and " << j;
        }
    sort_close(s);
}

TEST_F(Sort, UngetComesBackEvenAfterTheEnd) {
    const RowLayout layout{8};
    SortControl* s = open(layout, {INT_ASC});
    std::vector<TestRow> rows = {{1, "a"}};
    put_all(s, layout, rows);
    ASSERT_EQ(sort_end(s), SORT_OK);
    std::vector<char> row(static_cast<size_t>(layout.row_length())), again(row.size());
    ASSERT_EQ(sort_get(s, row.data()), SORT_OK);
    EXPECT_EQ(sort_get(s, again.data()), SORT_END);
    std::vector<char> other = make_row(layout, {9, "z", 42});
    EXPECT_EQ(sort_unget(s, row.data()), SORT_OK);
    EXPECT_EQ(sort_unget(s, other.data()), SORT_OK); // replaces the first
    ASSERT_EQ(sort_get(s, again.data()), SORT_OK);
    EXPECT_EQ(again, other);
    EXPECT_EQ(sort_get(s, again.data()), SORT_END);
    sort_close(s);
}

// A key record longer than the whole budget still gets a run of two, and
// such records merge.
TEST_F(Sort, RecordsLongerThanTheBudget) {
    const RowLayout layout{1536 * 1024};
    SortControl* s = open(layout, {TEXT_DESC});
    EXPECT_EQ(s->budget, 1048576);
    EXPECT_EQ(s->run_limit, 2);
    std::vector<TestRow> rows;
    for (int i = 0; i < 5; ++i) rows.push_back({i, std::string(1000 + i, 'a') + std::string(1, static_cast<char>('a' + i))});
    put_all(s, layout, rows);
    ASSERT_EQ(sort_end(s), SORT_OK);
    EXPECT_EQ(s->run_count, 3);
    expect_same(get_all(s, layout), expected(rows, {TEXT_DESC}, false));
    sort_close(s);
}

// A text longer than its key's room is cut when its cell is written (and
// the writer is told); a cell whose head claims more than the key's room
// is refused rather than read past.
TEST_F(Sort, LongValues) {
    const RowLayout layout{4};
    SortControl* s = open(layout, {TEXT_ASC});
    std::vector<char> row(static_cast<size_t>(layout.row_length()));
    Value t{};
    t.kind = NODE_VALUE;
    t.type = VT_STRING;
    char text[] = "abcdefgh";
    t.data.text = text;
    t.length = 8;
    EXPECT_EQ(value_to_dm(reinterpret_cast<dm_cell*>(row.data() + layout.text_offset()), &t, layout.text_room), 1);
    Value n{};
    n.kind = NODE_VALUE;
    n.type = VT_INTEGER;
    value_to_dm(reinterpret_cast<dm_cell*>(row.data()), &n, 4);
    EXPECT_EQ(sort_put(s, row.data()), SORT_OK);

    int32_t claimed = layout.text_room + 1;
    std::memcpy(row.data() + layout.text_offset(), &claimed, 4);
    EXPECT_EQ(sort_put(s, row.data()), SORT_BAD_ARGUMENT);
    char message[1024];
    sort_error_text(s, message);
    EXPECT_NE(std::string(message).find("Sort key 1"), std::string::npos) << message;
    ASSERT_EQ(sort_end(s), SORT_OK);
    std::vector<TestRow> got = get_all(s, layout);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "abcd");
    sort_close(s);
}

// Releasing the caller's memory handle without sort_close frees the sort
// and closes its run file too (the fixture checks the descriptors).
TEST_F(Sort, ReleasingTheCallersMemoryClosesTheRunFile) {
    const RowLayout layout{8};
    mem_handle* caller = tv_mem_alloc_handle(mem);
    std::vector<SortKey> keys = {key_for(layout, INT_ASC)};
    SortControl* s = nullptr;
    ASSERT_EQ(sort_open(layout.row_length(), 0, 1, keys.data(), &s, caller, statement), SORT_OK);
    s->run_limit = 4;
    std::vector<TestRow> rows = random_rows(20, 3, 5, 5);
    put_all(s, layout, rows);
    ASSERT_EQ(sort_end(s), SORT_OK);
    ASSERT_NE(s->run_file, TV_INVALID_FILE);
    tv_mem_release_handle(caller);
}

TEST_F(Sort, BadArguments) {
    const RowLayout layout{8};
    SortKey key = key_for(layout, INT_ASC);
    SortControl* s = nullptr;
    EXPECT_EQ(sort_open(0, 0, 1, &key, &s, mem, statement), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_open(layout.row_length(), 0, 0, &key, &s, mem, statement), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_open(layout.row_length(), 0, 1, nullptr, &s, mem, statement), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_open(layout.row_length(), 0, 1, &key, nullptr, mem, statement), SORT_BAD_ARGUMENT);
    SortKey outside{VT_INTEGER, layout.row_length() - 4, 16, 0};
    EXPECT_EQ(sort_open(layout.row_length(), 0, 1, &outside, &s, mem, statement), SORT_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    std::vector<char> row(static_cast<size_t>(layout.row_length()));
    EXPECT_EQ(sort_put(nullptr, row.data()), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_end(nullptr), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_get(nullptr, row.data()), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_unget(nullptr, row.data()), SORT_BAD_ARGUMENT);
    EXPECT_EQ(sort_close(nullptr), SORT_BAD_ARGUMENT);
}

// The failure names the folder and gives the system's reason, so that a
// missing folder, a file in its place and a full disk can be told apart.
TEST_F(Sort, AWorkDirectoryThatCannotBeWrittenFailsTheRunWrite) {
    const std::string file = directory + "/plain";
    std::FILE* plain = std::fopen(file.c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    const struct {
        std::string folder;
        const char* reason;
    } cases[] = {
        {directory + "/missing", "No such file or directory (errno 2)"},
        {file, "Not a directory (errno 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        set_keywords(("WORK_DIR_PATH=" + c.folder + ";WORK_MEM_SIZE=1").c_str());
        const RowLayout layout{8};
        SortControl* s = open(layout, {INT_ASC});
        s->run_limit = 2;
        std::vector<char> row = make_row(layout, {1, "a"});
        EXPECT_EQ(sort_put(s, row.data()), SORT_OK);
        EXPECT_EQ(sort_put(s, row.data()), SORT_OK);
        EXPECT_EQ(sort_put(s, row.data()), SORT_FILE_ERROR);
        char message[1024];
        sort_error_text(s, message);
        EXPECT_EQ(std::string(message), "OSFile error (FILEWRITE) in the work folder '" + c.folder + "': " + c.reason);
        sort_close(s);
    }
    std::remove(file.c_str());
}

TEST_F(Sort, CancelDuringTheMergeStopsIt) {
    const RowLayout layout{8};
    SortControl* s = open(layout, {INT_ASC});
    s->run_limit = 1000;
    std::vector<TestRow> rows = random_rows(10000, 9, 100, 5);
    put_all(s, layout, rows);
    ASSERT_EQ(sort_end(s), SORT_OK);
    statement->timeout.cancel_requested.store(1);
    std::vector<char> row(static_cast<size_t>(layout.row_length()));
    int rc;
    int64_t delivered = 0;
    while ((rc = sort_get(s, row.data())) == SORT_OK) ++delivered;
    EXPECT_EQ(rc, SORT_CANCELLED);
    EXPECT_LT(delivered, 10000);
    char state[6] = "", text[256] = "";
    int32_t native = 0;
    int16_t length = 0;
    GetDiagRec(statement->diag, 1, state, &native, text, sizeof text, &length);
    EXPECT_STREQ(state, "HY008");
    char message[1024];
    sort_error_text(s, message);
    EXPECT_STREQ(message, "") << "the statement's diagnostic is the only text";
    sort_close(s);
}

// The setting is in megabytes: blanks, a sign and digits, the rest
// ignored; nothing positive gives 30; large values are held at 2047 so the
// byte budget never wraps. The first positive value of a process is kept
// for every later sort, so each setting is read in a process of its own.
TEST_F(Sort, WorkMemSetting) {
    struct Case {
        const char* setting;
        int64_t megabytes;
    };
    const Case cases[] = {
        {"", 30}, {"0", 30}, {"-5", 30}, {"abc", 30}, {" 5xyz", 5}, {"+7", 7},
        {"2047", 2047}, {"2048", 2047}, {"4096", 2047}, {"99999999999999999999", 2047},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        EXPECT_EXIT(
            {
                set_keywords((std::string("WORK_MEM_SIZE=") + test.setting).c_str());
                const int64_t budget = sort_budget_bytes(statement);
                set_keywords("WORK_MEM_SIZE=50");
                const int64_t later = sort_budget_bytes(statement);
                const int64_t expected_later = test.megabytes == 30 ? 50 : test.megabytes;
                // The child ends here, before TearDown: its work directory
                // goes with it.
                rmdir(directory.c_str());
                std::exit(budget == test.megabytes * 1048576 && later == expected_later * 1048576 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace

namespace {

// A one-cell key of any value, and the row's put number after it.
constexpr int32_t mixed_room = 16;
constexpr int32_t mixed_row = DM_CELL_HEAD + mixed_room + 8;

std::vector<char> mixed_key_row(const Value& v, int64_t put) {
    std::vector<char> row(static_cast<size_t>(mixed_row), '\0');
    value_to_dm(reinterpret_cast<dm_cell*>(row.data()), &v, mixed_room);
    std::memcpy(row.data() + DM_CELL_HEAD + mixed_room, &put, 8);
    return row;
}

uint32_t r_pick(std::mt19937& random, size_t n) { return static_cast<uint32_t>(random() % n); }

Value number_value(int32_t type, double n) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = type;
    if (type == VT_INTEGER) v.data.integer = static_cast<int32_t>(n);
    else if (type == VT_BIGINT) v.data.bigint = static_cast<int64_t>(n);
    else v.data.dbl = n;
    return v;
}

} // namespace

// The cells of one key change kind part way (integers, then 64-bit
// integers and doubles; texts, then texts holding a NUL; NULLs among them),
// or mix integers of both widths with NULLs:
// the rows come out as a stable sort by compare_dm orders them, in memory
// and after a merge of runs, ascending and descending.
TEST_F(Sort, KeysWhoseCellsChangeKindSortAsCompareDmOrders) {
    static const std::string texts[] = {"b", "a", "a  ", "ab", std::string("a\0z", 3), std::string("b\0a", 3), "",
                                        " ", "aa"};
    struct Case {
        const char* name;
        std::function<Value(int64_t, std::mt19937&)> value;
    };
    const std::vector<Case> cases = {
        {"integers, then wider numbers",
         [](int64_t i, std::mt19937& r) {
             const double n = static_cast<double>(static_cast<int>(r() % 40) - 20);
             if (i < 300) return number_value(VT_INTEGER, n);
             return number_value(r() % 2 ? VT_BIGINT : VT_DOUBLE, r() % 3 ? n : n + 0.5);
         }},
        {"doubles, then NULLs and integers",
         [](int64_t i, std::mt19937& r) {
             const double n = static_cast<double>(static_cast<int>(r() % 40) - 20);
             if (i < 300) return number_value(VT_DOUBLE, n / 4);
             Value v = number_value(VT_INTEGER, n);
             if (r() % 4 == 0) v.null_indicator = -1;
             return v;
         }},
        {"integers and 64-bit integers at their extremes, NULLs among them",
         [](int64_t, std::mt19937& r) {
             static const int64_t edges[] = {INT64_MIN, INT64_MIN + 1, INT32_MIN, -1, 0, 1, INT32_MAX, INT64_MAX};
             Value v = number_value(VT_INTEGER, static_cast<double>(static_cast<int>(r() % 40) - 20));
             if (r() % 3 == 0) {
                 v.type = VT_BIGINT;
                 v.data.bigint = edges[r() % std::size(edges)];
             }
             if (r() % 5 == 0) v.null_indicator = -1;
             return v;
         }},
        {"texts, then texts that hold a NUL",
         [](int64_t i, std::mt19937& r) {
             Value v{};
             v.kind = NODE_VALUE;
             v.type = VT_STRING;
             const std::string& t = texts[r() % (i < 300 ? 4 : std::size(texts))];
             v.data.text = const_cast<char*>(t.data());
             v.length = static_cast<int32_t>(t.size());
             if (i >= 300 && r() % 5 == 0) v.null_indicator = -1;
             return v;
         }},
    };
    for (const Case& test : cases)
        for (int32_t flags : {0, int32_t{SORT_DESCENDING}})
            for (int64_t run_limit : {int64_t{0}, int64_t{7}}) {
                SCOPED_TRACE(std::string(test.name) + (flags ? " DESC" : " ASC") + " runs of " +
                             std::to_string(run_limit));
                std::mt19937 random(7);
                std::vector<std::vector<char>> rows;
                for (int64_t i = 0; i < 1000; ++i) rows.push_back(mixed_key_row(test.value(i, random), i));
                const SortKey key{0, 0, DM_CELL_HEAD + mixed_room, flags};
                SortControl* s = nullptr;
                ASSERT_EQ(sort_open(mixed_row, 0, 1, &key, &s, mem, statement), SORT_OK);
                if (run_limit) s->run_limit = run_limit;
                for (const auto& row : rows) ASSERT_EQ(sort_put(s, row.data()), SORT_OK);
                ASSERT_EQ(sort_end(s), SORT_OK);
                std::vector<std::vector<char>> expected = rows;
                std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
                    const int c = compare_dm(reinterpret_cast<const dm_cell*>(a.data()),
                                             reinterpret_cast<const dm_cell*>(b.data()));
                    return flags ? c > 0 : c < 0;
                });
                std::vector<char> got(static_cast<size_t>(mixed_row));
                for (const auto& want : expected) {
                    ASSERT_EQ(sort_get(s, got.data()), SORT_OK);
                    int64_t want_put = 0, got_put = 0;
                    std::memcpy(&want_put, want.data() + DM_CELL_HEAD + mixed_room, 8);
                    std::memcpy(&got_put, got.data() + DM_CELL_HEAD + mixed_room, 8);
                    ASSERT_EQ(got_put, want_put);
                }
                EXPECT_EQ(sort_get(s, got.data()), SORT_END);
                EXPECT_EQ(sort_close(s), SORT_OK);
            }
}

// Two keys, a number then a text, merged from many runs whose heads mostly
// tie on the number: the second key's texts (longer than a word, a NUL in
// or after the first word, trailing blanks, bytes below the blank and above
// 0x7F) come among NULLs, every direction: the rows come out as
// a stable sort by compare_dm orders them.
TEST_F(Sort, MergedRunsTiedOnTheFirstKeyOrderByTheSecondAsCompareDm) {
    static const std::string texts[] = {"name-000123", "name-000124", "name-00012", "name-0001", "name-000",
                                        "name-000 ", "name-000\x01", "name-00\xE9", "name-000123  ",
                                        "name-00", "name-00\x01", std::string("name-00\0x", 9), std::string("name-000\0y", 10), "n", ""};
    constexpr int32_t room = 16;
    constexpr int32_t row_length = 2 * (DM_CELL_HEAD + room) + 8;
    auto make = [&](const Value& number, const Value& text, int64_t put) {
        std::vector<char> row(static_cast<size_t>(row_length), '\0');
        value_to_dm(reinterpret_cast<dm_cell*>(row.data()), &number, room);
        value_to_dm(reinterpret_cast<dm_cell*>(row.data() + DM_CELL_HEAD + room), &text, room);
        std::memcpy(row.data() + 2 * (DM_CELL_HEAD + room), &put, 8);
        return row;
    };
    std::mt19937 random(11);
    std::vector<std::vector<char>> rows;
    for (int64_t i = 0; i < 3000; ++i) {
        Value number = number_value(r_pick(random, 8) ? VT_INTEGER : VT_BIGINT, static_cast<double>(r_pick(random, 3)));
        if (r_pick(random, 10) == 0) number.null_indicator = -1;
        Value text{};
        text.kind = NODE_VALUE;
        text.type = VT_STRING;
        const std::string& t = texts[r_pick(random, std::size(texts))];
        text.data.text = const_cast<char*>(t.data());
        text.length = static_cast<int32_t>(t.size());
        if (r_pick(random, 20) == 0) text.null_indicator = -1;
        rows.push_back(make(number, text, i));
    }
    for (int32_t first : {0, int32_t{SORT_DESCENDING}})
        for (int32_t second : {0, int32_t{SORT_DESCENDING}}) {
            SCOPED_TRACE("directions " + std::to_string(first) + " " + std::to_string(second));
            const SortKey keys[] = {{0, 0, DM_CELL_HEAD + room, first},
                                    {0, DM_CELL_HEAD + room, DM_CELL_HEAD + room, second}};
            SortControl* s = nullptr;
            ASSERT_EQ(sort_open(row_length, 0, 2, keys, &s, mem, statement), SORT_OK);
            s->run_limit = 16;
            for (const auto& row : rows) ASSERT_EQ(sort_put(s, row.data()), SORT_OK);
            ASSERT_EQ(sort_end(s), SORT_OK);
            EXPECT_GT(s->run_count, 100);
            std::vector<std::vector<char>> expected = rows;
            std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
                for (const SortKey& k : keys) {
                    const int c = compare_dm(reinterpret_cast<const dm_cell*>(a.data() + k.offset),
                                             reinterpret_cast<const dm_cell*>(b.data() + k.offset));
                    if (c) return k.flags ? c > 0 : c < 0;
                }
                return false;
            });
            std::vector<char> got(static_cast<size_t>(row_length));
            for (const auto& want : expected) {
                ASSERT_EQ(sort_get(s, got.data()), SORT_OK);
                int64_t want_put = 0, got_put = 0;
                std::memcpy(&want_put, want.data() + 2 * (DM_CELL_HEAD + room), 8);
                std::memcpy(&got_put, got.data() + 2 * (DM_CELL_HEAD + room), 8);
                ASSERT_EQ(got_put, want_put);
            }
            EXPECT_EQ(sort_get(s, got.data()), SORT_END);
            EXPECT_EQ(sort_close(s), SORT_OK);
        }
}
