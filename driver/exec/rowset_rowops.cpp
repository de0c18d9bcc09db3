// Keyed row changes: the current row of a table deleted or updated by its
// key, and rows added or updated from the application's bound buffers.
#include "evaluate.h"
#include "paramextract.h"
#include "rowset_internal.h"

#include <vector>

using namespace rowset_detail;

// Turns a back-end code into the executor's result. Only a missing table is posted here; for other
// failures this function adds no diagnostic.
int change_result(Statement* stmt, int32_t rc) {
    switch (rc) {
    case KDX_SUCCESS: return 0;
    case KDX_SUCCESS_WITH_INFO: return 1;
    // The row is no longer there: nothing changed, which is not a success.
    case KDX_NO_DATA: return EXEC_NO_DATA;
    case KDX_TABLE_NOT_FOUND: post_error(stmt->diag, diag_state::table_not_found); return EXEC_ERROR;
    default: return EXEC_ERROR;
    }
}

namespace {

// The iterator that re-read the current row of table t, when the cache's
// changes are guarded by that read; none otherwise.
DALIterator* reading_iterator(const RowsetCache* cache, int32_t t) {
    if (!cache->guard_reads || cache->cursor_kind != 2 || !cache->table_iterators || t >= cache->table_iterator_count)
        return nullptr;
    return cache->table_iterators[t];
}

// Runs one change of the back-end on the current row of table t, addressed
// by its key: on the iterator that re-read the row when the cache guards
// its changes by that read, else on an iterator of its own. A key the scan
// left to be read on demand is read first, from the current row.
// A change that reached no document (someone else deleted or changed it)
// gives 100.
template <class Change>
int change_keyed_row(RowsetCache* cache, int32_t t, int32_t* row_count, Change change) {
    *row_count = 0;
    // The count was cleared first because the last line tests it, even if the change never sets
    // it.
    Statement* stmt = cache->owner_statement;
    PlanTable* table = cache->query->tables[t];
    // This must come before key_restrictions, which looks only at the Values as they stand, and
    // before the change, which may reset the iterator that a pending key would be read from.
    for (int32_t k = 0; k < table->info.key_count; ++k) {
        Value* v = key_value(cache->query, t, table->key_positions[k]);
        if (v && v->fetch_pending && fetch_column_value(v) == -1) return EXEC_ERROR;
    }
    int32_t count = 0;
    // The restrictions point at the row's own key Values instead of copying them, so those Values
    // must keep the row's key until the change has run. Null covers both a table without keys and
    // a key without a value.
    KDXColumnValue* keys = key_restrictions(cache, t, &count);
    if (!keys) {
        post_error(stmt->diag, diag_state::cursor_position);
        return EXEC_ERROR;
    }
    DALIterator* reader = reading_iterator(cache, t);
    DALIterator* it = reader ? reader : DALOpenIterator(stmt, stmt->connection->dal);
    if (!it) {
        tv_mem_free(cache->cache_mem, keys);
        return EXEC_ERROR;
    }
    const int32_t rc = change(it, count, keys);
    // The reader belongs to the cache and stays open for later rows; only an iterator opened here
    // is closed.
    if (!reader) DALCloseIterator(it);
    tv_mem_free(cache->cache_mem, keys);
    const int result = change_result(stmt, rc);
    // KDX_SUCCESS with a count of 0 becomes 100, with a count of 1 it stays 0; errors pass through
    // whatever the count.
    return (result == 0 || result == 1) && *row_count == 0 ? 100 : result;
}

} // namespace

// Without a current row the answer is no data, and scratch is left as it was. Otherwise scratch
// receives the number of deleted rows, which change_keyed_row also uses to tell whether the row
// was reached.
int rowset_delete_row(RowsetCache* cache, int32_t t, int32_t* scratch) {
    if (cache->current_row <= 0) return EXEC_NO_DATA;
    if (!cache->query || t < 0 || t >= cache->query->table_count) return EXEC_ERROR;
    PlanTable* table = cache->query->tables[t];
    return change_keyed_row(cache, t, scratch, [&](DALIterator* it, int32_t count, KDXColumnValue* keys) {
        return DALDeleteRow(it, &table->info, count, keys, scratch);
    });
}

// Follows the same path as rowset_delete_row, with the new column values handed on to the back-end
// next to the key restrictions.
int rowset_update_row(RowsetCache* cache, int32_t t, int32_t value_count, KDXColumnValue* values, int32_t* scratch) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row <= 0) return EXEC_NO_DATA;
    if (!cache->query || t < 0 || t >= cache->query->table_count) return EXEC_ERROR;
    PlanTable* table = cache->query->tables[t];
    return change_keyed_row(cache, t, scratch, [&](DALIterator* it, int32_t count, KDXColumnValue* keys) {
        return DALUpdateRow(it, &table->info, count, keys, value_count, values, scratch,
                            reinterpret_cast<intptr_t>(stmt->connection));
    });
}

