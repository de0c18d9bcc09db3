// Scrolling: the forward-only fetch, the orientations of a scrollable
// cursor over the stored rows (bookmarks included), and the passes over
// every row that take and release a keyset's locks.
#include "select_exec.h"
#include "grouping.h"
#include "rowset_internal.h"

#include <algorithm>
#include <cstring>

using namespace rowset_detail;

namespace {

// Every row of the result produced and kept, none delivered. The cursor's
// locking passes go through the rows rowset by rowset instead, so that
// each row is re-read with the lock asked for.
int produce_all(RowsetCache* cache) {
    if (cache->reread_mode == 0) {
        const int rc = rowset_fill_to(cache, INT64_MAX);
        return rc == -1 ? -1 : 0;
    }
    for (;;) {
        const int rc = scroll_next(cache, cache->next_row < 0 ? 1 : cache->next_row);
        if (rc == 100) return 0;
        if (rc == -1) return EXEC_ERROR;
    }
}

int before_start(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    cache->current_row = 1;
    cache->next_row = 1;
    cache->rowset_start = 0;
    cache->cursor_row = 0;
    const int32_t c = rowset_size(stmt);
    for (int32_t s = 0; s < c; ++s) set_status(stmt, s, SQL_ROW_NOROW);
    set_rows_fetched(stmt, 0);
    stmt->row_number = 0;
    return EXEC_NO_DATA;
}

int fetch_scrollable(Statement* stmt, int32_t orientation, int64_t offset) {
    RowsetCache* cache = stmt->rowset;
    if (!cache) return EXEC_ERROR;
    const int32_t c = rowset_size(stmt);
    const int64_t first = cache->rowset_start;
    int64_t start;
    bool warn_first = false;
    switch (orientation) {
    case SQL_FETCH_NEXT: return scroll_next(cache, cache->next_row < 0 ? 1 : cache->next_row);
    case SQL_FETCH_FIRST: cache->current_row = 1; cache->next_row = 1; return scroll_next(cache, 1);
    case SQL_FETCH_LAST:
        if (produce_all(cache) == -1) return EXEC_ERROR;
        start = std::max<int64_t>(cache->stored_row_count + 1 - c, 1);
        break;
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
            if (produce_all(cache) == -1) return EXEC_ERROR;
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
            post_error(stmt->diag, diag_state::fetch_type);
            return EXEC_ERROR;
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
                    post_error(stmt->diag, diag_state::fetch_type);
                    return EXEC_ERROR;
                }
                if (stmt->use_bookmarks == SQL_UB_VARIABLE && r0->octet_length != 4) {
                    post_error(stmt->diag, diag_state::bookmark_value);
                    return EXEC_ERROR;
                }
                std::memcpy(&b32, r0->data_ptr, sizeof b32);
            }
            bookmark = b32;
            start = bookmark + offset;
        }
        if (bookmark < 1 || bookmark > cache->stored_row_count) {
            post_error(stmt->diag, diag_state::bookmark_value);
            return EXEC_ERROR;
        }
        if (start < 1) return before_start(cache);
        break;
    }
    default: post_error(stmt->diag, diag_state::fetch_type); return EXEC_ERROR;
    }
    cache->current_row = start;
    cache->next_row = static_cast<int32_t>(start);
    const int rc = scroll_next(cache, start);
    if (warn_first && (rc == 0 || rc == 1)) {
        return post_warning(stmt->diag, diag_state::before_first_rowset);
    }
    return rc;
}

} // namespace

namespace rowset_detail {

// The scrollable NEXT from row `start`: fills slots 0..c-1. A row in error
// ends the rowset there: the rows before it are delivered, and the next
// rowset begins after it (at it when it could not even be kept).
int scroll_next(RowsetCache* cache, int64_t start) {
    Statement* stmt = cache->owner_statement;
    const int32_t c = rowset_size(stmt);
    if (start < 1) start = 1;
    for (int32_t s = 0; s < c; ++s) set_status(stmt, s, SQL_ROW_NOROW);
    int32_t rows = 0;
    bool warning = false;
    cache->cursor_row = 0;
    cache->values_row = 0;
    cache->delivered_size = c;
    transfer_pass pass(cache);
    for (int32_t s = 0; s < c; ++s) {
        stmt->rowset_row = s;
        const int32_t posted = stmt->diag->record_count;
        const int rc = rowset_fill_to(cache, start + s);
        number_row_diagnostics(stmt, posted, s);
        if (rc == 100) break;
        if (rc == 1) {
            set_status(stmt, s, SQL_ROW_SUCCESS_WITH_INFO);
            warning = true;
        } else if (rc == -1) {
            set_status(stmt, s, SQL_ROW_ERROR);
            set_rows_fetched(stmt, static_cast<SQLULEN>(s + 1));
            stmt->rowset_row = 0;
            cache->rowset_start = start;
            cache->next_row = static_cast<int32_t>(std::min(start + s + 1, cache->stored_row_count + 1));
            cache->cursor_row = start;
            stmt->row_number = static_cast<int32_t>(start);
            return EXEC_ERROR;
        }
        ++rows;
    }
    stmt->rowset_row = 0;
    if (rows == 0) {
        cache->rowset_start = cache->stored_row_count + 1;
        cache->next_row = static_cast<int32_t>(cache->stored_row_count + 1 + c);
        stmt->row_number = 0;
        set_rows_fetched(stmt, 0);
        return EXEC_NO_DATA;
    }
    cache->rowset_start = start;
    cache->next_row = static_cast<int32_t>(start + c);
    // A full rowset ends on its last row's values; a short one on the
    // producer's end, which may have left anything behind.
    cache->cursor_row = start;
    if (rows == c) cache->values_row = start + c - 1;
    stmt->row_number = rows == c ? static_cast<int32_t>(start) : 0;
    set_rows_fetched(stmt, static_cast<SQLULEN>(rows));
    return warning ? 1 : 0;
}

} // namespace rowset_detail

