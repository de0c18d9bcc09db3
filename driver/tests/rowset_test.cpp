// The result-set cache over a hand-made producer: one INTEGER column whose
// value is the row's number (1..rows), bound by the application.
#include "rowset.h"
#include "dataio_fixture.h"
#include "execute.h"
#include "rowset_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The producer is a plain function reached through query.fetch, so its settings and its progress
// live in these globals. SetUp resets them before each test, and a test that opens a second rowset
// has to set g_produced back to 0 itself, or the new rowset starts where the old one stopped.
int g_rows = 10;       // rows the producer has
int g_fail_at = 0;     // the producer fails on this row (0: never)
int g_produced = 0;    // rows produced so far
// The one cell the producer writes each row into. It is allocated from the statement's memory in
// SetUp, so it must not be used once the statement is torn down.
Value* g_value = nullptr;
// When this is filled, g_rows must not exceed its size, because the producer indexes it by row
// without a check of its own.
std::vector<int32_t> g_sequence; // the rows' values when not empty, else 1..rows

// Gives one row per call: 0 or whatever the transfer returns, 100 once g_rows rows are out, -1 on
// the failing row. The row is written to g_value and then moved to the application's buffers by
// transfer_bound_columns, so the cell must be filled before that call.
int producer(Statement* stmt, int32_t, int64_t) {
    if (g_produced >= g_rows) return 100;
    ++g_produced;
    // The counter has already moved on, so the failing row counts as produced and a further call
    // would go on with the row after it. With g_fail_at 2, row 1 succeeds and the second call
    // fails.
    if (g_produced == g_fail_at) {
        post_diag(stmt->diag, diag_state::general, "producer failed");
        return -1;
    }
    // g_produced is 1 for the first row, hence the step back by one to index the sequence.
    g_value->data.integer = g_sequence.empty() ? g_produced : g_sequence[static_cast<size_t>(g_produced - 1)];
    g_value->null_indicator = 0;
    return transfer_bound_columns(stmt);
}

// Fixture that puts a hand-built plan under a real statement. The plan, the buffers and the status
// array are members, so the statement points into the fixture and must let go of it before the
// fixture ends.
class Rowset : public DataIo {
protected:
    PlanQuery query{};
    int32_t values[16] = {};
    SQLLEN indicators[16] = {};
    SQLUSMALLINT statuses[16] = {};
    SQLULEN fetched = 0;

