// The result-set cache: its row buffer's layout, storing the rows its
// producer yields and reading a stored row back. Scrolling, keys, SQLSetPos,
// keyed row changes, the transfer into bound buffers and the long-value
// store each have a file of their own beside this one. See rowset.h.
#include "rowset.h"
#include "dataio.h"
#include "evaluate.h"
#include "execute.h"
#include "rowset_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace rowset_detail {

void post_file_error(Statement* stmt, RSFile* file, const char* what) {
    int32_t code = 0;
    rs_file_error(file, &code, nullptr);
    const std::string message = std::string("Error in ") + what + " " + rs_work_failure(stmt->connection, code);
    post_error(stmt->diag, diag_state::general, message.c_str());
}

} // namespace rowset_detail

using namespace rowset_detail;

namespace {

PlanQuery* query_of(Statement* stmt) {
    void* node = stmt->exec_node;
    return node && static_cast<Node*>(node)->kind == PLAN_QUERY ? static_cast<PlanQuery*>(node) : nullptr;
}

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

// The most bytes a stored row's cell holds of one text or binary value: a
// column described far longer (a function's result typed from its literal
// count) has this much, and a longer value is kept whole apart.
constexpr int32_t CELL_DATUM_LIMIT = 1 << 24;

// The datum bytes of a record's cell. A number column's cell holds eight
// bytes whatever its type says: a value past a sampled description may be
// held in a wider number type. A long column's cell has room for the place
// of its bytes.
int32_t cell_datum(const DescriptorRecord& r) {
    const int32_t vt = sql_to_value_type(r.concise_type);
    const int32_t size =
        std::min(get_dm_length(r.concise_type, cell_octet_length(r.octet_length, r.cell_octets)), CELL_DATUM_LIMIT);
    const bool number = vt == VT_INTEGER || vt == VT_BIGINT || vt == VT_DOUBLE || vt == VT_BIT;
    if (is_long_sql_type(r.concise_type)) return std::max(size, static_cast<int32_t>(sizeof(long_place)));
    return number ? std::max(size, 8) : size;
}

int32_t value_cell_size(const DescriptorRecord& r) { return DM_CELL_HEAD + cell_datum(r) + whole_place_size; }

} // namespace

// A stored cell back into a record's value, keeping the value when it has
// the cell's type (its area is reused) and making a new one otherwise.
int load_cell(DescriptorRecord* record, const dm_cell* cell, mem_handle* mem) {
    const int32_t type = cell_type(cell);
    Value* v = record->value;
    auto fresh = [&] {
        if (v) release_value(v->owner ? v->owner : record->value_memory, v);
        v = NewValue(mem, 0);
        record->value = v;
        if (!v) return false;
        v->type = type;
        record->value_memory = mem;
        return true;
    };
    if ((!v || v->type != type) && !fresh()) return EXEC_ERROR;
    int loaded = dm_to_value(cell, v);
    // A value whose area is not its own to grow would take only part of a
    // longer text: one of the cache's own takes it whole.
    if (loaded == 1) loaded = fresh() ? dm_to_value(cell, v) : -1;
    if (loaded != 0) return EXEC_ERROR;
    if (v->type == VT_STRING || v->type == VT_BINARY) v->length = get_length_from_dm(cell, v);
    // The value is the stored row's, not one the evaluator still owes. The
    // shared count moves only when a mark is taken away, not for every cell.
    if (record->deferred_pending || record->null_mark_request) deferred_marks_changed();
    record->deferred_pending = 0;
    record->null_mark_request = 0;
    return 0;
}

