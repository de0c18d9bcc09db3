// The result-set cache behind a cursor: it stands between the cursor and the
// executing node (the node's cache_fetch names it), takes the node's fetch
// function as its producer and turns single rows into ODBC rowsets.
// Kind 0 (forward-only) stores nothing; kind 1 (static) keeps every row it
// produced as cells in a record spill file and scrolls over them; kind 2
// (keyset) keeps only the rows' keys and re-reads each row by key when it is
// visited, so that others' changes show and positioned changes address the
// row by key.
//
// Results are the engine's: 0, 1 (warning posted), 100 no data, -1 error
// posted on the statement.
#pragma once

#include "handle_records.h"
#include "plan.h"
#include "rsfileio.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// One key column of the cache: which table of the query, and which of its
// columns (-1 the back-end's row number, -2 its row identity).
struct RowsetKeyColumn {
    int32_t table;
    int32_t column;
};

// Where a record's plain column value is kept (plain_column_place),
// found again when the statement's plan or the record's expression
// changes (query null: no plain column).
struct PlainPlace {
    const void* seen_plan = nullptr;
    const void* seen_expression = nullptr;
    PlanQuery* query = nullptr;
    int32_t table = 0, column = 0;
};

// One bound column of a rowset's transfer: what the bindings say, read once
// for every slot of the rowset.
struct BoundTransfer {
    int32_t column;
    DescriptorRecord* record; // the implementation row descriptor's
    int32_t c_type;
    int32_t interval_code;
    int32_t element;
    int64_t step, length_step;
    char* data; // slot 0's, without the bind offset (read at each call)
    SQLLEN* indicator;
    SQLLEN* octet_length;
    bool clear_upper;
    // The back-end's direct form of the C type (KDXCellForm; 0: none):
    // a plain column whose stored value has that form exactly goes
    // straight from the row into the buffer (DALGetCells).
    int32_t form;
    int32_t width;
    int64_t low, high;
    uint64_t value_types; // bit t: a row value of type t reads in the form
    PlainPlace place;
    int32_t cell; // its entry in the plan's cells; -1: none
};

// What a transfer plan was worked out from: the descriptors, their
// headers and each record's fields the plan reads. A plan whose bindings
// read the same at a later call serves that call too.
struct TransferBasis {
    struct Record {
        void* data;
        SQLLEN* indicator;
        SQLLEN* octet_length;
        SQLLEN octet_length_value;
        int32_t c_type, interval_code, sql_type;
        bool materialised;
        bool operator==(const Record&) const = default;
    };
    const void* ard = nullptr;
    const void* ird = nullptr;
    const void* ard_records = nullptr; // the records' arrays: record j is the j-th of each
    const void* ird_records = nullptr;
    int32_t ard_count = 0, ird_count = 0;
    SQLLEN bind_type = 0;
    const SQLLEN* bind_offset_ptr = nullptr;
    int64_t rowset_size = 0;
    int32_t max_length = 0;
    std::vector<Record> records;
};