    void SetUp() override {
        // The base has to run first: the lines below use the statement and its memory.
        DataIo::SetUp();
        g_rows = 10;
        g_fail_at = 0;
        g_produced = 0;
        g_sequence.clear();
        g_value = NewValue(stmt->memory, 0);
        g_value->type = VT_INTEGER;
        DescriptorRecord& r = column(g_value, SQL_INTEGER);
        r.materialised = 1;
        r.octet_length = 4;
        query.kind = PLAN_QUERY;
        query.fetch = producer;
        stmt->exec_node = reinterpret_cast<ExecNode*>(&query);
        bind_column(SQL_C_SLONG, values, 4);
        stmt->cur_ird->array_status_ptr = statuses;
        stmt->cur_ird->rows_processed_ptr = &fetched;
    }
    void TearDown() override {
        // The rowset is closed while the statement and its memory still exist, and both pointers
        // are cleared so that the base teardown meets neither a closed rowset nor the fixture's
        // own plan.
        if (stmt->rowset) rowset_close(stmt->rowset);
        stmt->rowset = nullptr;
        stmt->exec_node = nullptr;
        DataIo::TearDown();
    }
    // Binds column 1; record 0 is left for the bookmark column. Indicator and length share one
    // array, so a row's entry holds the byte length of a value that is not null. The assertion
    // inside ends only this helper, not the test that calls it.
    void bind_column(int16_t c_type, void* data, int32_t octet_length) {
        Descriptor* ard = stmt->cur_ard;
        ASSERT_EQ(desc_alloc_records(ard, 1, 0), 0);
        ard->count = 1;
        ard->records[1].concise_type = c_type;
        ard->records[1].data_ptr = data;
        ard->records[1].octet_length = octet_length;
        ard->records[1].indicator_ptr = indicators;
        ard->records[1].octet_length_ptr = indicators;
    }
    // The block size and cursor type are put on the statement before the rowset is opened. Kind 0
    // is used here for forward-only caches and kind 1 for static ones. A rowset that is already
    // open must be closed by the caller, since the pointer is overwritten.
    void open(int32_t kind, int32_t rowset_size, int32_t cursor_type = SQL_CURSOR_STATIC) {
        stmt->cursor_type = cursor_type;
        stmt->cur_ard->array_size = rowset_size;
        stmt->rowset = rowset_open(stmt, stmt->memory, kind, stmt->cur_ird, 0);
        ASSERT_NE(stmt->rowset, nullptr);
    }
    // rc, then the rowset's values with their statuses, then the row number.
    std::string fetch(int32_t orientation, int64_t offset = 0) {
        // Values no row can produce are laid down first, so a buffer, status or count the fetch
        // failed to write shows up in the string as -7, 99 or n99 instead of passing as left over
        // from the previous fetch.
        for (auto& v : values) v = -7;
        for (auto& s : statuses) s = 99;
        fetched = 99;
        clear();
        const int rc = fetch_row(stmt, orientation, offset);
        std::string out = std::to_string(rc);
        // After an error the string holds only the return code and the SQLSTATEs, for example "-1
        // HY106"; a test that cares about the rows looks at statuses itself.
        if (rc == -1) return out + " " + states();
        const int32_t c = stmt->cur_ard->array_size;
        out += " [";
        for (int32_t s = 0; s < c; ++s) {
            out += s ? " " : "";
            // A dash stands for a row that is not there, and an exclamation mark follows a value
            // whose status is anything but success.
            out += statuses[s] == SQL_ROW_NOROW ? "-" : std::to_string(values[s]) + (statuses[s] ? "!" : "");
        }
        return out + "] n" + std::to_string(fetched) + " r" + std::to_string(stmt->row_number);
    }
};

// The steps form one walk: each starts from the position the one before it left, so they cannot be
// reordered or run alone. Every block is 3 rows over a result of 10.
TEST_F(Rowset, StaticScrollsInEveryDirection) {
    open(1, 3);
    struct step {
        int32_t orientation;
        int64_t offset;
        const char* expected;
    };
    // After the end, PRIOR and LAST give the last full block, 10 - 3 + 1 = 8. ABSOLUTE 0 stands
    // before the first row, so the following NEXT starts at 1. RELATIVE counts from the block's
    // first row: 5 - 2 = 3, while 3 - 20 falls before the start. A negative ABSOLUTE counts from
    // the end: -3 is row 8, -1 is row 10 with two empty places, -11 is before the start. A block
    // cut short by the end reports row number 0 here.
    const step steps[] = {
        {SQL_FETCH_NEXT, 0, "0 [1 2 3] n3 r1"},       {SQL_FETCH_NEXT, 0, "0 [4 5 6] n3 r4"},
        {SQL_FETCH_NEXT, 0, "0 [7 8 9] n3 r7"},       {SQL_FETCH_NEXT, 0, "0 [10 - -] n1 r0"},
        {SQL_FETCH_NEXT, 0, "100 [- - -] n0 r0"},     {SQL_FETCH_PRIOR, 0, "0 [8 9 10] n3 r8"},
        {SQL_FETCH_FIRST, 0, "0 [1 2 3] n3 r1"},      {SQL_FETCH_LAST, 0, "0 [8 9 10] n3 r8"},
        {SQL_FETCH_ABSOLUTE, 0, "100 [- - -] n0 r0"}, {SQL_FETCH_NEXT, 0, "0 [1 2 3] n3 r1"},
        {SQL_FETCH_ABSOLUTE, 5, "0 [5 6 7] n3 r5"},   {SQL_FETCH_RELATIVE, -2, "0 [3 4 5] n3 r3"},
        {SQL_FETCH_RELATIVE, -20, "100 [- - -] n0 r0"}, {SQL_FETCH_ABSOLUTE, 11, "100 [- - -] n0 r0"},
        {SQL_FETCH_PRIOR, 0, "0 [8 9 10] n3 r8"},     {SQL_FETCH_ABSOLUTE, -1, "0 [10 - -] n1 r0"},
        {SQL_FETCH_ABSOLUTE, -3, "0 [8 9 10] n3 r8"},   {SQL_FETCH_ABSOLUTE, -11, "100 [- - -] n0 r0"},
    };
    for (const step& s : steps) EXPECT_EQ(fetch(s.orientation, s.offset), s.expected) << s.orientation << " " << s.offset;
    // Scrolling never ran the query again.
    EXPECT_EQ(g_produced, 10);
}

