// The keys of a cache's rows: the cells that keep them, the restrictions
// that address a stored row by them, and a keyset cursor's re-read of the
// row they address, so that others' changes show.
#include "dataio.h"
#include "evaluate.h"
#include "select_exec.h"
#include "rowset_internal.h"

#include <cstring>
#include <vector>

namespace {

constexpr int32_t row_number_cell = 16;
constexpr int32_t identity_bytes = 32; // the back-end's row identity, raw bytes
constexpr int32_t identity_cell = DM_CELL_HEAD + identity_bytes;

} // namespace

namespace rowset_detail {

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
        // Cells lie packed in the row buffer: the identity is copied by bytes.
        std::memcpy(v->data.bytes, reinterpret_cast<const char*>(cell) + DM_CELL_HEAD, identity_bytes);
        return;
    }
    v->fetch_pending = 0;
    std::vector<unsigned char> whole;
    const dm_cell* key_cell = whole_cell(cache, cell, key_cell_size(cache->query->tables[key.table], key.column) -
                                                          DM_CELL_HEAD - whole_place_size, whole);
    // A key that cannot be had whole addresses no row: a part of it might
    // address another.
    if (!key_cell || dm_to_value(key_cell, v) != 0) v->null_indicator = -1;
}

// The cell of one key column: the back-end's own keys have fixed cells, a
// column's key the cell of its type.
int32_t key_cell_size(const PlanTable* table, int32_t column) {
    if (column == -2) return identity_cell;
    if (column == -1) return row_number_cell + whole_place_size;
    const TypeInfo& type = table->columns[column].type;
    return sql_type_buffer_size(type.sql_type, cell_octet_length(type.octet_length, type.cell_octets)) + DM_CELL_HEAD +
           whole_place_size;
}

// The current row's keys into their cells, beside the row's values.
int store_key_cells(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    for (int32_t k = 0; k < cache->key_column_count; ++k) {
        const RowsetKeyColumn& key = cache->key_columns[k];
        Value* v = key_value(cache->query, key.table, key.column);
        dm_cell* cell = cell_at(cache, cache->key_offsets[k]);
        if (!v) {
            post_error(stmt->diag, diag_state::general, "Row has no key");
            return EXEC_ERROR;
        }
        if (v->fetch_pending && fetch_column_value(v) == -1) return EXEC_ERROR;
        if (key.column == -2) {
            // The row identity is bytes, whatever the key Value says it is.
            const int32_t head[3] = {v->null_indicator ? -1 : identity_bytes, identity_bytes, VT_BINARY};
            std::memcpy(cell, head, sizeof head);
            if (!v->null_indicator)
                std::memcpy(reinterpret_cast<char*>(cell) + DM_CELL_HEAD, cache->query->key_texts[key.table],
                            identity_bytes);
            continue;
        }
        const int32_t size = key_cell_size(cache->query->tables[key.table], key.column);
        if (!store_cell_whole(cache, cell, v, size - DM_CELL_HEAD - whole_place_size)) {
            post_error(stmt->diag, diag_state::general, "A key could not be kept for scrolling");
            return EXEC_ERROR;
        }
    }
    return 0;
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
    // A change by key alone learns that the row is gone from the change.
    if (cache->keys_only) return 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        PlanTable* table = query->tables[t];
        DALIterator* it = cache->table_iterators[t];
        DALResetIterator(it);
        int32_t count = 0;
        KDXColumnValue* keys = key_restrictions(cache, t, &count);
        if (!keys) {
            post_error(stmt->diag, diag_state::cursor_position);
            if (status) *status = SQL_ROW_ERROR;
            return EXEC_ERROR;
        }
        const int32_t rc = DALFetchRow(it, &table->info, table->columns, count, keys, cache->reread_mode, nullptr);
        tv_mem_free(cache->cache_mem, keys);
        if (rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND) {
            if (status) *status = SQL_ROW_ERROR;
            return EXEC_ERROR;
        }
        // A positioned change needs only the key; SQLGetData's re-read (2)
        // needs the columns too.
        if (stmt->repositioning == 1) continue;
        Value** values = query->column_values[t];
        for (int32_t c = 0; c < table->info.column_count; ++c) {
            Value* v = values ? values[c] : nullptr;
            if (!v) continue;
            if (rc == KDX_NO_DATA) {
                v->fetch_pending = 0;
                v->null_indicator = -1;
                continue;
            }
            // A column the query does not use is read only if asked for: a
            // value its type cannot hold (a text _id in a column sampled as
            // INTEGER) must not stop a query that never looks at it.
            const bool unused = table->columns && !table->columns[c].used &&
                                !(table->fetch_marks && table->fetch_marks[c]);
            if (table->deferred_read || unused) {
                v->fetch_pending = 1;
                v->fetch_column = c + 1;
                v->fetch_source = it;
                v->fetch_info = table;
                continue;
            }
            const int32_t read = reread_column(table, it, v, c + 1);
            if (read == KDX_ERROR) {
                if (status) *status = SQL_ROW_ERROR;
                return EXEC_ERROR;
            }
            if (read == KDX_SUCCESS_WITH_INFO) *warning = true;
        }
        if (rc == KDX_NO_DATA) {
            if (status) *status = SQL_ROW_DELETED;
            continue;
        }
        if (read_backend_keys(query, t, it) == -1) return EXEC_ERROR;
    }
    if (mark_deferred_columns(stmt, query) != 0) {
        if (status) *status = SQL_ROW_ERROR;
        return EXEC_ERROR;
    }
    return 0;
}

} // namespace rowset_detail

int read_backend_keys(PlanQuery* query, int32_t t, DALIterator* it) {
    PlanTable* table = query->tables[t];
    Value* key = query->key_values ? query->key_values[t] : nullptr;
    if (!key || !table->key_positions) return 0;
    for (int32_t k = 0; k < table->info.key_count; ++k) {
        const int32_t p = table->key_positions[k];
        if (p >= 0) continue;
        int64_t length = 0;
        if (p == -1) {
            if (DALGetData(it, -1, SQL_C_LONG, &key->data.integer, 4, &length) == KDX_ERROR) return EXEC_ERROR;
            key->type = VT_INTEGER;
            key->null_indicator = length == SQL_NULL_DATA ? -1 : 0;
        } else {
            char* text = query->key_texts[t];
            if (DALGetData(it, -2, SQL_C_BINARY, text, identity_bytes, &length) == KDX_ERROR) return EXEC_ERROR;
            key->type = VT_BINARY;
            key->data.bytes = reinterpret_cast<unsigned char*>(text);
            key->length = key->data_length = identity_bytes;
            key->null_indicator = length == SQL_NULL_DATA ? -1 : 0;
        }
    }
    return 0;
}
