// The result-set cache: rowsets, scrolling, bookmarks, row statuses, the
// transfer into bound buffers and SQLSetPos. See rowset.h.
#include "rowset.h"
#include "dataio.h"
#include "evaluate.h"
#include "execute.h"
#include "paramextract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t row_number_cell = 16;
constexpr int32_t identity_bytes = 32; // the back-end's row identity, raw bytes
constexpr int32_t identity_cell = DM_CELL_HEAD + identity_bytes;

void post(Statement* stmt, const char* origin, const char* state, const char* format, const char* text = nullptr) {
    SetReturnCode(stmt->diag, -1);
    PostError(stmt->diag, 2, 0, nullptr, 0, 0, origin, state, format, text);
}
void post_memory(Statement* stmt) { post(stmt, "ISO 9075", "HY001", "Memory allocation error"); }
void post_general(Statement* stmt, const char* text) { post(stmt, "ISO 9075", "HY000", "General error: %s", text); }
void post_file_error(Statement* stmt, RSFile* file, const char* what) {
    int32_t code = 0;
    const char* text = "";
    rs_file_error(file, &code, &text);
    char message[1200];
    std::snprintf(message, sizeof message, "Error in %s (%d) %s", what, code, text);
    post_general(stmt, message);
}
void post_fetch_type(Statement* stmt) { post(stmt, "ISO 9075", "HY106", "Fetch type out of range"); }
void post_option_range(Statement* stmt) { post(stmt, "ISO 9075", "HY092", "Option type out of range"); }
void post_cursor_position(Statement* stmt) { post(stmt, "ODBC 3.0", "HY109", "Invalid cursor position"); }

PlanQuery* query_of(Statement* stmt) {
    void* node = stmt->exec_node;
    return node && static_cast<Node*>(node)->kind == PLAN_QUERY ? static_cast<PlanQuery*>(node) : nullptr;
}

int32_t rowset_size(Statement* stmt) { return std::max(stmt->cur_ard->array_size, 1); }

SQLUSMALLINT* status_entry(Statement* stmt, int32_t slot) {
    SQLUSMALLINT* statuses = stmt->cur_ird->array_status_ptr;
    return statuses ? statuses + slot : nullptr;
}
void set_status(Statement* stmt, int32_t slot, SQLUSMALLINT status) {
    if (SQLUSMALLINT* e = status_entry(stmt, slot)) *e = status;
}
void set_rows_fetched(Statement* stmt, SQLULEN n) {
    if (stmt->cur_ird->rows_processed_ptr) *stmt->cur_ird->rows_processed_ptr = n;
}

dm_cell* cell_at(RowsetCache* cache, int32_t offset) { return reinterpret_cast<dm_cell*>(cache->row_buffer + offset); }
int32_t cell_type(const dm_cell* cell) {
    int32_t type;
    std::memcpy(&type, reinterpret_cast<const char*>(cell) + 8, sizeof type);
    return type;
}

// The results whose rows carry the keys of single table rows: anything
// sorted, grouped, aggregated, DISTINCT or UNION yields rows that no key
// of a base table addresses, and neither does a derived or joined table.
bool rows_have_keys(const PlanQuery* query) {
    if (!query || !query->keyset || query->table_count < 1) return false;
    if (query->distinct || query->group_count > 0 || query->having) return false;
    if (ListCount(query->select_set_functions) > 0) return false;
    if (query->next || query->previous || ListCount(query->order_keys) > 0) return false;
    if (query->cursor_spec) return false; // ORDER BY or UNION around the query
    if (!query->key_values || !query->column_values) return false;
    for (int32_t t = 0; t < query->table_count; ++t) {
        const PlanTable* table = query->tables[t];
        if (!table || table->derived || table->info.key_count < 1 || !table->key_positions) return false;
        for (int32_t k = 0; k < table->info.key_count; ++k) {
            const int32_t p = table->key_positions[k];
            if (p < -2 || p >= table->info.column_count) return false;
        }
    }
    return true;
}

// The current key Value of one key column: the table's column Value, or
// for the back-end's own keys the table's key Value.
Value* key_value(PlanQuery* query, int32_t table, int32_t column) {
    if (column < 0) return query->key_values ? query->key_values[table] : nullptr;
    return query->column_values && query->column_values[table] ? query->column_values[table][column] : nullptr;
}

// The restrictions that address the current row of one table by key. A key
// without a value refuses the row (null), so that no restriction list ever
// comes out empty: an empty one addresses every row of the table.
KDXColumnValue* key_restrictions(RowsetCache* cache, int32_t t, int32_t* count) {
    PlanQuery* query = cache->query;
    PlanTable* table = query->tables[t];
    const int32_t n = table->info.key_count;
    *count = 0;
    if (n < 1) return nullptr;
    auto* keys = static_cast<KDXColumnValue*>(tv_mem_alloc(cache->cache_mem, sizeof(KDXColumnValue) * n));
    if (!keys) return nullptr;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = table->key_positions[k];
        Value* v = key_value(query, t, p);
        if (!v || v->null_indicator != 0) {
            tv_mem_free(cache->cache_mem, keys);
            return nullptr;
        }
        keys[k].column = p >= 0 ? &table->columns[p] : nullptr;
        keys[k].number = p;
        keys[k].value = v;
        keys[k].set = 0;
    }
    *count = n;
    return keys;
}

// A stored cell back into a record's value, keeping the value when it has
// the cell's type (its area is reused) and making a new one otherwise.
int load_cell(DescriptorRecord* record, const dm_cell* cell, mem_handle* mem) {
    const int32_t type = cell_type(cell);
    Value* v = record->value;
    if (!v || v->type != type) {
        if (v) release_value(v->owner ? v->owner : record->value_memory, v);
        v = NewValue(mem, 0);
        if (!v) {
            record->value = nullptr;
            return -1;
        }
        v->type = type;
        record->value = v;
        record->value_memory = mem;
    }
    if (dm_to_value(cell, v) < 0) return -1;
    if (v->type == VT_STRING || v->type == VT_BINARY) v->length = get_length_from_dm(cell, v);
    // The value is the stored row's, not one the evaluator still owes.
    record->deferred_pending = 0;
    record->null_mark_request = 0;
    return 0;
}