struct TransferPlan {
    bool in_pass = false; // within a call that fills a rowset
    bool planned = false; // columns hold bindings worked out before
    bool checked = false; // and this call's bindings are those
    // The producer's own transfer is held back: a cache that keeps rows
    // stores a row before it transfers it, so that a row whose values do
    // not convert is kept all the same, and transfers only the row it
    // delivers, not the rows it passes on the way.
    bool held = false;
    // The bind offset's value at this call: the application may change it
    // between calls without telling, so it is read, never planned.
    SQLLEN offset = 0;
    TransferBasis basis;
    // The number of the SQLFetch call the basis was last checked in
    // (Connection::call_serial); 0 when that was not in an SQLFetch of the
    // statement.
    uint64_t basis_call = 0;
    std::vector<BoundTransfer> columns;
    // The direct-form columns' cells: their forms and ranges set by the
    // plan, their buffers and columns by each row.
    std::vector<KDXCell> cells;
    std::vector<int32_t> direct; // per cell, its column's entry in `columns`
    std::vector<DALIterator*> cell_sources; // per cell, the iterator of its row (this row's; null: skipped)
    // Of a plain projection's passes (their rows all of one query and
    // table): per cell, its column's value record, looked up once for the
    // plan and kept from one call to the next.
    bool values_fixed = false;
    bool one_table = false; // every looked-up record is of one query's table
    std::vector<Value*> cell_values;
    // Of a one-table plain projection, what each row reads to set up a
    // cell, kept together: its column's record and value record, and its
    // buffers with the call's bind offset added (a missing buffer's base
    // and stride 0), worked out again when the values or the offset change.
    // A record that is not deferred owes no value: its cell has none.
    struct CellFeed {
        const DescriptorRecord* record;
        const Value* value;
        uint64_t value_types;
        uintptr_t data, length, indicator;
        int64_t data_step, length_step, indicator_step;
        bool one_length; // the indicator is the length's (SQLBindCol binds one for both)
    };
    std::vector<CellFeed> feeds;
    bool fed = false;
    SQLLEN fed_offset = 0;
    // Per rowset slot (slots past the first pointed_slots share them, as
    // the slot's number modulo pointed_slots), the cells pointed at that
    // slot's buffers from the feeds as they are (slot_pointed: the slot's
    // number + 1; 0: none), so that a row of the slot sets only its cells'
    // columns.
    static constexpr size_t pointed_slots = 1024;
    std::vector<KDXCell> slot_cells;
    std::vector<int64_t> slot_pointed;
    const void* fixed_plan = nullptr; // the plan cell_values were looked up for
    // The plan of grouped rows (and its node) under which no cell is ever
    // the back-end's to read: each cell's column is one its groups load
    // from their stage (group_slot_column), or no plain column at all, as
    // its place found for the expression it still evaluates. Null: not
    // known; grouped_tried: the plan was looked at.
    const void* grouped_plan = nullptr;
    const void* grouped_node = nullptr;
    const void* grouped_tried = nullptr;
    // SQLGetData's first reads, by column: where each plain value is kept,
    // and the direct form of the C type and buffer length the last read
    // asked for (the same at every row, nearly always).
    struct GetDataColumn {
        PlainPlace place;
        int32_t c_type = 0, max_length = 0;
        int64_t buffer_length = -1;
        KDXCell cell{}; // its form, width, range and capacity; the rest set per read
        uint64_t value_types = 0;
        // Of a plain projection: the column's value record, and the plan
        // it was looked up for (null: look it up at the next read).
        const Value* fixed_value = nullptr;
        const void* fixed_plan = nullptr;
        // Its cell in getdata_cells (-1: none), which the load of a row
        // (getdata_load) filled when the column's serial is the load's; one
        // less: the load asked for it and the value had not the cell's form.
        int32_t load_cell = -1;
        uint64_t load_serial = 0;
        std::vector<char> staged;
        int64_t staged_length = 0;
    };
    std::vector<GetDataColumn> getdata_columns;
    // A row's first SQLGetData reads all the columns the earlier rows read
    // directly in one back-end call; the others' reads of the row then
    // copy their cells. False: no load holds for the current row.
    bool getdata_loaded = false;
    uint64_t getdata_load = 1; // no column's serial until a load
    // The load's cells, each into its column's staging, worked out again
    // when a column's form or value record changes (dirty), the plan does or
    // the result's records do.
    bool getdata_cells_dirty = true;
    const void* getdata_cells_plan = nullptr;
    const void* getdata_cells_records = nullptr;
    int32_t getdata_cells_count = 0;
    std::vector<KDXCell> getdata_cells;
    // Per cell, what the load asks of its column at each row: its result
    // record and the expression the value record was looked up for, the
    // value record and the value types that read in the cell's form.
    struct LoadFeed {
        const DescriptorRecord* record;
        const void* expression;
        const Value* value;
        uint64_t value_types;
        GetDataColumn* column;
    };
    std::vector<LoadFeed> getdata_feeds;
};

// The error a kept row's value gave when it was produced (a field that does
// not read in its column's type): every later delivery of the row gives it
// again.
struct KeptRowError {
    std::string sqlstate, origin, subclass_origin, message;
    int32_t class_flag, native_error, column;
};