RowsetCache* rowset_open(Statement* stmt, mem_handle* mem, int32_t kind, Descriptor* ird, int32_t keyset) {
    auto* cache = static_cast<RowsetCache*>(tv_mem_alloc(mem, sizeof(RowsetCache)));
    if (!cache) {
        post_error(stmt->diag, diag_state::memory);
        return nullptr;
    }
    new (cache) RowsetCache{};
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
        static_cast<PlanQuery*>(node)->cache_fetch = own;
    } else if (node_kind == PLAN_EXEC_CATALOG && kind != 2) {
        cache->producer = static_cast<ExecNodeCatalog*>(node)->fetch;
        static_cast<ExecNodeCatalog*>(node)->cache_fetch = own;
    }

    const int32_t count = ird ? ird->count : 0;
    int32_t offset = 0;
    if (count > 0) {
        cache->column_offsets = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * count));
        if (!cache->column_offsets) {
            post_error(stmt->diag, diag_state::memory);
            cache->~RowsetCache();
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
            post_error(stmt->diag, diag_state::memory);
            rowset_close(cache);
            return nullptr;
        }
        for (int32_t t = 0; t < query->table_count; ++t) {
            PlanTable* table = query->tables[t];
            for (int32_t k = 0; k < table->info.key_count; ++k) {
                const int32_t p = table->key_positions[k];
                cache->key_columns[cache->key_column_count] = {t, p};
                cache->key_offsets[cache->key_column_count++] = offset;
                offset += key_cell_size(table, p);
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
        post_error(stmt->diag, diag_state::memory);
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
            post_error(stmt->diag, diag_state::general, message);
            rowset_close(cache);
            return nullptr;
        }
    }
    if (kind == 2) {
        PlanQuery* query = cache->query;
        cache->table_iterators =
            static_cast<DALIterator**>(tv_mem_alloc(mem, sizeof(DALIterator*) * query->table_count));
        if (!cache->table_iterators) {
            post_error(stmt->diag, diag_state::memory);
            rowset_close(cache);
            return nullptr;
        }
        for (int32_t t = 0; t < query->table_count; ++t) {
            DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
            if (!it) {
                post_error(stmt->diag, diag_state::general, "Error in DALOpenIterator");
                rowset_close(cache);
                return nullptr;
            }
            cache->table_iterators[cache->table_iterator_count++] = it;
            KDXSupport support;
            DALGetInfo(it, &query->tables[t]->info, &support);
            query->tables[t]->deferred_read = support.values_on_demand;
        }
    }
    if (stmt->use_bookmarks != SQL_UB_OFF) {
        Value* bookmark = NewValue(mem, 0);
        if (!bookmark) {
            post_error(stmt->diag, diag_state::memory);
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
    cache->~RowsetCache();
    tv_mem_free(mem, cache);
}

void rowset_rewind(RowsetCache* cache) {
    cache->next_row = 1;
    cache->rowset_start = 0;
    cache->current_row = 0;
    cache->stored_row_count = 0;
    cache->long_store_end = 0;
    cache->row_errors.clear();
    cache->rows_by_key.clear();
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
            deferred_marks_changed();
        } else {
            mark(r.value);
        }
    }
}

int rowset_fill_to(RowsetCache* cache, int64_t n) {
    Statement* stmt = cache->owner_statement;
    // Another row becomes current (SQLSetPos too): SQLGetData starts afresh.
    stmt->getdata_column = -1;
    if (const int rc = tv_check_stop(&stmt->timeout, stmt->diag)) return rc;
    if (n < 0) n = 1;
    SQLUSMALLINT* status = status_entry(stmt, stmt->rowset_row);
    if (n >= 1 && n <= cache->stored_row_count) {
        cache->current_row = n;
        return rowset_read_row(cache, status);
    }
    if (n == 0) return 0; // before the first row: nothing to produce or deliver
    bool warning = false;
    const bool top = !cache->query || !cache->query->enclosing;
    while (cache->stored_row_count < n) {
        if (top && stmt->row_limit > 0 && cache->stored_row_count >= stmt->row_limit) return EXEC_NO_DATA;
        if (!cache->producer) return EXEC_NO_DATA;
        const int32_t posted = stmt->diag->record_count;
        const int32_t return_code = stmt->diag->return_code;
        cache->transfer.held = true;
        const int rc = cache->producer(stmt, SQL_FETCH_NEXT, 0);
        cache->transfer.held = false;
        if (rc == 100) return EXEC_NO_DATA;
        if (rc == -1) {
            if (status) *status = SQL_ROW_ERROR;
            return EXEC_ERROR;
        }
        const int stored = rowset_store_row(cache);
        if (stored == rowset_row_repeated) {
            DiscardErrorsAfter(stmt->diag, posted, return_code);
            continue;
        }
        if (stored != 0) {
            // A row kept in error is passed over on the way like any other.
            if (stored == 1 && cache->stored_row_count < n) {
                DiscardErrorsAfter(stmt->diag, posted, return_code);
                continue;
            }
            if (status) *status = SQL_ROW_ERROR;
            return EXEC_ERROR;
        }
        // Only the row asked for counts: the rows passed on the way are
        // delivered by no fetch, and their warnings are no row's.
        warning = cache->stored_row_count == n && rc == 1;
    }
    // The row is kept before its values go to the application: one that
    // does not convert is this delivery's error, and stays where it is.
    cache->transfer_bookmark = n;
    const int transferred = transfer_bound_columns(stmt);
    if (transferred == -1) {
        if (status) *status = SQL_ROW_ERROR;
        return EXEC_ERROR;
    }
    warning = warning || transferred == 1;
    if (status) *status = warning ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    return warning ? 1 : 0;
}