// A key cell into the key Value it came from. The row identity is carried
// as its raw bytes in the table's key text.
void load_key_cell(RowsetCache* cache, int32_t k) {
    const RowsetKeyColumn& key = cache->key_columns[k];
    Value* v = key_value(cache->query, key.table, key.column);
    if (!v) return;
    const dm_cell* cell = cell_at(cache, cache->key_offsets[k]);
    if (key.column == -2) {
        int32_t length;
        std::memcpy(&length, cell, sizeof length);
        v->type = VT_BINARY;
        v->data.bytes = reinterpret_cast<unsigned char*>(cache->query->key_texts[key.table]);
        v->length = identity_bytes;
        v->data_length = identity_bytes;
        if (length < 0) {
            v->null_indicator = -1;
            return;
        }
        v->null_indicator = 0;
        std::memcpy(v->data.bytes, cell->datum, identity_bytes);
        return;
    }
    dm_to_value(cell, v);
    v->fetch_pending = 0;
}

bool is_long_sql_type(int32_t sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}

// Where a stored long value's bytes lie in the cache's long store; written
// after the cell's head, in the room the cell keeps for it.
struct long_place {
    int64_t offset;
    int32_t length; // -1: the long buffer held NULL
    int32_t unused;
};

// A number column's cell holds eight bytes whatever its type says: a value
// past a sampled description may be held in a wider number type. A long
// column's cell has room for the place of its bytes.
int32_t value_cell_size(const DescriptorRecord& r) {
    const int32_t vt = sql_to_value_type(r.concise_type);
    const int32_t size = get_dm_length(r.concise_type, r.octet_length);
    const bool number = vt == VT_INTEGER || vt == VT_BIGINT || vt == VT_DOUBLE || vt == VT_BIT;
    const int32_t place = is_long_sql_type(r.concise_type) ? static_cast<int32_t>(sizeof(long_place)) : 0;
    return (number ? std::max(size, 8) : size) + DM_CELL_HEAD + place;
}

bool is_long_value(const Value* v) { return v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY; }

// The place record of a long cell. Cells lie at any offset in the row, so it
// is reached through its bytes.
unsigned char* place_bytes(dm_cell* cell) { return reinterpret_cast<unsigned char*>(cell) + DM_CELL_HEAD; }
const unsigned char* place_bytes(const dm_cell* cell) {
    return reinterpret_cast<const unsigned char*>(cell) + DM_CELL_HEAD;
}

// Copies a long value's bytes to the end of the cache's long store and
// notes where they went. The value's buffer is left rewound, as loaded.
bool store_long_value(RowsetCache* cache, const Value* v, long_place* place) {
    long_buffer* buffer = v->long_buffer;
    *place = long_place{cache->long_store_end, 0, 0};
    if (!buffer || v->null_indicator != 0) return true;
    if (is_long_buffer_null(buffer)) {
        place->length = -1;
        return true;
    }
    if (cache->long_store == TV_INVALID_FILE) {
        cache->long_store = open_buffer(buffer->config, nullptr, 0);
        if (cache->long_store == TV_INVALID_FILE) return false;
    }
    const int32_t total = long_buffer_length(buffer);
    if (file_seek(cache->long_store, cache->long_store_end) < 0) return false;
    rewind_long_buffer(buffer);
    char chunk[TV_LONG_BLOCK * 4];
    for (int32_t done = 0; done < total;) {
        const int32_t want = std::min<int32_t>(total - done, static_cast<int32_t>(sizeof chunk));
        if (file_read(chunk, want, buffer->file) != want || file_write(chunk, want, cache->long_store) != want) {
            rewind_long_buffer(buffer);
            return false;
        }
        done += want;
    }
    rewind_long_buffer(buffer);
    place->length = total;
    cache->long_store_end += total;
    return true;
}