struct RowsetCache {
    int32_t cursor_kind; // 0 forward-only, 1 static, 2 keyset
    mem_handle* cache_mem;
    Descriptor* row_descriptor;
    Statement* owner_statement;
    RSFile* rows_file;
    int32_t row_buffer_length;
    int32_t stored_length;
    int64_t stored_row_count;
    int64_t current_row; // forward-only: rows delivered so far
    int32_t forward_rows; // forward-only: rows of the last rowset (0 once past the end)
    int32_t next_row;    // -1 after open
    // The first row of the rowset the cursor holds: 0 before the first
    // rowset, one past the last row after the end. A rowset cut short by a
    // row in error ends before next_row says, so the two are kept apart.
    int64_t rowset_start;
    int32_t key_offset;  // -1 without keys
    char* row_buffer;
    int32_t key_cell_count;
    int32_t* column_offsets; // per IRD record 1..count; -1 for a record without a cell
    ExecFetchFn producer;
    RowsetKeyColumn* key_columns;
    int32_t key_column_count;
    int32_t* key_offsets;
    int32_t reread_mode; // handed to DALFetchRow: 1 lock, 2 unlock, 0 neither
    int32_t keys_only;   // keyset: a row visited gets its keys back, not a re-read
    // A change of the current row goes through the iterator that re-read
    // it, so that the back-end writes it only while the document still
    // holds what that read found (a searched UPDATE and DELETE).
    int32_t guard_reads;
    // A keyset of a searched change holds each row once: a server may send
    // one document twice in a scan (another writer moving it along the
    // index the scan walks; some servers' cursors go back over rows past
    // their first batch), and the change must not reach it twice. The rows
    // kept, by a hash of their key cells; a row whose cells equal an
    // earlier row's is passed over.
    int32_t unique_keys;
    std::unordered_multimap<uint64_t, int64_t> rows_by_key;
    DALIterator** table_iterators;
    int32_t table_iterator_count;
    PlanQuery* query;          // the query whose rows these are; none for a catalog result
    int64_t transfer_bookmark; // the row number the next transfer gives the bookmark
    // A static cache's long values: their cells carry no bytes, so the bytes
    // go here (created at the first one) and the cell holds where they lie.
    tv_file long_store;
    int64_t long_store_end;
    TransferPlan transfer;
    std::map<int64_t, KeptRowError> row_errors; // by row number
    // A block fetch leaves its last row's values loaded, while the cursor
    // stands on the rowset's first row (or the row SQLSetPos names).
    // cursor_row is that row (0 none), values_row the row whose values and
    // bookmark the implementation descriptor holds (0 not known), and
    // delivered_size the rows asked of the last fetch (its rowset size, which
    // SQLExtendedFetch takes from the ODBC 2 attribute). SQLGetData brings
    // the cursor's row back only when the two rows differ.
    int64_t cursor_row = 0;
    int64_t values_row = 0;
    int32_t delivered_size = 0;
};

RowsetCache* rowset_open(Statement* statement, mem_handle* mem, int32_t cursor_kind, Descriptor* ird,
                         int32_t keyset);