namespace {

// Notes the current row's key cells as those of the row about to be kept:
// 0, rowset_row_repeated when a row kept already has the same cells (the
// hash only finds the candidates; their cells, read back, decide), -1 after
// an error (posted).
int note_unique_key(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    const char* cells = cache->row_buffer + cache->key_offset;
    const int32_t length = std::max(cache->stored_length, 1);
    const uint64_t hash = std::hash<std::string_view>{}(std::string_view(cells, static_cast<size_t>(length)));
    const auto [first, last] = cache->rows_by_key.equal_range(hash);
    if (first != last) {
        std::vector<char> kept(static_cast<size_t>(length));
        for (auto at = first; at != last; ++at) {
            rs_file_seek(cache->rows_file, at->second - 1);
            if (rs_file_read(kept.data(), length, cache->rows_file) != length) {
                post_file_error(stmt, cache->rows_file, "rs_file_read");
                return EXEC_ERROR;
            }
            if (std::memcmp(kept.data(), cells, static_cast<size_t>(length)) == 0) return rowset_row_repeated;
        }
    }
    try {
        cache->rows_by_key.emplace(hash, cache->stored_row_count + 1);
    } catch (const std::bad_alloc&) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    return 0;
}

} // namespace

int rowset_store_row(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    Descriptor* ird = cache->row_descriptor;
    bool in_error = false;
    for (int32_t i = 1; i <= ird->count; ++i) {
        DescriptorRecord& r = ird->records[i];
        const int32_t at = cache->column_offsets[i - 1];
        // A keyset cursor keeps only keys: its rows' values are read again.
        if (at < 0 || cache->cursor_kind == 2) continue;
        const int32_t posted = stmt->diag->record_count;
        Value* v = r.deferred ? get_deferred_column(&r) : r.value;
        if (!v || (v->fetch_pending && fetch_column_value(v) == -1)) {
            // A value that does not read makes the row one in error, kept
            // in its place with its error: the row is there, scrolled over
            // or not.
            const ErrorRecord* e = stmt->diag->last;
            if (in_error || stmt->diag->record_count == posted || !e) return EXEC_ERROR;
            locate_column_diagnostics(stmt, posted, 0, i);
            cache->row_errors[cache->stored_row_count + 1] =
                KeptRowError{e->sqlstate, e->origin ? e->origin : "", e->subclass_origin ? e->subclass_origin : "",
                             e->message ? e->message : "", e->class_flag, e->native_error, i};
            in_error = true;
            Value none{};
            none.type = sql_to_value_type(r.concise_type);
            none.null_indicator = -1;
            value_to_dm(cell_at(cache, at), &none, 0);
            continue;
        }
        dm_cell* cell = cell_at(cache, at);
        const bool long_room = is_long_sql_type(r.concise_type);
        if (!store_cell_whole(cache, cell, v, cell_datum(r))) {
            post_error(stmt->diag, diag_state::general, "A value could not be kept for scrolling");
            return EXEC_ERROR;
        }
        if (cache->cursor_kind == 1 && long_room && is_long_value(v)) {
            long_place place;
            if (!store_long_value(cache, v, &place)) {
                post_error(stmt->diag, diag_state::general, "A long value could not be kept for scrolling");
                return EXEC_ERROR;
            }
            std::memcpy(place_bytes(cell), &place, sizeof place);
        }
    }
    const bool unique = cache->unique_keys && cache->cursor_kind == 2 && cache->key_offset >= 0;
    // Cells a key leaves unwritten (a null identity's bytes) hold the same
    // from row to row, so that equal keys are equal bytes.
    if (unique) std::memset(cache->row_buffer + cache->key_offset, 0, static_cast<size_t>(cache->stored_length));
    if (store_key_cells(cache) != 0) return EXEC_ERROR;
    if (unique) {
        const int kept = note_unique_key(cache);
        if (kept != 0) return kept;
    }
    if (cache->cursor_kind != 0) {
        const char* part = cache->row_buffer + (cache->key_offset >= 0 && cache->cursor_kind == 2 ? cache->key_offset : 0);
        const int32_t length = std::max(cache->stored_length, 1);
        rs_file_seek(cache->rows_file, cache->stored_row_count);
        if (rs_file_write(part, length, cache->rows_file) != length) {
            post_file_error(stmt, cache->rows_file, "rs_file_write");
            return EXEC_ERROR;
        }
    }
    ++cache->stored_row_count;
    cache->current_row = cache->stored_row_count;
    return in_error ? 1 : 0;
}