// Puts a stored long value's bytes back into the value's long buffer (one
// of the value's own memory when it has none yet).
bool load_long_value(RowsetCache* cache, Value* v, const long_place& place, int32_t column, mem_handle* mem) {
    if (!v->long_buffer) {
        registry_handle* config = cache->owner_statement->environment ? cache->owner_statement->environment->config
                                                                      : nullptr;
        v->long_buffer = allocate_long_buffer(v->owner ? v->owner : mem, 0, column, config,
                                              v->type == VT_LONG_STRING ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
        if (!v->long_buffer) return false;
    }
    long_buffer* buffer = v->long_buffer;
    buffer->total_length = 0;
    buffer->is_null = place.length < 0 ? 1 : 0;
    buffer->loaded = 1;
    rewind_long_buffer(buffer);
    if (place.length > 0) {
        if (cache->long_store == TV_INVALID_FILE || file_seek(cache->long_store, place.offset) < 0) return false;
        char chunk[TV_LONG_BLOCK * 4];
        for (int32_t done = 0; done < place.length;) {
            const int32_t want = std::min<int32_t>(place.length - done, static_cast<int32_t>(sizeof chunk));
            if (file_read(chunk, want, cache->long_store) != want || append_to_long_buffer(buffer, chunk, want) != 0)
                return false;
            done += want;
        }
    }
    rewind_long_buffer(buffer);
    return true;
}

// One used column of a keyset row, read again from the back-end's current
// row as a scan reads it.
int32_t reread_column(PlanTable* table, DALIterator* it, Value* v, int32_t column) {
    return read_column_value(v, it, column, table);
}

// Re-reads the current keyset row of every table by its stored key.
int reread_keyset_row(RowsetCache* cache, SQLUSMALLINT* status, bool* warning) {
    Statement* stmt = cache->owner_statement;
    PlanQuery* query = cache->query;
    for (int32_t k = 0; k < cache->key_column_count; ++k) load_key_cell(cache, k);
    for (int32_t t = 0; t < query->table_count; ++t) {
        PlanTable* table = query->tables[t];
        DALIterator* it = cache->table_iterators[t];
        DALResetIterator(it);
        int32_t count = 0;
        KDXColumnValue* keys = key_restrictions(cache, t, &count);
        if (!keys) {
            post_cursor_position(stmt);
            if (status) *status = SQL_ROW_ERROR;
            return -1;
        }
        const int32_t rc = DALFetchRow(it, &table->info, table->columns, count, keys, cache->reread_mode, nullptr);
        tv_mem_free(cache->cache_mem, keys);
        if (rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND) {
            if (status) *status = SQL_ROW_ERROR;
            return -1;
        }
        if (stmt->repositioning) continue;
        Value** values = query->column_values[t];
        for (int32_t c = 0; c < table->info.column_count; ++c) {
            Value* v = values ? values[c] : nullptr;
            if (!v) continue;
            if (rc == KDX_NO_DATA) {
                v->fetch_pending = 0;
                v->null_indicator = -1;
                continue;
            }
            if (table->deferred_read) {
                v->fetch_pending = 1;
                v->fetch_column = c + 1;
                v->fetch_source = it;
                v->fetch_info = table;
                continue;
            }
            const int32_t read = reread_column(table, it, v, c + 1);
            if (read == KDX_ERROR) {
                if (status) *status = SQL_ROW_ERROR;
                return -1;
            }
            if (read == KDX_SUCCESS_WITH_INFO) *warning = true;
        }
        if (rc == KDX_NO_DATA) {
            if (status) *status = SQL_ROW_DELETED;
            continue;
        }
        for (int32_t k = 0; k < table->info.key_count; ++k) {
            const int32_t p = table->key_positions[k];
            Value* key = query->key_values ? query->key_values[t] : nullptr;
            if (p >= 0 || !key) continue;
            int64_t length = 0;
            if (p == -1) {
                if (DALGetData(it, -1, SQL_C_LONG, &key->data.integer, 4, &length) == KDX_ERROR) return -1;
                key->type = VT_INTEGER;
                key->null_indicator = length == SQL_NULL_DATA ? -1 : 0;
            } else {
                char* text = query->key_texts[t];
                if (DALGetData(it, -2, SQL_C_BINARY, text, identity_bytes, &length) == KDX_ERROR) return -1;
                key->type = VT_BINARY;
                key->data.bytes = reinterpret_cast<unsigned char*>(text);
                key->length = key->data_length = identity_bytes;
                key->null_indicator = length == SQL_NULL_DATA ? -1 : 0;
            }
        }
    }
    if (mark_deferred_columns(stmt, query) != 0) {
        if (status) *status = SQL_ROW_ERROR;
        return -1;
    }
    return 0;
}

// The scrollable NEXT from row `start`: fills slots 0..c-1.
int scroll_next(RowsetCache* cache, int64_t start) {
    Statement* stmt = cache->owner_statement;
    const int32_t c = rowset_size(stmt);
    if (start < 1) start = 1;
    for (int32_t s = 0; s < c; ++s) set_status(stmt, s, SQL_ROW_NOROW);
    int32_t rows = 0;
    bool warning = false;
    for (int32_t s = 0; s < c; ++s) {
        stmt->rowset_row = s;
        const int rc = rowset_fill_to(cache, start + s);
        if (rc == 100) break;
        if (rc == 1) {
            set_status(stmt, s, SQL_ROW_SUCCESS_WITH_INFO);
            warning = true;
        } else if (rc == -1) {
            set_status(stmt, s, SQL_ROW_ERROR);
            set_rows_fetched(stmt, static_cast<SQLULEN>(s + 1));
            return -1;
        }
        ++rows;
    }
    stmt->rowset_row = 0;
    if (rows == 0) {
        cache->next_row = static_cast<int32_t>(cache->stored_row_count + 1 + c);
        stmt->row_number = 0;
        set_rows_fetched(stmt, 0);
        return 100;
    }
    cache->next_row = static_cast<int32_t>(start + c);
    stmt->row_number = rows == c ? static_cast<int32_t>(start) : 0;
    set_rows_fetched(stmt, static_cast<SQLULEN>(rows));
    return warning ? 1 : 0;
}

int before_start(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    cache->current_row = 1;
    cache->next_row = 1;
    const int32_t c = rowset_size(stmt);
    for (int32_t s = 0; s < c; ++s) set_status(stmt, s, SQL_ROW_NOROW);
    set_rows_fetched(stmt, 0);
    stmt->row_number = 0;
    return 100;
}

int fetch_scrollable(Statement* stmt, int32_t orientation, int64_t offset) {
    RowsetCache* cache = stmt->rowset;
    if (!cache) return -1;
    const int32_t c = rowset_size(stmt);
    const int64_t first = cache->next_row <= 1 ? 0 : int64_t{cache->next_row} - c;
    int64_t start;
    bool warn_first = false;
    switch (orientation) {
    case SQL_FETCH_NEXT: return scroll_next(cache, cache->next_row < 0 ? 1 : cache->next_row);
    case SQL_FETCH_FIRST: cache->current_row = 1; cache->next_row = 1; return scroll_next(cache, 1);
    case SQL_FETCH_LAST: {
        bool warning = false;
        for (;;) {
            const int rc = scroll_next(cache, cache->next_row < 0 ? 1 : cache->next_row);
            if (rc == 100) break;
            if (rc == -1) return -1;
            if (rc == 1) warning = true;
        }
        start = std::max<int64_t>(cache->stored_row_count + 1 - c, 1);
        cache->current_row = start;
        cache->next_row = static_cast<int32_t>(start);
        const int rc = scroll_next(cache, start);
        if (rc == 100 || rc == -1) return rc;
        return warning || rc == 1 ? 1 : 0;
    }
    case SQL_FETCH_PRIOR:
        if (first <= 1) return before_start(cache);
        // A rowset that would begin before row 1 is the first rowset, with
        // the warning that it overlaps the current one.
        if (first <= c) warn_first = true;
        start = std::max<int64_t>(first - c, 1);
        break;
    case SQL_FETCH_ABSOLUTE:
        if (offset == 0) return before_start(cache);
        if (offset == 1) return fetch_scrollable(stmt, SQL_FETCH_FIRST, 0);
        if (offset < 0) {
            // Counted from the end: every row must be known first.
            for (;;) {
                const int rc = scroll_next(cache, cache->next_row < 0 ? 1 : cache->next_row);
                if (rc == 100) break;
                if (rc == -1) return -1;
            }
            const int64_t rows = cache->stored_row_count;
            if (-offset <= rows) start = rows + offset + 1;
            else if (-offset <= c) start = 1;
            else return before_start(cache);
            break;
        }
        start = offset;
        break;
    case SQL_FETCH_RELATIVE:
        start = first + offset;
        if (start < 1) {
            if (first <= 1 || -offset > c) return before_start(cache);
            start = 1;
            warn_first = true;
        }
        break;
    case SQL_FETCH_BOOKMARK: {
        if (stmt->use_bookmarks == SQL_UB_OFF) {
            post_fetch_type(stmt);
            return -1;
        }
        int64_t bookmark;
        if (stmt->extended_fetch) {
            bookmark = offset;
            start = bookmark;
        } else {
            int32_t b32 = 0;
            if (stmt->fetch_bookmark_ptr) {
                std::memcpy(&b32, stmt->fetch_bookmark_ptr, sizeof b32);
            } else {
                DescriptorRecord* r0 = stmt->cur_ipd->records;
                if (!r0 || !r0->data_ptr) {
                    post_fetch_type(stmt);
                    return -1;
                }
                if (stmt->use_bookmarks == SQL_UB_VARIABLE && r0->octet_length != 4) {
                    post(stmt, "ODBC 3.0", "HY111", "Invalid bookmark value");
                    return -1;
                }
                std::memcpy(&b32, r0->data_ptr, sizeof b32);
            }
            bookmark = b32;
            start = bookmark + offset;
        }
        if (bookmark < 1 || bookmark > cache->stored_row_count) {
            post(stmt, "ODBC 3.0", "HY111", "Invalid bookmark value");
            return -1;
        }
        if (start < 1) return before_start(cache);
        break;
    }
    default: post_fetch_type(stmt); return -1;
    }
    cache->current_row = start;
    cache->next_row = static_cast<int32_t>(start);
    const int rc = scroll_next(cache, start);
    if (warn_first && (rc == 0 || rc == 1)) {
        SetReturnCode(stmt->diag, 1);
        PostError(stmt->diag, 2, 0, nullptr, 0, 0, "ODBC 3.0", "01S06", "%s",
                  "Attempt to fetch before the result set returned the first rowset");
        return 1;
    }
    return rc;
}

// Makes row r current for a positioned operation, without touching the
// application's buffers.
int make_current(RowsetCache* cache, int32_t slot, int64_t row, int32_t mode) {
    Statement* stmt = cache->owner_statement;
    stmt->rowset_row = slot;
    stmt->repositioning = 1;
    cache->reread_mode = mode;
    const int rc = rowset_fill_to(cache, row);
    stmt->repositioning = 0;
    cache->reread_mode = 0;
    return rc;
}

// Changes through SQLSetPos reach a document by its key, so they are taken
// only where every row is one keyed row of one table, re-read by that key.
bool changes_allowed(RowsetCache* cache) {
    return cache->cursor_kind == 2 && cache->query && cache->query->table_count == 1 && cache->key_column_count > 0;
}

} // namespace

