// SQLSetPos on the cache: positioning, refreshing, and the positioned
// update, delete and add of the rowset's rows.
#include "rowset_internal.h"

using namespace rowset_detail;

namespace {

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

// The result of a change of several rows: one failing row does not hide the
// others. Every row changed: 0 (1 with a warning); some failed: 1, their
// statuses and diagnostics telling which; every row failed: -1.
struct RowsOutcome {
    int32_t done = 0, failed = 0;
    bool warned = false;
    void add(int rc) {
        if (rc == -1) ++failed;
        else ++done;
        warned = warned || rc == 1;
    }
    int result(Statement* stmt) const {
        if (failed && !done) return EXEC_ERROR;
        if (failed) {
            SetReturnCode(stmt->diag, 1);
            return 1;
        }
        return warned ? 1 : 0;
    }
};

} // namespace

int rowset_position_current(Statement* stmt) {
    RowsetCache* cache = stmt->rowset;
    if (!cache || !cache->query) return EXEC_NO_DATA;
    const int32_t c = rowset_size(stmt);
    const int32_t slot = stmt->rowset_row;
    if (slot < 0 || slot >= c) return EXEC_NO_DATA;
    if (cache->cursor_kind == 2) {
        const int rc = make_current(cache, slot, cache->rowset_start + slot, 0);
        return rc == -1 ? -1 : rc == 100 ? 100 : 0;
    }
    if (cache->cursor_kind != 0 || cache->current_row <= 0 || cache->forward_rows <= 0) return EXEC_NO_DATA;
    if (slot != cache->forward_rows - 1) {
        post_error(stmt->diag, diag_state::cursor_position);
        return EXEC_ERROR;
    }
    return 0;
}