// Queues the change on the iterator that re-read the row, where rowset_send_changes later finds it
// through the same table number. Without such an iterator it answers no data, and nothing is
// queued.
int rowset_queue_change(RowsetCache* cache, int32_t t, int32_t value_count, KDXColumnValue* values, int32_t* full) {
    *full = 0;
    if (cache->current_row <= 0 || !reading_iterator(cache, t)) return EXEC_NO_DATA;
    if (!cache->query || t < 0 || t >= cache->query->table_count) return EXEC_ERROR;
    PlanTable* table = cache->query->tables[t];
    // Counts what was queued, not what was changed, so that change_keyed_row's test for zero
    // reports a change that did not enter the queue as 100.
    int32_t queued = 0;
    return change_keyed_row(cache, t, &queued, [&](DALIterator* it, int32_t count, KDXColumnValue* keys) {
        return DALQueueChange(it, &table->info, count, keys, value_count, values, &queued, full);
    });
}

// Sends what rowset_queue_change gathered for table t. The caller passes how many changes it
// queued, because that number sizes the list the back-end fills. With nothing to send the outputs
// are cleared and the result is 0.
int rowset_send_changes(RowsetCache* cache, int32_t t, size_t queued, int32_t* changed, std::vector<int32_t>* retry,
                        int32_t* unsure) {
    *changed = *unsure = 0;
    retry->clear();
    DALIterator* reader = reading_iterator(cache, t);
    if (queued == 0 || !reader || !cache->query || t < 0 || t >= cache->query->table_count) return 0;
    // The back-end writes straight into the vector's storage, so the room must exist beforehand;
    // afterwards the list is cut to the entries filled. With 5 queued and a count of 2, retry ends
    // with 2 entries.
    retry->resize(queued);
    int32_t count = 0;
    const int32_t rc = DALSendChanges(reader, &cache->query->tables[t]->info, changed, retry->data(), &count, unsure);
    retry->resize(static_cast<size_t>(count));
    // Only an error is told to the caller; a warning or no data counts as sent, and the details
    // are in the outputs.
    return change_result(cache->owner_statement, rc) == -1 ? -1 : 0;
}

// Updates the current row with values that depend on its present contents. The columns in reads,
// counted from 0, are refreshed in the query's column Values before each call of compute, which
// takes no arguments and must find its input there. The list compute returns stays its own; null
// stops the update with an error.
int rowset_update_row_computed(RowsetCache* cache, int32_t t, const std::vector<int32_t>& reads,
                               const std::function<std::vector<KDXColumnValue>*()>& compute, int32_t* scratch) {
    Statement* stmt = cache->owner_statement;
    if (cache->current_row <= 0) return EXEC_NO_DATA;
    PlanQuery* query = cache->query;
    if (!query || t < 0 || t >= query->table_count || !query->column_values || !query->column_values[t]) return EXEC_ERROR;
    PlanTable* table = query->tables[t];
    constexpr int attempts = 100;
    // The row's own iterator reads it whole by its key, which makes the
    // update on that iterator guarded by the read.
    return change_keyed_row(cache, t, scratch, [&](DALIterator* it, int32_t count, KDXColumnValue* keys) {
        // An update that reaches no row means the row changed after it was read, so reading and
        // computing start again. If 5 is read and 6 computed while someone else writes 7, the
        // update counts 0; the next attempt reads 7, writes 8 and returns.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            DALResetIterator(it);
            const int32_t fetched = DALFetchRow(it, &table->info, table->columns, count, keys, 0, nullptr);
            // A row that is gone ends the loop with KDX_NO_DATA, which change_keyed_row turns into
            // no data, not an error.
            if (fetched != KDX_SUCCESS && fetched != KDX_SUCCESS_WITH_INFO) return fetched;
            for (int32_t c : reads) {
                Value* v = query->column_values[t][c];
                // The value is read right here, so a deferred read left from the scan must not run
                // later and replace it.
                v->fetch_pending = 0;
                // The braces give every return the type int32_t, which the lambda's deduced return
                // type requires.
                if (read_column_value(v, it, c + 1, table) == KDX_ERROR) return int32_t{KDX_ERROR};
            }
            std::vector<KDXColumnValue>* values = compute();
            if (!values) return int32_t{KDX_ERROR};
            const int32_t rc = DALUpdateRow(it, &table->info, count, keys, static_cast<int32_t>(values->size()),
                                            values->data(), scratch, reinterpret_cast<intptr_t>(stmt->connection));
            if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return rc;
            if (*scratch > 0) return rc;
        }
        // Each attempt found the row but could not update it, so this is reported as an error and
        // not as a missing row.
        post_error(stmt->diag, diag_state::row_kept_changing);
        return int32_t{KDX_ERROR};
    });
}

// Writes fixed values through the guarded loop: no columns are read for the computation, and each
// attempt gets the same list. The list is copied, but its entries still point at the caller's
// Values, and a negative count is taken as an empty list.
int rowset_update_row_read(RowsetCache* cache, int32_t t, int32_t count, KDXColumnValue* values, int32_t* scratch) {
    std::vector<KDXColumnValue> fixed(values, values + (count > 0 ? count : 0));
    return rowset_update_row_computed(cache, t, {}, [&] { return &fixed; }, scratch);
}