RowsetCache* rowset_open(Statement* stmt, mem_handle* mem, int32_t kind, Descriptor* ird, int32_t keyset) {
    auto* cache = static_cast<RowsetCache*>(tv_mem_alloc(mem, sizeof(RowsetCache)));
    if (!cache) {
        post_memory(stmt);
        return nullptr;
    }
    std::memset(cache, 0, sizeof *cache);
    cache->long_store = TV_INVALID_FILE;
    cache->cursor_kind = kind;
    cache->cache_mem = mem;
    cache->row_descriptor = ird;
    cache->owner_statement = stmt;
    cache->next_row = -1;
    cache->key_offset = -1;
    cache->query = query_of(stmt);

    // A row that no single key addresses (sorted, grouped, DISTINCT, UNION,
    // derived) is kept whole; so is every row of a static cursor, whose
    // rows must not change while it is open.
    if (!rows_have_keys(cache->query)) keyset = 0;
    if (kind == 2 && (!keyset || stmt->cursor_type == SQL_CURSOR_STATIC)) {
        kind = cache->cursor_kind = 1;
        if (stmt->cursor_type != SQL_CURSOR_FORWARD_ONLY) stmt->cursor_type = SQL_CURSOR_STATIC;
    }

    void* node = stmt->exec_node;
    const int32_t node_kind = node ? static_cast<Node*>(node)->kind : 0;
    ExecFetchFn own = kind == 0 ? rowset_fetch_forward : kind == 1 ? rowset_fetch_scroll : rowset_fetch_keyset;
    if (node_kind == PLAN_QUERY) {
        cache->producer = static_cast<PlanQuery*>(node)->fetch;
        static_cast<PlanQuery*>(node)->fetch = own;
    } else if (node_kind == PLAN_EXEC_CATALOG && kind != 2) {
        cache->producer = static_cast<ExecNodeCatalog*>(node)->fetch;
        static_cast<ExecNodeCatalog*>(node)->fetch = own;
    }

    const int32_t count = ird ? ird->count : 0;
    int32_t offset = 0;
    if (count > 0) {
        cache->column_offsets = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * count));
        if (!cache->column_offsets) {
            post_memory(stmt);
            tv_mem_free(mem, cache);
            return nullptr;
        }
        for (int32_t i = 1; i <= count; ++i) {
            const DescriptorRecord& r = ird->records[i];
            cache->column_offsets[i - 1] = r.materialised ? offset : -1;
            if (r.materialised) offset += value_cell_size(r);
        }
    }
    const int32_t value_cells = offset;

    if (keyset) {
        PlanQuery* query = cache->query;
        int32_t n = 0;
        for (int32_t t = 0; t < query->table_count; ++t) n += query->tables[t]->info.key_count;
        cache->key_columns = static_cast<RowsetKeyColumn*>(tv_mem_alloc(mem, sizeof(RowsetKeyColumn) * n));
        cache->key_offsets = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * n));
        if (!cache->key_columns || !cache->key_offsets) {
            post_memory(stmt);
            rowset_close(cache);
            return nullptr;
        }
        for (int32_t t = 0; t < query->table_count; ++t) {
            PlanTable* table = query->tables[t];
            for (int32_t k = 0; k < table->info.key_count; ++k) {
                const int32_t p = table->key_positions[k];
                const int32_t size = p == -1 ? row_number_cell
                                     : p == -2 ? identity_cell
                                               : type_buffer_size(&table->columns[p].type) + DM_CELL_HEAD;
                cache->key_columns[cache->key_column_count] = {t, p};
                cache->key_offsets[cache->key_column_count++] = offset;
                offset += size;
            }
        }
        cache->key_cell_count = cache->key_column_count;
        cache->key_offset = value_cells;
        cache->stored_length = offset - value_cells;
    } else {
        cache->stored_length = value_cells;
    }
    cache->row_buffer_length = offset;
    cache->row_buffer = static_cast<char*>(tv_mem_alloc(mem, std::max(offset, 1)));
    if (!cache->row_buffer) {
        post_memory(stmt);
        rowset_close(cache);
        return nullptr;
    }
    std::memset(cache->row_buffer, 0, static_cast<size_t>(std::max(offset, 1)));

    if (kind != 0) {
        // A result without a single stored byte still counts its rows.
        cache->rows_file = rs_open_file(std::max(cache->stored_length, 1), stmt->connection);
        if (!cache->rows_file) {
            char message[1200];
            int32_t code = errno;
            std::snprintf(message, sizeof message, "Error in rs_open_file (%d) %s", code, std::strerror(code));
            post_general(stmt, message);
            rowset_close(cache);
            return nullptr;
        }
    }
    if (kind == 2) {
        PlanQuery* query = cache->query;
        cache->table_iterators =
            static_cast<DALIterator**>(tv_mem_alloc(mem, sizeof(DALIterator*) * query->table_count));
        if (!cache->table_iterators) {
            post_memory(stmt);
            rowset_close(cache);
            return nullptr;
        }
        for (int32_t t = 0; t < query->table_count; ++t) {
            DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
            if (!it) {
                post_general(stmt, "Error in DALOpenIterator");
                rowset_close(cache);
                return nullptr;
            }
            cache->table_iterators[cache->table_iterator_count++] = it;
            int32_t answer = 0;
            if (DALGetInfo(it, &query->tables[t]->info, 4, &answer) != 0) answer = 0;
            query->tables[t]->deferred_read = answer;
        }
    }
    if (stmt->use_bookmarks != SQL_UB_OFF) {
        Value* bookmark = NewValue(mem, 0);
        if (!bookmark) {
            post_memory(stmt);
            rowset_close(cache);
            return nullptr;
        }
        bookmark->type = VT_INTEGER;
        stmt->bookmark_value = bookmark;
    }
    return cache;
}