ExecFetchFn rowset_set_producer(RowsetCache* cache, ExecFetchFn producer);
void rowset_close(RowsetCache* cache);
void rowset_rewind(RowsetCache* cache);
int32_t rowset_row_count(RowsetCache* cache);
void rowset_null_row(RowsetCache* cache, int32_t flag);
int rowset_fill_to(RowsetCache* cache, int64_t row);
// 0 stored, 1 stored as a row in error (a value that could not be read,
// posted and kept to be posted at every delivery), 2 not stored (a keyset
// with unique_keys holds a row of the same key already), -1 failed
// (posted).
constexpr int rowset_row_repeated = 2;
int rowset_store_row(RowsetCache* cache);
int rowset_read_row(RowsetCache* cache, SQLUSMALLINT* status);
int rowset_fetch_forward(Statement* statement, int32_t orientation, int64_t offset);
int rowset_fetch_scroll(Statement* statement, int32_t orientation, int64_t offset);
int rowset_fetch_keyset(Statement* statement, int32_t orientation, int64_t offset);
int rowset_materialise(RowsetCache* cache);
int rowset_release_locks(RowsetCache* cache);
int rowset_set_position(Statement* statement, int32_t row, int32_t operation, int32_t lock_type);
// A back-end's result of a row change in the engine's terms: 0, 1, 100 when
// it changed no row (the row is gone), -1 (42S02 posted for a missing table).
int change_result(Statement* statement, int32_t kdx_result);
// Before SQLGetData reads a column: loads the cursor's row when the values
// held are another row's, without touching the bound buffers or the row
// statuses. 0, or -1 posted: HYC00 when a forward-only rowset has moved past
// its first row, HY109 when the cursor stands on no row. SQLGetData asks
// rowset_cursor_row_loaded (inline) at every call first: nearly always the
// values already are the row's.
int rowset_reload_cursor_row(Statement* statement);
inline bool rowset_cursor_row_loaded(const Statement* statement) {
    const RowsetCache* cache = statement->rowset;
    return !cache || cache->cursor_row <= 0 || cache->cursor_row == cache->values_row;
}
int rowset_delete_row(RowsetCache* cache, int32_t table, int32_t* scratch);
int rowset_update_row(RowsetCache* cache, int32_t table, int32_t count, KDXColumnValue* values, int32_t* scratch);
int rowset_add_row(RowsetCache* cache, int32_t* scratch, int32_t insert);
// The change of the current row of table t (an update with values, a
// delete without) queued on the iterator that re-read it, guarded by that
// read, to be sent with others by rowset_send_changes: 0 queued (*full
// once a send should go), 100 when the change is not one to queue (the
// caller changes the row alone), -1 after an error.
int rowset_queue_change(RowsetCache* cache, int32_t t, int32_t count, KDXColumnValue* values, int32_t* full);
// Sends the `queued` changes queued on table t: *changed the rows changed,
// `retry` the positions in the queue (from 0, ascending) of the changes
// that reached no document, to be decided afresh as rowset_delete_row's
// and rowset_update_row's 100. 0, or -1 after an error (*changed still
// counts the rows known to be changed, *unsure those that may or may not
// have been).
int rowset_send_changes(RowsetCache* cache, int32_t t, size_t queued, int32_t* changed, std::vector<int32_t>* retry,
                        int32_t* unsure);
// An update of the current row of table t computed from the row itself:
// the row is read again whole by its key, the columns `reads` names are
// loaded from that read into the query's values of the table, `compute`
// makes the new values from them (none after posting; they stay the
// caller's), and the change is written only while the document still
// holds what the read found. A row that changed in between is read again
// and computed afresh, a bounded number of times (then 40001). 0 or 1, 100
// when the row is gone, -1 after an error.
int rowset_update_row_computed(RowsetCache* cache, int32_t t, const std::vector<int32_t>& reads,
                               const std::function<std::vector<KDXColumnValue>*()>& compute, int32_t* scratch);
// An update of the current row of table t with values fixed beforehand
// (a positioned change of constants, SQLSetPos): written as by
// rowset_update_row_computed over a fresh read of the row, so that every
// field written keeps the type the document holds now.
int rowset_update_row_read(RowsetCache* cache, int32_t t, int32_t count, KDXColumnValue* values, int32_t* scratch);
// Makes the cursor's current rowset row the row a positioned change on it
// addresses: 0, 100 when the cursor is on no row, -1 after an error. Only a
// keyset cache re-reads any row of its rowset by key; a forward-only one
// holds the keys of the last row it delivered alone (HY109 for another row).
int rowset_position_current(Statement* cursor);
// A bound column's value of the current rowset row, for SQLSetPos to
// write; none with *ignored when the column is unbound or its indicator
// says SQL_COLUMN_IGNORE, none after an error (posted) otherwise.
Value* bound_column_value(RowsetCache* cache, DescriptorRecord* ard_record, Descriptor* ard, Descriptor* ird,
                          ColumnRefNode* column, bool* ignored);
int transfer_bound_columns(Statement* statement);
// SQLGetData's first read of a plain column in the current row, straight
// from the back-end's row into the application's buffer when the value has
// the C type's direct form exactly (as the transfer reads bound columns):
// true when the value (or NULL) was written whole, false to read it the
// general way. Posts nothing.
// new_row: the first read since the cursor's row changed. The columns of
// a plain projection the earlier rows read directly are loaded with the
// row's first read, and the row's later reads copy them.
bool read_direct_cell(Statement* statement, int32_t column, int32_t c_type, void* target, int32_t buffer_length,
                      SQLLEN* length_or_indicator, bool new_row);