TEST_F(Rowset, StaticRowsKeepTheValuesFirstProduced) {
    open(1, 1);
    // Going to the last row makes the cache take in all ten, so the two fetches that follow can
    // only be answered from what it stored.
    EXPECT_EQ(fetch(SQL_FETCH_LAST), "0 [10] n1 r10");
    g_value->data.integer = 999; // the source changes after the rows were read
    EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 4), "0 [4] n1 r4");
    EXPECT_EQ(fetch(SQL_FETCH_PRIOR), "0 [3] n1 r3");
}

TEST_F(Rowset, ForwardOnlyTakesNextAndTheRowLimit) {
    open(0, 3, SQL_CURSOR_FORWARD_ONLY);
    stmt->row_limit = 5;
    // The refused PRIOR uses up no row: the NEXT after it still begins at 1.
    EXPECT_EQ(fetch(SQL_FETCH_PRIOR), "-1 HY106");
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), "0 [1 2 3] n3 r1");
    // The limit of 5 cuts the second block after two rows although the producer has five more.
    EXPECT_EQ(fetch(SQL_FETCH_NEXT), "0 [4 5 -] n2 r4");
    EXPECT_EQ(fetch(SQL_FETCH_NEXT).substr(0, 3), "100");
}

// With a block of 3 and a failure on row 2, the whole fetch returns -1, yet the statuses still
// tell the rows apart: the first arrived, the second failed, the third was never reached. Both the
// forward-only and the static cache must report it this way.
TEST_F(Rowset, ProducerErrorMarksItsRow) {
    g_fail_at = 2;
    for (int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        g_produced = 0;
        if (stmt->rowset) rowset_close(stmt->rowset);
        query.fetch = producer;
        open(kind, 3, kind ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY);
        EXPECT_EQ(fetch(SQL_FETCH_NEXT), "-1 HY000");
        EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
        EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
        EXPECT_EQ(statuses[2], SQL_ROW_NOROW);
    }
}

// A bookmark here is the row's number in the result, so it can be read at one position and used
// later from another.
TEST_F(Rowset, BookmarksAddressRows) {
    stmt->use_bookmarks = SQL_UB_VARIABLE;
    stmt->cur_ird->records[0].materialised = 1;
    open(1, 1);
    int32_t bookmark = 0;
    SQLLEN length = 0;
    EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 7), "0 [7] n1 r7");
    ASSERT_EQ(get_column_data(stmt, 0, SQL_C_SLONG, 0, &bookmark, 4, &length, &length, 1), 0);
    EXPECT_EQ(bookmark, 7);
    SQLLEN pointer_target = 0;
    // The bookmark is 4 bytes and the target is wider; the target starts at zero, so the bytes not
    // copied stay zero. The statement keeps the target's address, so later assignments to
    // pointer_target take effect without setting the pointer again.
    std::memcpy(&pointer_target, &bookmark, sizeof bookmark);
    stmt->fetch_bookmark_ptr = &pointer_target;
    EXPECT_EQ(fetch(SQL_FETCH_FIRST), "0 [1] n1 r1");
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, 0), "0 [7] n1 r7");
    // The offset is added to the bookmarked row, not the current one: 7 - 2 = 5.
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, -2), "0 [5] n1 r5");
    pointer_target = 0;
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, 0), "-1 HY111");
    pointer_target = 9; // not produced yet
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, 0), "-1 HY111");
    stmt->use_bookmarks = SQL_UB_OFF;
    EXPECT_EQ(fetch(SQL_FETCH_BOOKMARK, 0), "-1 HY106");
}