ExecFetchFn rowset_set_producer(RowsetCache* cache, ExecFetchFn producer) {
    ExecFetchFn old = cache->producer;
    cache->producer = producer;
    return old;
}

void rowset_close(RowsetCache* cache) {
    if (!cache) return;
    Statement* stmt = cache->owner_statement;
    mem_handle* mem = cache->cache_mem;
    if (stmt && stmt->bookmark_value && stmt->bookmark_value->owner == mem) {
        release_value(mem, stmt->bookmark_value);
        stmt->bookmark_value = nullptr;
    }
    if (cache->rows_file) rs_close_file(cache->rows_file);
    if (cache->long_store != TV_INVALID_FILE) file_close(cache->long_store);
    for (int32_t t = 0; t < cache->table_iterator_count; ++t) DALCloseIterator(cache->table_iterators[t]);
    if (cache->table_iterators) tv_mem_free(mem, cache->table_iterators);
    if (cache->column_offsets) tv_mem_free(mem, cache->column_offsets);
    if (cache->key_columns) tv_mem_free(mem, cache->key_columns);
    if (cache->key_offsets) tv_mem_free(mem, cache->key_offsets);
    if (cache->row_buffer) tv_mem_free(mem, cache->row_buffer);
    tv_mem_free(mem, cache);
}

void rowset_rewind(RowsetCache* cache) {
    cache->next_row = 1;
    cache->current_row = 0;
    cache->stored_row_count = 0;
    cache->long_store_end = 0;
    if (cache->rows_file) rs_file_reset(cache->rows_file);
}

int32_t rowset_row_count(RowsetCache* cache) { return static_cast<int32_t>(cache->stored_row_count); }

void rowset_null_row(RowsetCache* cache, int32_t flag) {
    auto mark = [flag](Value* v) {
        if (!v) return;
        if (flag) v->null_indicator |= TV_NULL_PENDING;
        else if (v->null_indicator == TV_NULL_PENDING) v->null_indicator = 0;
        else if (v->null_indicator != 0) v->null_indicator = -1;
    };
    PlanQuery* query = cache->query;
    if (query) {
        int32_t item = 0;
        for (int32_t t = 0; t < query->table_count; ++t) {
            PlanTable* table = query->tables[t];
            Value** values = query->column_values ? query->column_values[t] : nullptr;
            for (int32_t c = 0; c < table->info.column_count; ++c) {
                const bool used = table->columns ? table->columns[c].used != 0 : false;
                if (!used) continue;
                if (values && values[c]) {
                    mark(values[c]);
                } else if (item < query->select_count) {
                    set_item_null_row(query->select_items[item++], flag);
                }
            }
        }
    }
    Descriptor* ird = cache->owner_statement->cur_ird;
    for (int32_t i = 1; i <= ird->count; ++i) {
        DescriptorRecord& r = ird->records[i];
        if (!r.materialised) continue;
        if (r.deferred) {
            r.null_mark_value = flag;
            r.null_mark_request = 1;
        } else {
            mark(r.value);
        }
    }
}

int rowset_fill_to(RowsetCache* cache, int64_t n) {
    Statement* stmt = cache->owner_statement;
    // Another row becomes current (SQLSetPos too): SQLGetData starts afresh.
    stmt->getdata_column = -1;
    if (const int rc = check_timeout(&stmt->timeout, stmt->diag)) return rc;
    if (n < 0) n = 1;
    SQLUSMALLINT* status = status_entry(stmt, stmt->rowset_row);
    if (n >= 1 && n <= cache->stored_row_count) {
        cache->current_row = n;
        return rowset_read_row(cache, status);
    }
    if (n == 0 && cache->stored_row_count == 0) return 0;
    bool warning = false;
    const bool top = !cache->query || !cache->query->enclosing;
    while (cache->stored_row_count < n) {
        if (top && stmt->row_limit > 0 && cache->stored_row_count >= stmt->row_limit) return 100;
        if (!cache->producer) return 100;
        cache->transfer_bookmark = cache->stored_row_count + 1;
        const int rc = cache->producer(stmt, SQL_FETCH_NEXT, 0);
        if (rc == 100) return 100;
        if (rc == 0) {
            if (status) *status = SQL_ROW_SUCCESS;
        } else if (rc == 1) {
            if (status) *status = SQL_ROW_SUCCESS_WITH_INFO;
            warning = true;
        } else {
            if (status) *status = SQL_ROW_ERROR;
            return -1;
        }
        const int stored = rowset_store_row(cache);
        if (stored == -1) return -1;
        if (stored == 1) {
            if (status) *status = SQL_ROW_SUCCESS_WITH_INFO;
            warning = true;
        }
    }
    return warning ? 1 : 0;
}