int rowset_read_row(RowsetCache* cache, SQLUSMALLINT* status) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row < 1) return EXEC_NO_DATA;
    if (status) *status = SQL_ROW_SUCCESS;
    const bool keyset = cache->cursor_kind == 2;
    char* part = cache->row_buffer + (keyset ? cache->key_offset : 0);
    const int32_t length = std::max(cache->stored_length, 1);
    if (rs_file_seek(cache->rows_file, cache->current_row - 1) != 0) {
        post_file_error(stmt, cache->rows_file, "rs_file_seek");
        if (status) *status = SQL_ROW_ERROR;
        return EXEC_ERROR;
    }
    if (rs_file_read(part, length, cache->rows_file) != length) {
        post_file_error(stmt, cache->rows_file, "rs_file_read");
        if (status) *status = SQL_ROW_ERROR;
        return EXEC_ERROR;
    }
    bool warning = false;
    if (!keyset) {
        Descriptor* ird = cache->row_descriptor;
        std::vector<unsigned char> whole;
        for (int32_t i = 1; i <= ird->count; ++i) {
            const int32_t at = cache->column_offsets[i - 1];
            if (at < 0) continue;
            DescriptorRecord& r = ird->records[i];
            mem_handle* mem = ird->records_memory ? ird->records_memory : cache->cache_mem;
            const dm_cell* cell = cell_at(cache, at);
            const dm_cell* value_cell = whole_cell(cache, cell, cell_datum(r), whole);
            if (!value_cell) {
                post_error(stmt->diag, diag_state::general, "A value kept for scrolling could not be read back");
                if (status) *status = SQL_ROW_ERROR;
                return EXEC_ERROR;
            }
            if (load_cell(&r, value_cell, mem) != 0) {
                post_error(stmt->diag, diag_state::memory);
                if (status) *status = SQL_ROW_ERROR;
                return EXEC_ERROR;
            }
            if (is_long_sql_type(r.concise_type) && is_long_value(r.value) && r.value->null_indicator == 0) {
                long_place place;
                std::memcpy(&place, place_bytes(cell), sizeof place);
                if (!load_long_value(cache, r.value, place, i - 1, mem)) {
                    post_error(stmt->diag, diag_state::general, "A long value kept for scrolling could not be read back");
                    if (status) *status = SQL_ROW_ERROR;
                    return EXEC_ERROR;
                }
            }
        }
        // Keys kept beside the values come back too, for the positioned
        // statements that address the current row.
        for (int32_t k = 0; k < cache->key_column_count; ++k) load_key_cell(cache, k);
        const auto kept = cache->row_errors.find(cache->current_row);
        if (kept != cache->row_errors.end()) {
            const KeptRowError& e = kept->second;
            // The message as first posted, without the origin's prefix the
            // posting adds again.
            const std::string prefix = "[" + e.origin + "]";
            const std::string text =
                e.message.rfind(prefix, 0) == 0 ? e.message.substr(prefix.size()) : e.message;
            PostError(stmt->diag, e.class_flag, e.column, e.origin.c_str(), e.native_error, 0,
                      e.subclass_origin.c_str(), e.sqlstate.c_str(), "%s", text.c_str());
            SetReturnCode(stmt->diag, -1);
            if (status) *status = SQL_ROW_ERROR;
            return EXEC_ERROR;
        }
    } else {
        if (reread_keyset_row(cache, status, &warning) != 0) return EXEC_ERROR;
    }
    cache->transfer_bookmark = cache->current_row;
    const int rc = transfer_bound_columns(stmt);
    if (rc == -1) {
        if (status) *status = SQL_ROW_ERROR;
        return EXEC_ERROR;
    }
    if (rc == 1 && status && *status == SQL_ROW_SUCCESS) *status = SQL_ROW_SUCCESS_WITH_INFO;
    return rc == 1 || warning ? 1 : 0;
}