TEST_F(Rowset, BoundBookmarkColumnNumbersEveryRowOfABlock) {
    stmt->use_bookmarks = SQL_UB_VARIABLE;
    stmt->cur_ird->records[0].materialised = 1;
    int32_t marks[4] = {};
    stmt->cur_ard->records[0].concise_type = SQL_C_SLONG;
    stmt->cur_ard->records[0].data_ptr = marks;
    stmt->cur_ard->records[0].octet_length = 4;
    open(1, 4);
    EXPECT_EQ(fetch(SQL_FETCH_ABSOLUTE, 3), "0 [3 4 5 6] n4 r3");
    // The marks are numbers within the result, not places within the block, which would be 1 to 4.
    EXPECT_EQ(std::vector<int32_t>(marks, marks + 4), (std::vector<int32_t>{3, 4, 5, 6}));
}

// In row-wise binding bind_type is the distance in bytes from one row to the next, and the bind
// offset is added to data and indicator addresses alike. An offset of two structures moves the
// block's rows 1, 2 and 3 to rows[2], rows[3] and rows[4], leaving rows[0] at zero. The array has
// exactly the 3 + 2 elements this needs.
TEST_F(Rowset, RowWiseBindingWithOffset) {
    struct row {
        int32_t value;
        SQLLEN indicator;
    } rows[3 + 2] = {};
    Descriptor* ard = stmt->cur_ard;
    ard->records[1].data_ptr = &rows[0].value;
    ard->records[1].indicator_ptr = &rows[0].indicator;
    ard->records[1].octet_length_ptr = &rows[0].indicator;
    ard->bind_type = sizeof(row);
    SQLLEN offset = 2 * sizeof(row);
    ard->bind_offset_ptr = &offset;
    open(1, 3);
    ASSERT_EQ(fetch_row(stmt, SQL_FETCH_NEXT, 0), 0);
    EXPECT_EQ(rows[0].value, 0);
    EXPECT_EQ(rows[2].value, 1);
    EXPECT_EQ(rows[4].value, 3);
    EXPECT_EQ(rows[4].indicator, 4);
}

TEST_F(Rowset, UlongIntoEightBytesClearsTheUpperHalf) {
    // All bits start set, so the result equals 1 only if the upper four bytes were cleared as well
    // as the lower four written.
    uint64_t wide = ~0ull;
    bind_column(SQL_C_ULONG, &wide, 8);
    open(0, 1, SQL_CURSOR_FORWARD_ONLY);
    ASSERT_EQ(fetch_row(stmt, SQL_FETCH_NEXT, 0), 0);
    EXPECT_EQ(wide, 1u);
}

TEST_F(Rowset, UlongArrayDeclaredEightBytesStaysWithinItsElements) {
    // Column-wise, a ULONG element is 4 bytes whatever length was declared:
    // clearing 8 would reach into the next row and past the array's end.
    uint32_t array[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    bind_column(SQL_C_ULONG, array, 8);
    open(0, 2, SQL_CURSOR_FORWARD_ONLY);
    ASSERT_EQ(fetch_row(stmt, SQL_FETCH_NEXT, 0), 0);
    EXPECT_EQ(array[0], 1u);
    EXPECT_EQ(array[1], 2u);
    // The element after the block is the guard. Clearing 8 bytes for row 1 would go unseen, as row
    // 2 then overwrites array[1]; only the clearing done for row 2 would show, here.
    EXPECT_EQ(array[2], 0xFFFFFFFFu);
}

TEST_F(Rowset, SetPosRefusals) {
    struct refusal {
        int32_t kind, cursor_type, concurrency, row, operation, lock;
        const char* state;
    };
    const refusal cases[] = {
        {0, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, 1, SQL_POSITION, 0, "HY109"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HY092"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 1, SQL_UPDATE, 0, "HY092"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 0, SQL_POSITION, 0, "HY092"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 5, SQL_REFRESH, 0, "HY109"},
        // A static cache holds copies: changing through it would address
        // documents by what is no key of theirs.
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 1, SQL_UPDATE, 0, "HYC00"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 1, SQL_DELETE, 0, "HYC00"},
        {1, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, SQL_ADD, 0, "HYC00"},
    };
    // Each case gets a fresh rowset and a successful fetch first, so a refusal comes from the
    // request itself and not from the lack of a current block. Diagnostics are cleared just before
    // the call, so the state compared is the only one it posted.
    for (const refusal& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " " + c.state);
        if (stmt->rowset) rowset_close(stmt->rowset);
        query.fetch = producer;
        g_produced = 0;
        stmt->concurrency = c.concurrency;
        open(c.kind, 3, c.cursor_type);
        ASSERT_EQ(fetch_row(stmt, SQL_FETCH_NEXT, 0), 0);
        clear();
        EXPECT_EQ(rowset_set_position(stmt, c.row, c.operation, c.lock), -1);
        EXPECT_EQ(states(), c.state);
    }
}