int rowset_store_row(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    Descriptor* ird = cache->row_descriptor;
    bool cut = false;
    for (int32_t i = 1; i <= ird->count; ++i) {
        DescriptorRecord& r = ird->records[i];
        const int32_t at = cache->column_offsets[i - 1];
        if (at < 0) continue;
        Value* v = r.deferred ? get_deferred_column(&r) : r.value;
        if (!v) return -1;
        if (v->fetch_pending && fetch_column_value(v) == -1) return -1;
        dm_cell* cell = cell_at(cache, at);
        const bool long_room = is_long_sql_type(r.concise_type);
        const int32_t datum = value_cell_size(r) - DM_CELL_HEAD - (long_room ? sizeof(long_place) : 0);
        const int stored = value_to_dm(cell, v, datum);
        if (stored < 0) {
            post_general(stmt, "Value does not fit its column");
            return -1;
        }
        // A text longer than its column's described length is kept only to
        // that length in a cursor's stored rows: said, never silent.
        if (stored == 1 && !cut) {
            cut = true;
            PostError(stmt->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "01004",
                      "String data, right truncated: the cursor keeps a text to its column's length");
        }
        if (cache->cursor_kind == 1 && long_room && is_long_value(v)) {
            long_place place;
            if (!store_long_value(cache, v, &place)) {
                post_general(stmt, "A long value could not be kept for scrolling");
                return -1;
            }
            std::memcpy(place_bytes(cell), &place, sizeof place);
        }
    }
    for (int32_t k = 0; k < cache->key_column_count; ++k) {
        const RowsetKeyColumn& key = cache->key_columns[k];
        Value* v = key_value(cache->query, key.table, key.column);
        dm_cell* cell = cell_at(cache, cache->key_offsets[k]);
        if (!v) {
            post_general(stmt, "Row has no key");
            return -1;
        }
        if (v->fetch_pending && fetch_column_value(v) == -1) return -1;
        if (key.column == -2) {
            // The row identity is bytes, whatever the key Value says it is.
            const int32_t head[3] = {v->null_indicator ? -1 : identity_bytes, identity_bytes, VT_BINARY};
            std::memcpy(cell, head, sizeof head);
            if (!v->null_indicator)
                std::memcpy(cell->datum, cache->query->key_texts[key.table], identity_bytes);
            continue;
        }
        const int32_t size =
            key.column == -1 ? row_number_cell
                             : type_buffer_size(&cache->query->tables[key.table]->columns[key.column].type) + DM_CELL_HEAD;
        if (value_to_dm(cell, v, size - DM_CELL_HEAD) < 0) {
            post_general(stmt, "Value does not fit its column");
            return -1;
        }
    }
    if (cache->cursor_kind != 0) {
        const char* part = cache->row_buffer + (cache->key_offset >= 0 && cache->cursor_kind == 2 ? cache->key_offset : 0);
        const int32_t length = std::max(cache->stored_length, 1);
        rs_file_seek(cache->rows_file, cache->stored_row_count);
        if (rs_file_write(part, length, cache->rows_file) != length) {
            post_file_error(stmt, cache->rows_file, "rs_file_write");
            return -1;
        }
    }
    ++cache->stored_row_count;
    cache->current_row = cache->stored_row_count;
    return cut ? 1 : 0;
}

int rowset_read_row(RowsetCache* cache, SQLUSMALLINT* status) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row < 1) return 100;
    if (status) *status = SQL_ROW_SUCCESS;
    const bool keyset = cache->cursor_kind == 2;
    char* part = cache->row_buffer + (keyset ? cache->key_offset : 0);
    const int32_t length = std::max(cache->stored_length, 1);
    if (rs_file_seek(cache->rows_file, cache->current_row - 1) != 0) {
        post_file_error(stmt, cache->rows_file, "rs_file_seek");
        if (status) *status = SQL_ROW_ERROR;
        return -1;
    }
    if (rs_file_read(part, length, cache->rows_file) != length) {
        post_file_error(stmt, cache->rows_file, "rs_file_read");
        if (status) *status = SQL_ROW_ERROR;
        return -1;
    }
    bool warning = false;
    if (!keyset) {
        Descriptor* ird = cache->row_descriptor;
        for (int32_t i = 1; i <= ird->count; ++i) {
            const int32_t at = cache->column_offsets[i - 1];
            if (at < 0) continue;
            DescriptorRecord& r = ird->records[i];
            mem_handle* mem = ird->records_memory ? ird->records_memory : cache->cache_mem;
            const dm_cell* cell = cell_at(cache, at);
            if (load_cell(&r, cell, mem) != 0) {
                post_memory(stmt);
                if (status) *status = SQL_ROW_ERROR;
                return -1;
            }
            if (is_long_sql_type(r.concise_type) && is_long_value(r.value) && r.value->null_indicator == 0) {
                long_place place;
                std::memcpy(&place, place_bytes(cell), sizeof place);
                if (!load_long_value(cache, r.value, place, i - 1, mem)) {
                    post_general(stmt, "A long value kept for scrolling could not be read back");
                    if (status) *status = SQL_ROW_ERROR;
                    return -1;
                }
            }
        }
        // Keys kept beside the values come back too, for the positioned
        // statements that address the current row.
        for (int32_t k = 0; k < cache->key_column_count; ++k) load_key_cell(cache, k);
    } else {
        if (reread_keyset_row(cache, status, &warning) != 0) return -1;
    }
    cache->transfer_bookmark = cache->current_row;
    const int rc = transfer_bound_columns(stmt);
    if (rc != 0) return rc;
    return warning ? 1 : 0;
}

int rowset_fetch_forward(Statement* stmt, int32_t orientation, int64_t) {
    RowsetCache* cache = stmt->rowset;
    if (!cache) return -1;
    if (orientation != SQL_FETCH_NEXT) {
        post_fetch_type(stmt);
        return -1;
    }
    const int64_t limit = stmt->row_limit;
    if (limit > 0 && cache->current_row >= limit) return 100;
    const int32_t c = rowset_size(stmt);
    for (int32_t s = 0; s < c; ++s) set_status(stmt, s, SQL_ROW_NOROW);
    int result = 0;
    int32_t rows = 0;
    for (int32_t s = 0; s < c; ++s) {
        stmt->rowset_row = s;
        if (limit > 0 && cache->current_row + s >= limit) break;
        cache->transfer_bookmark = cache->current_row + s + 1;
        const int rc = cache->producer ? cache->producer(stmt, SQL_FETCH_NEXT, 0) : 100;
        if (rc == 100) {
            if (s == 0) {
                stmt->rowset_row = 0;
                set_rows_fetched(stmt, 0);
                return 100;
            }
            break;
        }
        if (rc == 0) {
            set_status(stmt, s, SQL_ROW_SUCCESS);
        } else if (rc == 1) {
            set_status(stmt, s, SQL_ROW_SUCCESS_WITH_INFO);
            result = 1;
        } else {
            set_status(stmt, s, SQL_ROW_ERROR);
            cache->current_row += rows;
            set_rows_fetched(stmt, static_cast<SQLULEN>(s + 1));
            stmt->rowset_row = 0;
            return -1;
        }
        ++rows;
    }
    stmt->rowset_row = 0;
    cache->current_row += rows;
    stmt->row_number = cache->next_row < 0 ? 1 : cache->next_row;
    cache->next_row = static_cast<int32_t>(cache->current_row + 1);
    set_rows_fetched(stmt, static_cast<SQLULEN>(rows));
    return result;
}

int rowset_fetch_scroll(Statement* stmt, int32_t orientation, int64_t offset) {
    return fetch_scrollable(stmt, orientation, offset);
}

