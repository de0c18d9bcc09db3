// What the result-set cache's own sources share and nothing else calls: its
// diagnostics, the row statuses and counts of the current rowset, the cells
// of the row buffer, the keys that address a stored row, and the store of a
// static cursor's long values. See rowset.h for the cache itself.
#pragma once

#include "longstore.h"
#include "rowset.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rowset_detail {

// Posts a failure of the cache's file, with the file's own error, on the
// statement and sets its return code to SQL_ERROR.
void post_file_error(Statement* stmt, RSFile* file, const char* what);

// Marks the slots of one call that fills a rowset: the transfer into bound
// columns is worked out at its first slot and reused by the others, and is
// forgotten when the call ends, as the application may bind anew before the
// next. Passes may nest (the last rowset sought through the rows before it).
class transfer_pass {
public:
    explicit transfer_pass(RowsetCache* cache);
    ~transfer_pass();
    transfer_pass(const transfer_pass&) = delete;
    transfer_pass& operator=(const transfer_pass&) = delete;

private:
    TransferPlan* plan_;
    bool outer_ = false;
};

inline int32_t rowset_size(Statement* stmt) { return std::max(stmt->cur_ard->array_size, 1); }

inline SQLUSMALLINT* status_entry(Statement* stmt, int32_t slot) {
    SQLUSMALLINT* statuses = stmt->cur_ird->array_status_ptr;
    return statuses ? statuses + slot : nullptr;
}
inline void set_status(Statement* stmt, int32_t slot, SQLUSMALLINT status) {
    if (SQLUSMALLINT* e = status_entry(stmt, slot)) *e = status;
}
inline void set_rows_fetched(Statement* stmt, SQLULEN n) {
    if (stmt->cur_ird->rows_processed_ptr) *stmt->cur_ird->rows_processed_ptr = n;
}

// What one slot's row posted names that row of the rowset (from 1).
inline void number_row_diagnostics(Statement* stmt, int32_t posted, int32_t slot) {
    if (stmt->diag->record_count != posted) NumberErrorsAfter(stmt->diag, posted, slot + 1, 0);
}

inline dm_cell* cell_at(RowsetCache* cache, int32_t offset) {
    return reinterpret_cast<dm_cell*>(cache->row_buffer + offset);
}

// Keys (rowset_keyset.cpp).
Value* key_value(PlanQuery* query, int32_t table, int32_t column);
int32_t key_cell_size(const PlanTable* table, int32_t column);
KDXColumnValue* key_restrictions(RowsetCache* cache, int32_t t, int32_t* count);
void load_key_cell(RowsetCache* cache, int32_t k);
int store_key_cells(RowsetCache* cache);
int reread_keyset_row(RowsetCache* cache, SQLUSMALLINT* status, bool* warning);

// transfer_bound_columns for a row of a forward rowset; `plain_row`: the
// row was just taken by next_plain_rowset_row, so that every value it
// reads is pending and every deferred record owes its value.
int transfer_row(Statement* stmt, bool plain_row);

// Scrolling (rowset_scroll.cpp).
int scroll_next(RowsetCache* cache, int64_t start);

// A static cursor's long values (rowset_longstore.cpp).
inline bool is_long_sql_type(int32_t sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}
inline bool is_long_value(const Value* v) { return v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY; }

// The place record of a long cell. Cells lie at any offset in the row, so it
// is reached through its bytes.
inline unsigned char* place_bytes(dm_cell* cell) { return reinterpret_cast<unsigned char*>(cell) + DM_CELL_HEAD; }
inline const unsigned char* place_bytes(const dm_cell* cell) {
    return reinterpret_cast<const unsigned char*>(cell) + DM_CELL_HEAD;
}

bool store_long_value(RowsetCache* cache, const Value* v, long_place* place);

// A kept row's cell: `datum` bytes after the head, then the place of the
// value kept whole in the long store when the cell cannot hold it (a text
// longer than its column's sampled width, a value of a wider type than the
// column's): a kept row gives back the value it was given, never a part.
constexpr int32_t whole_place_size = static_cast<int32_t>(sizeof(long_place));
bool store_cell_whole(RowsetCache* cache, dm_cell* cell, const Value* v, int32_t datum);
// The cell to load a kept value from: the cell itself, or the whole value's
// cell read into `whole`; none when the store cannot be read.
const dm_cell* whole_cell(RowsetCache* cache, const dm_cell* cell, int32_t datum, std::vector<unsigned char>& whole);
bool load_long_value(RowsetCache* cache, Value* v, const long_place& place, int32_t column, mem_handle* mem);

} // namespace rowset_detail