// Row numbers given to rowset_set_position count from 1 within the block: row 2 of the block
// starting at 4 is row 5 of the result. The -1 planted in values[1] must survive the positioning,
// while get_column_data reads the row itself and still gets 5.
TEST_F(Rowset, SetPosPositionsWithoutTouchingBuffers) {
    open(1, 3);
    ASSERT_EQ(fetch(SQL_FETCH_ABSOLUTE, 4), "0 [4 5 6] n3 r4");
    values[1] = -1;
    ASSERT_EQ(rowset_set_position(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), 0);
    EXPECT_EQ(values[1], -1);
    int32_t got = 0;
    SQLLEN length = 0;
    ASSERT_EQ(get_column_data(stmt, 1, SQL_C_SLONG, 0, &got, 4, &length, &length, 1), 0);
    EXPECT_EQ(got, 5);
    ASSERT_EQ(rowset_set_position(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), 0);
    EXPECT_EQ(values[2], 6);
}

// Kind 2 is asked for and kind 1 comes back, with no key columns and the statement's own cursor
// type set to static. The rowset is opened directly because the open helper passes 0 as the last
// argument and this case needs 1.
TEST_F(Rowset, KeysetAsksForSortedOrStaticRowsKeepTheRows) {
    // A keyset cache over rows that carry no table key, or for a static
    // cursor, keeps the rows themselves.
    for (int32_t type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        if (stmt->rowset) rowset_close(stmt->rowset);
        query.fetch = producer;
        g_produced = 0;
        stmt->cursor_type = type;
        stmt->cur_ard->array_size = 1;
        stmt->rowset = rowset_open(stmt, stmt->memory, 2, stmt->cur_ird, 1);
        ASSERT_NE(stmt->rowset, nullptr);
        EXPECT_EQ(stmt->rowset->cursor_kind, 1);
        EXPECT_EQ(stmt->rowset->key_column_count, 0);
        EXPECT_EQ(stmt->cursor_type, SQL_CURSOR_STATIC);
        EXPECT_EQ(fetch(SQL_FETCH_LAST), "0 [10] n1 r10");
    }
}

// A change that finds its row by key has nothing to limit it when the key value is absent, so both
// delete and update must stop with HY109 before acting.
TEST_F(Rowset, MissingKeyIsRefusedNotWidened) {
    // One keyed table whose current key value is gone.
    KDXColumnInfo columns[1] = {};
    int32_t key_positions[1] = {0};
    Value* row_values[1] = {nullptr};
    Value** per_table[1] = {row_values};
    Value* keys[1] = {nullptr};
    PlanTable table{};
    table.kind = PLAN_TABLE;
    table.info.column_count = 1;
    table.info.key_count = 1;
    table.columns = columns;
    table.key_positions = key_positions;
    PlanTable* tables[1] = {&table};
    query.table_count = 1;
    query.tables = tables;
    query.column_values = per_table;
    query.key_values = keys;
    open(1, 1);
    // No row is fetched; the position is set by hand so that the calls have a current row and get
    // as far as looking for its key.
    stmt->rowset->current_row = 1;
    int32_t scratch = 0;
    clear();
    EXPECT_EQ(rowset_delete_row(stmt->rowset, 0, &scratch), -1);
    EXPECT_EQ(states(), "HY109");
    clear();
    EXPECT_EQ(rowset_update_row(stmt->rowset, 0, 0, nullptr, &scratch), -1);
    EXPECT_EQ(states(), "HY109");
}