// A loaded cell into the application's buffer, as the back-end would have
// written it there: the fixed widths copied as constants.
[[gnu::always_inline]] inline void copy_loaded_cell(const KDXCell& cell, const char* staged, int64_t length,
                                                    void* target) {
    if (length == SQL_NULL_DATA) return;
    switch (cell.form) {
    case KDX_CELL_INTEGER:
        switch (cell.width) {
        case 1: std::memcpy(target, staged, 1); break;
        case 2: std::memcpy(target, staged, 2); break;
        case 4: std::memcpy(target, staged, 4); break;
        default: std::memcpy(target, staged, 8); break;
        }
        break;
    case KDX_CELL_DOUBLE: std::memcpy(target, staged, sizeof(double)); break;
    case KDX_CELL_TEXT: std::memcpy(target, staged, static_cast<size_t>(length) + 1); break;
    case KDX_CELL_WTEXT: std::memcpy(target, staged, static_cast<size_t>(length) + 2); break;
    case KDX_CELL_TIMESTAMP: std::memcpy(target, staged, sizeof(SQL_TIMESTAMP_STRUCT)); break;
    default: break;
    }
}
// The read_direct_cell of a column the row's load holds already, asked for
// as it was loaded: what that finds, asked inline at each SQLGetData before
// anything else. False leaves the read to read_direct_cell (always for the
// first read of a row: new_row). The load numbered the column's cell only
// where its record owed the row's value in the cell's form; within the row
// that changes only by a general read of the value, which either forgets the
// cell (rowset_forget_loaded_cell) or, for a value two columns share, has
// fetched it.
// buffer_length is the call's own or the read's (limited to 32 bits): only
// a kept length, of a read that got past the negative length's refusal,
// matches. No load holds where the serial matches no column's (the row's
// first read moves it on).
[[gnu::always_inline]] inline bool read_loaded_cell(const Statement* statement, int32_t column, int32_t c_type,
                                                    void* target, SQLLEN buffer_length,
                                                    SQLLEN* length_or_indicator, bool new_row) {
    const RowsetCache* cache = statement->rowset;
    if (new_row || !cache || !target || !length_or_indicator) return false;
    const TransferPlan& t = cache->transfer;
    // Bounded by the records' bytes: their count would be a division by
    // the record's size at every call.
    const TransferPlan::GetDataColumn* const first = t.getdata_columns.data();
    const size_t at = static_cast<size_t>(column) * sizeof(TransferPlan::GetDataColumn);
    if (at >= static_cast<size_t>(reinterpret_cast<const char*>(first + t.getdata_columns.size()) -
                                  reinterpret_cast<const char*>(first)))
        return false;
    const TransferPlan::GetDataColumn& kept = first[column];
    if (kept.load_serial != t.getdata_load || kept.c_type != c_type || kept.buffer_length != buffer_length ||
        kept.max_length != statement->max_length || !kept.fixed_value->fetch_pending)
        return false;
    copy_loaded_cell(kept.cell, kept.staged.data(), kept.staged_length, target);
    *length_or_indicator = kept.staged_length;
    return true;
}
// The general read of a column changes what the back-end gives for that
// column (a value read in pieces goes on from its last piece): its cell
// loaded with the row no longer holds, and its reads read it on their own.
// The other columns' cells depend on the row and their own reading alone.
void rowset_forget_loaded_cell(Statement* statement, int32_t column);
// The direct form of a C type, where the general conversion of a column
// value of the form's kind would give the same bytes: an integer the
// target's range holds, a double, a text shorter than the buffer (unless
// SQL_ATTR_MAX_LENGTH cuts texts; as wide characters only plain ASCII), a
// timestamp. Sets the cell's form, width, range and capacity; false for a
// type without one.
bool direct_form(const Statement* stmt, int32_t c_type, int64_t capacity, KDXCell* cell);
// A stored cell back into a result column's value (made in mem when the
// record has none of the cell's type); the value is the stored row's, not
// one still to be computed. 0, or -1 out of memory.
int load_cell(DescriptorRecord* record, const dm_cell* cell, mem_handle* mem);