int rowset_fetch_keyset(Statement* stmt, int32_t orientation, int64_t offset) {
    return fetch_scrollable(stmt, orientation, offset);
}

int rowset_materialise(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
    Descriptor* ird = stmt->cur_ird;
    SQLUSMALLINT* statuses = ird->array_status_ptr;
    ird->array_status_ptr = nullptr;
    int rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
    if (rc != -1) rc = fetch_scrollable(stmt, SQL_FETCH_FIRST, 0);
    if (rc != -1) {
        cache->reread_mode = 1;
        rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
    }
    cache->reread_mode = 0;
    cache->next_row = 1;
    stmt->row_number = 0;
    stmt->rowset_row = 0;
    set_rows_fetched(stmt, 0);
    ird->array_status_ptr = statuses;
    return rc;
}

int rowset_release_locks(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
    Descriptor* ird = stmt->cur_ird;
    SQLUSMALLINT* statuses = ird->array_status_ptr;
    ird->array_status_ptr = nullptr;
    int rc = fetch_scrollable(stmt, SQL_FETCH_FIRST, 0);
    cache->reread_mode = 2;
    if (rc != -1) rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
    cache->reread_mode = 0;
    ird->array_status_ptr = statuses;
    return rc;
}

int rowset_set_position(Statement* stmt, int32_t n, int32_t operation, int32_t lock_type) {
    RowsetCache* cache = stmt->rowset;
    if (stmt->cursor_type == SQL_CURSOR_FORWARD_ONLY || !cache || cache->cursor_kind == 0) {
        post_cursor_position(stmt);
        return -1;
    }
    int32_t mode = 0;
    if (lock_type != SQL_LOCK_NO_CHANGE) {
        if (stmt->cursor_type == SQL_CURSOR_STATIC || (lock_type != SQL_LOCK_EXCLUSIVE && lock_type != SQL_LOCK_UNLOCK)) {
            post_option_range(stmt);
            return -1;
        }
        mode = lock_type == SQL_LOCK_EXCLUSIVE ? 1 : 2;
    }
    const int32_t c = rowset_size(stmt);
    const int64_t first = cache->next_row <= 1 ? 0 : int64_t{cache->next_row} - c;
    const bool change = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
    if (change && stmt->concurrency == SQL_CONCUR_READ_ONLY) {
        post_option_range(stmt);
        return -1;
    }
    if (change && !changes_allowed(cache)) {
        post(stmt, "ISO 9075", "HYC00", "Optional feature not implemented");
        return -1;
    }
    SQLUSMALLINT* operations = stmt->cur_ard->array_status_ptr;
    auto ignored = [operations](int32_t s) { return operations && operations[s] == SQL_ROW_IGNORE; };
    int32_t scratch = 0;
    switch (operation) {
    case SQL_POSITION:
        if (n < 1) {
            post_option_range(stmt);
            return -1;
        }
        if (n > c) {
            post_cursor_position(stmt);
            return -1;
        }
        {
            const int rc = make_current(cache, n - 1, first + n - 1, mode);
            return rc == -1 ? -1 : 0;
        }
    case SQL_REFRESH:
        if (n == 0) {
            cache->reread_mode = mode;
            cache->current_row = first;
            const int rc = scroll_next(cache, first);
            cache->reread_mode = 0;
            return rc == -1 ? -1 : 0;
        }
        if (n > c) {
            post_cursor_position(stmt);
            return -1;
        }
        {
            stmt->rowset_row = n - 1;
            cache->reread_mode = mode;
            const int rc = rowset_fill_to(cache, first + n - 1);
            cache->reread_mode = 0;
            stmt->rowset_row = 0;
            return rc == -1 ? -1 : 0;
        }
    case SQL_UPDATE:
    case SQL_DELETE: {
        if (n > c) {
            post_cursor_position(stmt);
            return -1;
        }
        const int32_t from = n == 0 ? 0 : n - 1;
        const int32_t to = n == 0 ? c : n;
        int result = 0;
        for (int32_t s = from; s < to; ++s) {
            if (n == 0 && ignored(s)) continue;
            int rc = make_current(cache, s, first + s, operation == SQL_UPDATE ? mode : 0);
            if (rc == 0 || rc == 1) {
                stmt->rowset_row = s;
                rc = operation == SQL_UPDATE ? rowset_add_row(cache, &scratch, 0) : rowset_delete_row(cache, 0, &scratch);
            } else if (rc == 100) {
                post_cursor_position(stmt);
                rc = -1;
            }
            if (rc == 0 || rc == 1) ++stmt->row_count;
            if (n == 0) set_status(stmt, s, rc == 0 || rc == 1 ? (operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED) : SQL_ROW_ERROR);
            result = rc;
            if (n != 0 && rc == -1) break;
        }
        stmt->rowset_row = 0;
        return result;
    }
    case SQL_ADD: {
        int result = 0;
        for (int32_t s = 0; s < c; ++s) {
            if (ignored(s)) continue;
            stmt->rowset_row = s;
            const int rc = rowset_add_row(cache, &scratch, 1);
            if (rc == 0 || rc == 1) ++stmt->row_count;
            set_status(stmt, s, rc == 0 || rc == 1 ? SQL_ROW_ADDED : SQL_ROW_ERROR);
            result = rc;
        }
        stmt->rowset_row = 0;
        return result;
    }
    default: return 0;
    }
}

int rowset_delete_row(RowsetCache* cache, int32_t t, int32_t* scratch) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row <= 0) return 100;
    if (!cache->query || t < 0 || t >= cache->query->table_count) return -1;
    int32_t count = 0;
    KDXColumnValue* keys = key_restrictions(cache, t, &count);
    if (!keys) {
        post_cursor_position(stmt);
        return -1;
    }
    DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
    if (!it) {
        tv_mem_free(cache->cache_mem, keys);
        return -1;
    }
    PlanTable* table = cache->query->tables[t];
    const int32_t rc = DALDeleteRow(it, &table->info, count, keys, scratch);
    DALCloseIterator(it);
    tv_mem_free(cache->cache_mem, keys);
    return rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND ? -1 : 0;
}