// A searched change's keyset keeps each key once: a row whose key an
// earlier row holds, next to it or far before, is passed over, and the
// rows after it keep their places. A keyset of another use keeps every row
// its producer gives.
TEST_F(Rowset, AChangesKeysetPassesOverARowWhoseKeyItHolds) {
    KDXColumnInfo columns[1] = {};
    columns[0].type.sql_type = SQL_INTEGER;
    columns[0].type.octet_length = 4;
    int32_t key_positions[1] = {0};
    // The table's key column is the producer's own cell, so each produced value is also that row's
    // key, and loading a stored key writes back into g_value.
    Value* row_values[1] = {g_value};
    Value** per_table[1] = {row_values};
    Value* keys[1] = {nullptr};
    PlanTable table{};
    table.kind = PLAN_TABLE;
    table.info.column_count = 1;
    table.info.key_count = 1;
    table.columns = columns;
    table.key_positions = key_positions;
    PlanTable* tables[1] = {&table};
    query.table_count = 1;
    query.tables = tables;
    query.column_values = per_table;
    query.key_values = keys;
    query.keyset = 1;
    for (const int32_t unique : {1, 0}) {
        SCOPED_TRACE(unique ? "a change's keyset" : "a cursor's keyset");
        if (stmt->rowset) rowset_close(stmt->rowset);
        g_sequence = {5, 7, 7, 9, 5, 11, 9, 13};
        g_rows = static_cast<int>(g_sequence.size());
        g_produced = 0;
        stmt->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
        stmt->cur_ard->array_size = 1;
        stmt->rowset = rowset_open(stmt, stmt->memory, 2, stmt->cur_ird, 1);
        ASSERT_NE(stmt->rowset, nullptr);
        ASSERT_EQ(stmt->rowset->cursor_kind, 2);
        // Must be set before the first fill, since rows are kept or passed over as they are taken
        // in. With it on, 5 7 7 9 5 11 9 13 becomes 5 7 9 11 13: the second 7 follows its twin
        // directly, while the second 5 and 9 come after other keys.
        stmt->rowset->unique_keys = unique;
        clear();
        // The 100 returned is the end-of-data code, not a count: only 8 rows exist. All 8 must
        // have been drawn from the producer, including those passed over.
        EXPECT_EQ(rowset_fill_to(stmt->rowset, 100), 100);
        EXPECT_EQ(states(), "");
        EXPECT_EQ(g_produced, g_rows);
        const std::vector<int32_t> kept = unique ? std::vector<int32_t>{5, 7, 9, 11, 13} : g_sequence;
        ASSERT_EQ(rowset_row_count(stmt->rowset), static_cast<int32_t>(kept.size()));
        // Each kept row's key, as the keyset gives it back.
        for (size_t i = 0; i < kept.size(); ++i) {
            stmt->rowset->current_row = static_cast<int64_t>(i + 1);
            // Rows are numbered from 1 but the file's records from 0.
            ASSERT_EQ(rs_file_seek(stmt->rowset->rows_file, stmt->rowset->current_row - 1), 0);
            char* part = stmt->rowset->row_buffer + stmt->rowset->key_offset;
            ASSERT_EQ(rs_file_read(part, stmt->rowset->stored_length, stmt->rowset->rows_file),
                      stmt->rowset->stored_length);
            // Wiping the cell first means that the value compared can only have come from the
            // stored key.
            g_value->data.integer = -1;
            rowset_detail::load_key_cell(stmt->rowset, 0);
            EXPECT_EQ(g_value->data.integer, kept[i]) << "row " << i + 1;
        }
    }
}

// A keyed change that reached no document, or a table that is gone, is
// not a changed row.
TEST_F(Rowset, KeyedChangeResultsInTheEnginesTerms) {
    const struct {
        int32_t kdx;
        int engine;
        const char* states;
    } cases[] = {
        {KDX_SUCCESS, 0, ""},
        {KDX_SUCCESS_WITH_INFO, 1, ""},
        {KDX_NO_DATA, 100, ""},
        {KDX_ERROR, -1, ""},
        {KDX_TABLE_NOT_FOUND, -1, "42S02"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so an empty state list shows that change_result adds no
        // diagnostic of its own. Only the missing table gets one; a plain error is passed on as -1
        // without it.
        clear();
        EXPECT_EQ(change_result(stmt, c.kdx), c.engine) << c.kdx;
        EXPECT_EQ(states(), c.states) << c.kdx;
    }
}

} // namespace