// Converts the application's bound data for one column and the current rowset slot. A null result
// has two meanings: with ignored set, the column takes no part in the change; with it clear, the
// conversion failed.
Value* bound_column_value(RowsetCache* cache, DescriptorRecord* rec, Descriptor* ard, Descriptor*,
                          ColumnRefNode* column, bool* ignored) {
    *ignored = true;
    if (!rec->data_ptr || !column || !column->column_entry) return nullptr;
    Statement* stmt = cache->owner_statement;
    const int32_t s = stmt->rowset_row;
    const int32_t element = get_buffer_length(rec->octet_length, rec->concise_type);
    const SQLLEN bind_offset = ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
    // A positive bind_type is the size of a row structure and moves data and lengths alike;
    // otherwise each is an array of its own. In slot 2, a 4-byte column bound by column has its
    // data at +8 and an 8-byte length at +16; with rows of 40 bytes both lie at +80, before the
    // bind offset.
    const int64_t step = ard->bind_type > 0 ? ard->bind_type : element;
    const int64_t length_step = ard->bind_type > 0 ? ard->bind_type : int64_t{sizeof(SQLLEN)};
    char* data = static_cast<char*>(rec->data_ptr) + step * s + bind_offset;
    auto moved = [&](SQLLEN* p) -> SQLLEN* {
        return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + length_step * s + bind_offset) : nullptr;
    };
    SQLLEN* indicator = moved(rec->indicator_ptr);
    // Checked before the conversion, since an ignored column's data need not be valid.
    if (indicator && *indicator == SQL_COLUMN_IGNORE) return nullptr;
    *ignored = false;
    // The column's length is what the sample saw, no limit of what the
    // field holds: a longer text is written whole.
    const TypeInfo& type = column->column_entry->type;
    const int32_t posted = stmt->diag->record_count;
    Value* v = param_to_value(stmt, data, moved(rec->octet_length_ptr), rec->concise_type, rec->datetime_interval_code,
                              indicator, type.sql_type, type.datetime_code, 0, cache->cache_mem, nullptr,
                              type.precision, type.scale);
    // What the conversion posted names the bound column and its row.
    if (stmt->diag->record_count != posted)
        locate_column_diagnostics(stmt, posted, s + 1, static_cast<int32_t>(rec - ard->records));
    return v;
}

// Adds a row to each table of the query, or updates each table's current row, from the bound
// buffers. The select list and bindings are checked in full first, so that a query of the wrong
// shape is refused before any table is changed.
int rowset_add_row(RowsetCache* cache, int32_t* scratch, int32_t insert) {
    Statement* stmt = cache->owner_statement;
    PlanQuery* query = cache->query;
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    if (!query) return EXEC_ERROR;
    auto degree = [stmt] {
        post_error(stmt->diag, diag_state::degree_mismatch);
        return EXEC_ERROR;
    };
    std::vector<int32_t> bound(static_cast<size_t>(query->table_count), 0);
    std::vector<ColumnRefNode*> refs(static_cast<size_t>(query->select_count), nullptr);
    for (int32_t j = 0; j < query->select_count; ++j) {
        Node* e = query->select_items[j]->column ? query->select_items[j]->column->expr : nullptr;
        if (!e || e->kind != PN_COLUMN_REF) return degree();
        auto* ref = reinterpret_cast<ColumnRefNode*>(e);
        if (ref->table_position < 0 || ref->table_position >= query->table_count) return degree();
        refs[j] = ref;
        // Descriptor record 0 is the bookmark, so select item j is bound by record j + 1; an item
        // past the descriptor's count is unbound.
        if (j < ard->count && ard->records && ard->records[j + 1].data_ptr) ++bound[ref->table_position];
    }
    for (int32_t t = 0; t < query->table_count; ++t)
        if (bound[t] == 0) return degree();
    int result = 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        std::vector<KDXColumnValue> values;
        for (int32_t j = 0; j < query->select_count; ++j) {
            if (refs[j]->table_position != t || j >= ard->count || !ard->records[j + 1].data_ptr) continue;
            bool ignored = false;
            Value* v = bound_column_value(cache, &ard->records[j + 1], ard, ird, refs[j], &ignored);
            if (!v && ignored) continue;
            if (!v) return EXEC_ERROR;
            values.push_back({refs[j]->column_entry, refs[j]->column_position + 1, v, 1});
        }
        PlanTable* table = query->tables[t];
        // An insert addresses no existing row and needs no key, so it runs on a fresh iterator.
        if (insert) {
            DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
            if (!it) return EXEC_ERROR;
            const int32_t rc = DALInsert(it, &table->info, static_cast<int32_t>(values.size()), values.data(), scratch,
                                         reinterpret_cast<intptr_t>(stmt->connection));
            DALCloseIterator(it);
            result = change_result(stmt, rc);
            // An insert must give success or a warning. An update may also give 100 for a row no
            // longer there, and the loop then goes on to the next table.
            if (result != 0 && result != 1) return EXEC_ERROR;
        } else {
            result = rowset_update_row_read(cache, t, static_cast<int32_t>(values.size()), values.data(), scratch);
            if (result == -1) return EXEC_ERROR;
        }
    }
    return result;
}