int rowset_fetch_forward(Statement* stmt, int32_t orientation, int64_t) {
    RowsetCache* cache = stmt->rowset;
    if (!cache) return EXEC_ERROR;
    if (orientation != SQL_FETCH_NEXT) {
        post_error(stmt->diag, diag_state::fetch_type);
        return EXEC_ERROR;
    }
    const int32_t c = rowset_size(stmt);
    cache->cursor_row = 0;
    cache->values_row = 0;
    cache->delivered_size = c;
    const int64_t limit = stmt->row_limit;
    if (limit > 0 && cache->current_row >= limit) return EXEC_NO_DATA;
    if (SQLUSMALLINT* const statuses = stmt->cur_ird->array_status_ptr) std::fill_n(statuses, c, SQL_ROW_NOROW);
    // A plain projection's rows are taken from its scan: its fetch would
    // only pass them through.
    ExecNodeSelect* const plain = cache->producer == refetch_row_by_key ? plain_rows_source(stmt) : nullptr;
    int result = 0;
    int32_t rows = 0;
    transfer_pass pass(cache);
    for (int32_t s = 0; s < c; ++s) {
        stmt->rowset_row = s;
        if (limit > 0 && cache->current_row + s >= limit) break;
        const int32_t posted = stmt->diag->record_count;
        // The row is produced first and transferred after: a row whose
        // values do not convert was produced all the same, and counts.
        cache->transfer.held = true;
        int rc = plain ? next_plain_rowset_row(stmt, plain)
                 : cache->producer ? cache->producer(stmt, SQL_FETCH_NEXT, 0) : 100;
        cache->transfer.held = false;
        const bool produced = rc == 0 || rc == 1;
        if (produced) {
            cache->transfer_bookmark = cache->current_row + s + 1;
            const int transferred = transfer_row(stmt, plain != nullptr);
            rc = transferred == -1 ? -1 : transferred == 1 ? 1 : rc;
        }
        number_row_diagnostics(stmt, posted, s);
        if (rc == 100) {
            if (s == 0) {
                stmt->rowset_row = 0;
                cache->forward_rows = 0;
                set_rows_fetched(stmt, 0);
                return EXEC_NO_DATA;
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
            stmt->row_number = static_cast<int32_t>(cache->current_row + 1);
            cache->current_row += rows + (produced ? 1 : 0);
            cache->next_row = static_cast<int32_t>(cache->current_row + 1);
            cache->forward_rows = 0;
            set_rows_fetched(stmt, static_cast<SQLULEN>(s + 1));
            stmt->rowset_row = 0;
            return EXEC_ERROR;
        }
        ++rows;
    }
    stmt->rowset_row = 0;
    cache->current_row += rows;
    cache->forward_rows = rows;
    // Nothing is kept: only a full rowset's last row is known to be loaded.
    cache->cursor_row = cache->current_row - rows + 1;
    if (rows == c) cache->values_row = cache->current_row;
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

namespace {

// The passes over every row that take or release a keyset's locks are the
// cursor's own: they fill none of the application's row statuses.
template <class Passes>
int without_row_statuses(Statement* stmt, Passes passes) {
    Descriptor* ird = stmt->cur_ird;
    SQLUSMALLINT* statuses = ird->array_status_ptr;
    ird->array_status_ptr = nullptr;
    const int rc = passes();
    ird->array_status_ptr = statuses;
    return rc;
}

} // namespace

int rowset_materialise(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
    return without_row_statuses(stmt, [&] {
        int rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
        if (rc != -1) rc = fetch_scrollable(stmt, SQL_FETCH_FIRST, 0);
        if (rc != -1) {
            cache->reread_mode = 1;
            rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
        }
        cache->reread_mode = 0;
        cache->next_row = 1;
        cache->rowset_start = 0;
        stmt->row_number = 0;
        stmt->rowset_row = 0;
        set_rows_fetched(stmt, 0);
        return rc;
    });
}

int rowset_release_locks(RowsetCache* cache) {
    Statement* stmt = cache->owner_statement;
    if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
    return without_row_statuses(stmt, [&] {
        int rc = fetch_scrollable(stmt, SQL_FETCH_FIRST, 0);
        cache->reread_mode = 2;
        if (rc != -1) rc = fetch_scrollable(stmt, SQL_FETCH_LAST, 0);
        cache->reread_mode = 0;
        return rc;
    });
}