int rowset_set_position(Statement* stmt, int32_t n, int32_t operation, int32_t lock_type) {
    RowsetCache* cache = stmt->rowset;
    if (stmt->cursor_type == SQL_CURSOR_FORWARD_ONLY || !cache || cache->cursor_kind == 0) {
        post_error(stmt->diag, diag_state::cursor_position);
        return EXEC_ERROR;
    }
    int32_t mode = 0;
    if (lock_type != SQL_LOCK_NO_CHANGE) {
        if (stmt->cursor_type == SQL_CURSOR_STATIC || (lock_type != SQL_LOCK_EXCLUSIVE && lock_type != SQL_LOCK_UNLOCK)) {
            post_error(stmt->diag, diag_state::option_range);
            return EXEC_ERROR;
        }
        mode = lock_type == SQL_LOCK_EXCLUSIVE ? 1 : 2;
    }
    // The rowset is the one the last fetch delivered, of the size it asked
    // for (SQLExtendedFetch asks for the ODBC 2 rowset size).
    const int32_t c = cache->delivered_size > 0 ? cache->delivered_size : rowset_size(stmt);
    const int64_t first = cache->rowset_start;
    // Whatever row the operation loads, it loads it without its values or
    // bookmark: SQLGetData reads the cursor's row afresh.
    if (operation != SQL_ADD) cache->values_row = 0;
    if (n >= 1 && n <= c && (operation == SQL_POSITION || operation == SQL_REFRESH || operation == SQL_UPDATE ||
                             operation == SQL_DELETE))
        cache->cursor_row = first + n - 1;
    const bool change = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
    if (change && stmt->concurrency == SQL_CONCUR_READ_ONLY) {
        post_error(stmt->diag, diag_state::option_range);
        return EXEC_ERROR;
    }
    if (change && !changes_allowed(cache)) {
        post_error(stmt->diag, diag_state::optional_feature);
        return EXEC_ERROR;
    }
    SQLUSMALLINT* operations = stmt->cur_ard->array_status_ptr;
    auto ignored = [operations](int32_t s) { return operations && operations[s] == SQL_ROW_IGNORE; };
    int32_t scratch = 0;
    switch (operation) {
    case SQL_POSITION:
        if (n < 1) {
            post_error(stmt->diag, diag_state::option_range);
            return EXEC_ERROR;
        }
        if (n > c) {
            post_error(stmt->diag, diag_state::cursor_position);
            return EXEC_ERROR;
        }
        {
            const int rc = make_current(cache, n - 1, first + n - 1, mode);
            if (rc == 100) {
                // A slot of a short rowset holds no row to stand on.
                cache->cursor_row = 0;
                post_error(stmt->diag, diag_state::cursor_position);
                return EXEC_ERROR;
            }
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
            post_error(stmt->diag, diag_state::cursor_position);
            return EXEC_ERROR;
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
            post_error(stmt->diag, diag_state::cursor_position);
            return EXEC_ERROR;
        }
        const int32_t from = n == 0 ? 0 : n - 1;
        const int32_t to = n == 0 ? c : n;
        RowsOutcome outcome;
        for (int32_t s = from; s < to; ++s) {
            if (n == 0 && ignored(s)) continue;
            int rc = make_current(cache, s, first + s, operation == SQL_UPDATE ? mode : 0);
            // Past the end of a short rowset there is no row to change.
            if (rc == 100 && n == 0) break;
            if (rc == 0 || rc == 1) {
                stmt->rowset_row = s;
                rc = operation == SQL_UPDATE ? rowset_add_row(cache, &scratch, 0) : rowset_delete_row(cache, 0, &scratch);
            }
            // No row there, or its document is gone: nothing was changed.
            if (rc == 100) {
                post_error(stmt->diag, diag_state::cursor_position);
                rc = -1;
            }
            if (rc == 0 || rc == 1) {
                ++stmt->row_count;
                stmt->connection->services.note_changes(stmt->connection); // a later roll-back cannot undo it
            }
            if (n == 0) set_status(stmt, s, rc == 0 || rc == 1 ? (operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED) : SQL_ROW_ERROR);
            outcome.add(rc);
            if (n != 0 && rc == -1) break;
        }
        stmt->rowset_row = 0;
        return outcome.result(stmt);
    }
    case SQL_ADD: {
        RowsOutcome outcome;
        for (int32_t s = 0; s < c; ++s) {
            if (ignored(s)) continue;
            stmt->rowset_row = s;
            const int rc = rowset_add_row(cache, &scratch, 1);
            if (rc == 0 || rc == 1) {
                ++stmt->row_count;
                stmt->connection->services.note_changes(stmt->connection); // a later roll-back cannot undo it
            }
            set_status(stmt, s, rc == 0 || rc == 1 ? SQL_ROW_ADDED : SQL_ROW_ERROR);
            outcome.add(rc);
        }
        stmt->rowset_row = 0;
        return outcome.result(stmt);
    }
    default: return 0;
    }
}

int rowset_reload_cursor_row(Statement* stmt) {
    RowsetCache* cache = stmt->rowset;
    if (cache->cursor_kind == 0) {
        // Nothing is kept behind a forward-only cursor: the rowset's first
        // row is gone once the next one has been produced.
        post_error(stmt->diag, diag_state::optional_feature);
        return EXEC_ERROR;
    }
    if (cache->cursor_row > cache->stored_row_count) {
        post_error(stmt->diag, diag_state::cursor_position);
        return EXEC_ERROR;
    }
    // The row is read back as a fetch reads it (a keyset row re-read by its
    // key), minus the transfer into the bound buffers and the row status.
    stmt->repositioning = 2;
    cache->current_row = cache->cursor_row;
    const int rc = rowset_read_row(cache, nullptr);
    stmt->repositioning = 0;
    stmt->getdata_column = -1;
    if (rc == -1) return EXEC_ERROR;
    if (stmt->bookmark_value) {
        stmt->bookmark_value->type = VT_INTEGER;
        stmt->bookmark_value->null_indicator = 0;
        stmt->bookmark_value->data.integer = static_cast<int32_t>(cache->cursor_row);
    }
    cache->values_row = cache->cursor_row;
    return 0;
}