int rowset_update_row(RowsetCache* cache, int32_t t, int32_t value_count, KDXColumnValue* values, int32_t* scratch) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row <= 0) return 100;
    if (!cache->query || t < 0 || t >= cache->query->table_count) return -1;
    PlanTable* table = cache->query->tables[t];
    for (int32_t k = 0; k < table->info.key_count; ++k) {
        Value* v = key_value(cache->query, t, table->key_positions[k]);
        if (v && v->fetch_pending && fetch_column_value(v) == -1) return -1;
    }
    int32_t count = 0;
    KDXColumnValue* keys = key_restrictions(cache, t, &count);
    if (!keys) {
        post_cursor_position(stmt);
        return -1;
    }
    DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
    if (!it) {
        tv_mem_free(cache->cache_mem, keys);
        return -1;
    }
    const int32_t rc = DALUpdateRow(it, &table->info, count, keys, value_count, values, scratch,
                                    reinterpret_cast<intptr_t>(stmt->connection));
    DALCloseIterator(it);
    tv_mem_free(cache->cache_mem, keys);
    return rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND ? -1 : 0;
}

Value* bound_column_value(RowsetCache* cache, DescriptorRecord* rec, Descriptor* ard, Descriptor*,
                          ColumnRefNode* column) {
    if (!rec->data_ptr || !column || !column->column_entry) return nullptr;
    Statement* stmt = cache->owner_statement;
    const int32_t s = stmt->rowset_row;
    const int32_t element = get_buffer_length(rec->octet_length, rec->concise_type);
    const SQLLEN bind_offset = ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
    const int64_t step = ard->bind_type > 0 ? ard->bind_type : element;
    const int64_t length_step = ard->bind_type > 0 ? ard->bind_type : int64_t{sizeof(SQLLEN)};
    char* data = static_cast<char*>(rec->data_ptr) + step * s + bind_offset;
    auto moved = [&](SQLLEN* p) -> SQLLEN* {
        return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + length_step * s + bind_offset) : nullptr;
    };
    const TypeInfo& type = column->column_entry->type;
    return param_to_value(stmt, data, moved(rec->octet_length_ptr), rec->concise_type, rec->datetime_interval_code,
                          moved(rec->indicator_ptr), type.sql_type, type.datetime_code, type.octet_length,
                          cache->cache_mem, nullptr, type.precision, type.scale);
}

int rowset_add_row(RowsetCache* cache, int32_t* scratch, int32_t insert) {
    Statement* stmt = cache->owner_statement;
    PlanQuery* query = cache->query;
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    if (!query) return -1;
    auto degree = [stmt] {
        post(stmt, "ISO 9075", "21S02", "Degree of derived table does not match column list");
        return -1;
    };
    std::vector<int32_t> bound(static_cast<size_t>(query->table_count), 0);
    std::vector<ColumnRefNode*> refs(static_cast<size_t>(query->select_count), nullptr);
    for (int32_t j = 0; j < query->select_count; ++j) {
        Node* e = query->select_items[j]->column ? query->select_items[j]->column->expr : nullptr;
        if (!e || e->kind != PN_COLUMN_REF) return degree();
        auto* ref = reinterpret_cast<ColumnRefNode*>(e);
        if (ref->table_position < 0 || ref->table_position >= query->table_count) return degree();
        refs[j] = ref;
        if (j < ard->count && ard->records && ard->records[j + 1].data_ptr) ++bound[ref->table_position];
    }
    for (int32_t t = 0; t < query->table_count; ++t)
        if (bound[t] == 0) return degree();
    int result = 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        std::vector<KDXColumnValue> values;
        for (int32_t j = 0; j < query->select_count; ++j) {
            if (refs[j]->table_position != t || j >= ard->count || !ard->records[j + 1].data_ptr) continue;
            Value* v = bound_column_value(cache, &ard->records[j + 1], ard, ird, refs[j]);
            if (!v) continue;
            values.push_back({refs[j]->column_entry, refs[j]->column_position + 1, v, 1});
        }
        PlanTable* table = query->tables[t];
        if (insert) {
            DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
            if (!it) return -1;
            const int32_t rc = DALInsert(it, &table->info, static_cast<int32_t>(values.size()), values.data(), scratch,
                                         reinterpret_cast<intptr_t>(stmt->connection));
            DALCloseIterator(it);
            if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return -1;
            result = rc;
        } else {
            result = rowset_update_row(cache, t, static_cast<int32_t>(values.size()), values.data(), scratch);
            if (result == -1) return -1;
        }
    }
    return result;
}

int transfer_bound_columns(Statement* stmt) {
    if (stmt->repositioning) return 0;
    RowsetCache* cache = stmt->rowset;
    if (cache && stmt->bookmark_value) {
        stmt->bookmark_value->type = VT_INTEGER;
        stmt->bookmark_value->null_indicator = 0;
        stmt->bookmark_value->data.integer = static_cast<int32_t>(cache->transfer_bookmark);
    }
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    if (!ard->records || !ird->records) return 0;
    const int32_t s = stmt->rowset_row;
    const SQLLEN bind_offset = ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
    bool warning = false;
    for (int32_t j = 0; j <= ard->count && j <= ird->count; ++j) {
        DescriptorRecord& a = ard->records[j];
        DescriptorRecord& r = ird->records[j];
        if (!r.materialised) continue;
        if (!a.data_ptr && !a.indicator_ptr && !a.octet_length_ptr) continue;
        const int32_t c_type = a.concise_type;
        int32_t element;
        if (c_type == SQL_C_DEFAULT) {
            const bool own = r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DECIMAL ||
                             r.concise_type == SQL_BIGINT;
            element = get_buffer_length(a.octet_length, own ? SQL_C_DEFAULT : r.concise_type);
        } else {
            element = get_buffer_length(a.octet_length, c_type);
        }
        const int64_t step = ard->bind_type > 0 ? ard->bind_type : element;
        const int64_t length_step = ard->bind_type > 0 ? ard->bind_type : int64_t{sizeof(SQLLEN)};
        char* data = a.data_ptr ? static_cast<char*>(a.data_ptr) + step * s + bind_offset : nullptr;
        auto moved = [&](SQLLEN* p) -> SQLLEN* {
            return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + length_step * s + bind_offset) : nullptr;
        };
        // A 32-bit unsigned target declared 8 bytes long gets its upper half
        // cleared, but only where those bytes are the element's own: in a
        // column-wise array of several rows they belong to the next row
        // (or lie past the array's end).
        const bool own_eight = ard->bind_type > 0 || rowset_size(stmt) == 1;
        if (data && c_type == SQL_C_ULONG && a.octet_length == 8 && own_eight) std::memset(data, 0, 8);
        const int rc = get_column_data(stmt, j, c_type, a.datetime_interval_code, data, element,
                                       moved(a.indicator_ptr), moved(a.octet_length_ptr), 1);
        if (rc == 1) warning = true;
        else if (rc != 0 && rc != 100) return rc;
    }
    return warning ? 1 : 0;
}
