// GROUP BY and SELECT DISTINCT over the sort, the accumulate step that the
// set functions take each row through, and the value cells every sorted
// row is made of.
//
// A grouped query's joined rows go into its node's group sort as records
// of the group keys followed by one cell per used column of every table;
// reading a group loads each record's column cells back into the tables'
// column values, so that the select list and HAVING see the group's row as
// if the scan had just read it.
#include "grouping.h"
#include "predicates.h"
#include "evaluate.h"
#include "exec_pending.h"
#include "rowset.h"
#include "sort.h"

#include "rsfileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Bytes staged for a value of a fixed-size type: the widest (an interval)
// fits.
constexpr int32_t FIXED_DATUM = 32;

bool long_value(const Value* v) { return v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY; }

int32_t cell_head_length(const char* cell) {
    int32_t length;
    std::memcpy(&length, cell, sizeof length);
    return length;
}

int32_t cell_head_type(const char* cell) {
    int32_t type;
    std::memcpy(&type, cell + 8, sizeof type);
    return type;
}

registry_handle* config_of(Statement* stmt) { return stmt->environment ? stmt->environment->config : nullptr; }

int merge(int result, int rc) { return rc == 1 || result == 1 ? 1 : 0; }

// The stage's buffer starts small (a sort of three rows takes little) and
// doubles up to half the sort's budget (the sort holds the rows again as
// they are fed to it) before anything goes to a file.
constexpr int64_t STAGE_BUFFER_FIRST = 4 * 1024;
constexpr int64_t STAGE_BUFFER_LEAST = 256 * 1024;

void post_stage_error(Statement* stmt) {
    const int error = errno ? errno : EIO;
    const std::string message =
        "The rows to sort could not be kept " + rs_work_failure(stmt->connection, error);
    post_error(stmt->diag, diag_state::general, message.c_str());
}

// Whole transfers: a short read or write is continued, never taken as done.
bool write_all(tv_file file, const char* data, int64_t n) {
    while (n > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX / 2));
        const int32_t done = file_write(data, chunk, file);
        if (done <= 0) return false;
        data += done;
        n -= done;
    }
    return true;
}

int64_t read_some(tv_file file, char* data, int64_t n) {
    int64_t total = 0;
    while (total < n) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n - total, INT32_MAX / 2));
        const int32_t done = file_read(data + total, chunk, file);
        if (done < 0) return -1;
        if (done == 0) break;
        total += done;
    }
    return total;
}

// Room for n more bytes at the end of the buffer: the buffer goes to the
// file when full, and grows for a single cell larger than it.
bool stage_room(CellStage* stage, int64_t n) {
    if (stage->used + n <= stage->capacity) return true;
    if (stage->file == TV_INVALID_FILE && stage->capacity < stage->memory_limit) {
        int64_t size = stage->capacity;
        while (size < stage->used + n && size < stage->memory_limit) size *= 2;
        size = std::min(size, stage->memory_limit);
        if (size >= stage->used + n) {
            char* larger = static_cast<char*>(tv_mem_alloc(stage->mem, static_cast<size_t>(size)));
            if (!larger) return false;
            std::memcpy(larger, stage->buffer, static_cast<size_t>(stage->used));
            tv_mem_free(stage->mem, stage->buffer);
            stage->buffer = larger;
            stage->capacity = size;
            return true;
        }
    }
    if (stage->used > 0) {
        if (stage->file == TV_INVALID_FILE) {
            stage->file = rs_file_create(stage->connection);
            if (stage->file == TV_INVALID_FILE) return false;
        }
        if (!write_all(stage->file, stage->buffer, stage->used)) return false;
        stage->used = 0;
    }
    if (n <= stage->capacity) return true;
    char* larger = static_cast<char*>(tv_mem_alloc(stage->mem, static_cast<size_t>(n)));
    if (!larger) return false;
    tv_mem_free(stage->mem, stage->buffer);
    stage->buffer = larger;
    stage->capacity = n;
    return true;
}

// n bytes of the staged rows, from the buffer and the file behind it.
bool stage_take(CellStage* stage, char* out, int64_t n) {
    while (n > 0) {
        if (stage->used == stage->filled) {
            if (stage->file == TV_INVALID_FILE) return false;
            const int64_t got = read_some(stage->file, stage->buffer, stage->capacity);
            if (got <= 0) return false;
            stage->filled = got;
            stage->used = 0;
        }
        const int64_t part = std::min(n, stage->filled - stage->used);
        std::memcpy(out, stage->buffer + stage->used, static_cast<size_t>(part));
        stage->used += part;
        out += part;
        n -= part;
    }
    return true;
}

// Datum bytes that follow a cell's head in the stage.
int32_t staged_datum(const char* head) {
    const int32_t type = cell_head_type(head);
    if (type == VT_LONG_STRING || type == VT_LONG_BINARY) return static_cast<int32_t>(sizeof(long_place));
    return std::max(cell_head_length(head), 0);
}

// A table's column value takes the cell's kind when the row held a value of
// another kind than the column's (a document's field need not agree with
// its column); a text area left behind goes back to the value's memory.
void retype_value(Value* v, int32_t type) {
    if (v->type == type) return;
    const bool area_before = v->type == VT_STRING || v->type == VT_BINARY;
    const bool area_after = type == VT_STRING || type == VT_BINARY;
    if (area_before && v->data.text && !v->inline_buffer && v->owner) tv_mem_free(v->owner, v->data.text);
    if (area_before || area_after) {
        v->data.text = nullptr;
        v->length = 0;
        v->inline_buffer = 0;
    }
    v->type = type;
}

// ---------------------------------------------------------------------------
// The group sort

// Loads the table-column cells of a group record into the tables' values.
int load_group_record(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, const char* record) {
    int32_t at = node->group_key_length;
    for (int32_t s = 0; s < node->column_count; ++s) {
        const int32_t t = node->slot_tables[s], c = node->slot_columns[s];
        Value* v = query->column_values[t][c];
        if (stage_load_value(stmt, node->group_stage, record + at, v, c, node->mem) != 0) return -1;
        at += node->slot_lengths[s];
    }
    return 0;
}

bool group_key_changed(const PlanQuery* query, const ExecNodeSelect* node, const char* previous,
                       const char* current) {
    for (int32_t k = 0; k < query->group_count; ++k) {
        const int32_t at = node->group_key_offsets[k];
        if (compare_dm(reinterpret_cast<const dm_cell*>(previous + at), reinterpret_cast<const dm_cell*>(current + at)) !=
            0)
            return true;
    }
    return false;
}

// One joined row into the stage: its group keys, then its tables' columns.
int put_group_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    CellStage* stage = node->group_stage;
    for (int32_t k = 0; k < query->group_count; ++k) {
        Value* v = eval_value(query->groups[k].expression, node->mem, stmt);
        if (!v) return -1;
        const int rc = stage_value(stmt, stage, k, v);
        release_value(v->owner ? v->owner : node->mem, v);
        if (rc == -1) return -1;
    }
    for (int32_t s = 0; s < node->column_count; ++s) {
        Value* v = query->column_values[node->slot_tables[s]][node->slot_columns[s]];
        if (stage_value(stmt, stage, query->group_count + s, v) == -1) return -1;
    }
    return 0;
}

// The set functions of the select list and of HAVING start a new group.
int start_set_functions(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    for (List* list : {query->select_set_functions, query->having_set_functions})
        for (ListElement* e = ListFirst(list); e; e = ListNext(e))
            if (init_set_function(static_cast<PlanSetFunction*>(ListData(e)), node->mem) != 0) {
                post_error(stmt->diag, diag_state::memory);
                return -1;
            }
    return 0;
}

// The current row into every set function of the group: 0, or -1 with the
// argument's evaluation error posted (the group's result would be wrong).
int accumulate_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    return accumulate_query_set_functions(query, stmt, node->mem);
}

// HAVING for the group whose first row the tables hold: 1 TRUE, 0 not
// TRUE, -1 an evaluation failed (posted).
int eval_having(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    if (!query->having) return 1;
    int32_t truth = 0;
    if (eval_condition(&truth, query->having, node->mem, stmt) != 0) return -1;
    return truth ? 1 : 0;
}

// A row is the current one: counted, and in the application's buffers
// unless it goes into a sort.
int finish_delivery(Statement* stmt, ExecNodeSelect* node, int result) {
    Descriptor* ird = stmt->cur_ird;
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
    if (node->feeding) return result;
    const int transferred = transfer_bound_columns(stmt);
    if (transferred == -1) return -1;
    return merge(result, transferred);
}

// The row the application or a sort reads next is the node's current one:
// its output columns are computed from it on demand.
int deliver_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, int result) {
    if (mark_deferred_columns(stmt, query) == -1) return -1;
    return finish_delivery(stmt, node, result);
}

SortKey* new_keys(Statement* stmt, mem_handle* mem, int32_t count) {
    auto* keys = static_cast<SortKey*>(tv_mem_alloc(mem, sizeof(SortKey) * static_cast<size_t>(count > 0 ? count : 1)));
    if (!keys) post_error(stmt->diag, diag_state::memory);
    return keys;
}

} // namespace

int sort_staged_rows(Statement* stmt, CellStage* stage, SortControl* sort, char* record, int32_t length,
                     const int32_t* offsets) {
    if (stage_rewind(stmt, stage) != 0) return -1;
    for (int64_t r = 0; r < stage->rows; ++r) {
        std::memset(record, 0, static_cast<size_t>(length));
        if (stage_read_row(stmt, stage, record, offsets) != 0) return -1;
        const int put = sort_put(sort, record);
        if (put != SORT_OK) {
            post_sort_failure(stmt, sort, put);
            return -1;
        }
    }
    const int ended = sort_end(sort);
    if (ended != SORT_OK) {
        post_sort_failure(stmt, sort, ended);
        return -1;
    }
    // The sort has the rows now; only the long values stay here.
    tv_mem_free(stage->mem, stage->buffer);
    stage->buffer = nullptr;
    stage->capacity = stage->used = stage->filled = 0;
    return 0;
}

void post_sort_failure(Statement* stmt, SortControl* sort, int status) {
    // A time-out or cancel has posted the statement's own diagnostic.
    if (status == SORT_CANCELLED) return;
    char text[1024];
    sort_error_text(sort, text);
    post_error(stmt->diag, diag_state::general, text[0] ? text : "error in sort routine");
}

// ---------------------------------------------------------------------------
// The stage

int stage_open(Statement* stmt, mem_handle* mem, int32_t cell_count, CellStage** out) {
    auto* stage = static_cast<CellStage*>(tv_mem_alloc(mem, sizeof(CellStage)));
    const size_t n = static_cast<size_t>(cell_count > 0 ? cell_count : 1);
    int32_t* widest = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * n));
    uint8_t* long_cells = static_cast<uint8_t*>(tv_mem_alloc(mem, n));
    char* buffer = static_cast<char*>(tv_mem_alloc(mem, STAGE_BUFFER_FIRST));
    if (!stage || !widest || !long_cells || !buffer) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    std::memset(stage, 0, sizeof *stage);
    std::memset(widest, 0, sizeof(int32_t) * n);
    std::memset(long_cells, 0, n);
    stage->cell_count = cell_count;
    stage->widest = widest;
    stage->long_cells = long_cells;
    long_store_init(&stage->longs);
    stage->file = TV_INVALID_FILE;
    stage->buffer = buffer;
    stage->capacity = STAGE_BUFFER_FIRST;
    stage->memory_limit = std::max(sort_budget_bytes(stmt) / 2, STAGE_BUFFER_LEAST);
    stage->connection = stmt->connection;
    stage->mem = mem;
    *out = stage;
    return 0;
}

int stage_value(Statement* stmt, CellStage* stage, int32_t cell, Value* value) {
    if (value->fetch_pending && fetch_column_value(value) == -1) return -1;
    // A text ends at its terminator: its area may be longer (a row value
    // keeps the room of the longest text its column has held), and the
    // bytes past the text are no part of it, nor of what = compares.
    Value text_view;
    Value* v = value;
    if (v->type == VT_STRING && v->data.text && v->null_indicator == 0) {
        text_view = *v;
        text_view.length = static_cast<int32_t>(strnlen(v->data.text, static_cast<size_t>(std::max(v->length, 0))));
        v = &text_view;
    }
    const bool text = v->type == VT_STRING || v->type == VT_BINARY;
    const int64_t datum = long_value(v) ? static_cast<int64_t>(sizeof(long_place))
                          : text             ? std::max(v->length, 0)
                                             : FIXED_DATUM;
    if (!stage_room(stage, DM_CELL_HEAD + datum)) {
        post_stage_error(stmt);
        return -1;
    }
    char* at = stage->buffer + stage->used;
    auto* target = reinterpret_cast<dm_cell*>(at);
    if (long_value(v)) {
        value_to_dm(target, v, 0);
        long_place place{};
        if (v->null_indicator == 0 && !keep_long_value(&stage->longs, v, &place)) {
            post_error(stmt->diag, diag_state::general, "A long value could not be kept for sorting");
            return -1;
        }
        std::memcpy(at + DM_CELL_HEAD, &place, sizeof place);
        stage->long_cells[cell] = 1;
    } else if (value_to_dm(target, v, static_cast<int32_t>(datum)) < 0) {
        post_error(stmt->diag, diag_state::general, "Value does not fit its column");
        return -1;
    }
    const int32_t used = DM_CELL_HEAD + staged_datum(at);
    stage->used += used;
    stage->widest[cell] = std::max(stage->widest[cell], used);
    if (cell == stage->cell_count - 1) ++stage->rows;
    return 0;
}

int stage_rewind(Statement* stmt, CellStage* stage) {
    if (stage->file == TV_INVALID_FILE) {
        // Every row is in the buffer.
        if (!stage->reading) stage->filled = stage->used;
        stage->reading = 1;
        stage->used = 0;
        return 0;
    }
    if (!stage->reading && stage->used > 0 && !write_all(stage->file, stage->buffer, stage->used)) {
        post_stage_error(stmt);
        return -1;
    }
    stage->reading = 1;
    stage->used = stage->filled = 0;
    if (file_seek(stage->file, 0) < 0) {
        post_stage_error(stmt);
        return -1;
    }
    return 0;
}

int stage_read_row(Statement* stmt, CellStage* stage, char* record, const int32_t* offsets) {
    for (int32_t c = 0; c < stage->cell_count; ++c) {
        char* at = record + offsets[c];
        if (!stage_take(stage, at, DM_CELL_HEAD) || !stage_take(stage, at + DM_CELL_HEAD, staged_datum(at))) {
            post_stage_error(stmt);
            return -1;
        }
    }
    return 0;
}

int64_t stage_lay_out(Statement* stmt, const CellStage* stage, int32_t first, int32_t count, int64_t start,
                      int32_t* offsets, int32_t* lengths) {
    int64_t at = start;
    for (int32_t c = 0; c < count; ++c) {
        // A column of NULLs alone still has a cell that a datum would fit.
        const int32_t length = std::max(stage->widest[first + c], DM_CELL_HEAD + 8);
        if (offsets) offsets[c] = static_cast<int32_t>(at);
        if (lengths) lengths[c] = length;
        at += length;
        if (at > INT32_MAX / 2) {
            post_error(stmt->diag, diag_state::general, "The rows are too long to sort");
            return -1;
        }
    }
    return at;
}

void stage_close(CellStage* stage) {
    if (!stage) return;
    long_store_close(&stage->longs);
    if (stage->file != TV_INVALID_FILE) file_close(stage->file);
    stage->file = TV_INVALID_FILE;
}

int stage_load_value(Statement* stmt, const CellStage* stage, const char* cell, Value* v, int32_t column,
                     mem_handle* mem) {
    v->fetch_pending = 0;
    v->fetch_source = nullptr;
    const int32_t type = cell_head_type(cell);
    if (type == VT_LONG_STRING || type == VT_LONG_BINARY) {
        long_place place{};
        std::memcpy(&place, cell + DM_CELL_HEAD, sizeof place);
        if (cell_head_length(cell) < 0) place.length = -1;
        v->null_indicator = cell_head_length(cell) < 0 ? -1 : 0;
        if (!long_value(v) || !restore_long_value(&stage->longs, v, place, column, mem, config_of(stmt))) {
            post_error(stmt->diag, diag_state::general, "Data Read Error 1");
            return -1;
        }
        return 0;
    }
    if (cell_head_length(cell) >= 0 && !long_value(v)) retype_value(v, type);
    if (dm_to_value(reinterpret_cast<const dm_cell*>(cell), v) < 0) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Output columns

int open_output_cells(Statement* stmt, mem_handle* mem, OutputCells** out) {
    Descriptor* ird = stmt->cur_ird;
    const int32_t n = ird && ird->records ? ird->count : 0;
    auto* cells = static_cast<OutputCells*>(tv_mem_alloc(mem, sizeof(OutputCells)));
    const size_t slots = static_cast<size_t>(n > 0 ? n : 1);
    int32_t* offsets = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * slots));
    int32_t* lengths = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * slots));
    if (!cells || !offsets || !lengths) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    std::memset(cells, 0, sizeof *cells);
    cells->count = n;
    cells->offsets = offsets;
    cells->lengths = lengths;
    *out = cells;
    return 0;
}

int stage_output_cells(Statement* stmt, OutputCells* cells) {
    Descriptor* ird = stmt->cur_ird;
    for (int32_t i = 0; i < cells->count; ++i) {
        DescriptorRecord& r = ird->records[i + 1];
        Value* v = r.deferred ? get_deferred_column(&r) : r.value;
        if (!v) {
            if (!r.deferred) post_error(stmt->diag, diag_state::general, "Data Read Error");
            return -1;
        }
        if (stage_value(stmt, cells->stage, i, v) == -1) return -1;
    }
    return 0;
}

int get_output_cells(Statement* stmt, OutputCells* cells, const char* record) {
    Descriptor* ird = stmt->cur_ird;
    mem_handle* mem = ird->records_memory ? ird->records_memory : stmt->parse_memory;
    for (int32_t i = 0; i < cells->count; ++i) {
        DescriptorRecord& r = ird->records[i + 1];
        // A value shared with a table's row is the table's: the stored row
        // gets a value of its own.
        if (r.value && r.value->refcount > 0) {
            release_value(r.value->owner ? r.value->owner : r.value_memory, r.value);
            r.value = nullptr;
        }
        const char* cell = record + cells->offsets[i];
        if (load_cell(&r, reinterpret_cast<const dm_cell*>(cell), mem) != 0) {
            post_error(stmt->diag, diag_state::memory);
            return -1;
        }
        if (!long_value(r.value)) continue;
        long_place place{};
        std::memcpy(&place, cell + DM_CELL_HEAD, sizeof place);
        if (cell_head_length(cell) < 0) place.length = -1;
        if (!restore_long_value(&cells->stage->longs, r.value, place, i, mem, config_of(stmt))) {
            post_error(stmt->diag, diag_state::general, "A long value kept for sorting could not be read back");
            return -1;
        }
    }
    return 0;
}

void close_output_cells(OutputCells* cells) {
    if (cells) stage_close(cells->stage);
}

// ---------------------------------------------------------------------------
// GROUP BY

int open_group_sort(ExecNodeSelect* node, Statement* stmt) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (!query || query->group_count <= 0) return 0;
    close_grouping(nullptr, node);
    node->group_filled = 0;
    int32_t slots = 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        const PlanTable* table = query->tables[t];
        if (!table->columns || !query->column_values || !query->column_values[t]) continue;
        for (int32_t c = 0; c < table->info.column_count; ++c)
            if (table->columns[c].used || (table->fetch_marks && table->fetch_marks[c])) ++slots;
    }
    const size_t n = static_cast<size_t>(slots > 0 ? slots : 1);
    node->slot_tables = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->slot_columns = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->slot_lengths = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->group_key_offsets =
        static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * static_cast<size_t>(query->group_count)));
    if (!node->slot_tables || !node->slot_columns || !node->slot_lengths || !node->group_key_offsets) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    int32_t s = 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        const PlanTable* table = query->tables[t];
        if (!table->columns || !query->column_values || !query->column_values[t]) continue;
        for (int32_t c = 0; c < table->info.column_count; ++c) {
            if (!table->columns[c].used && !(table->fetch_marks && table->fetch_marks[c])) continue;
            node->slot_tables[s] = t;
            node->slot_columns[s++] = c;
        }
    }
    node->column_count = slots;
    if (stage_open(stmt, node->mem, query->group_count + slots, &node->group_stage) != 0) return -1;
    node->fetch_fn = fetch_group_row;
    return 0;
}

int fill_group_sort(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int result = 0;
    for (;;) {
        const int rc = next_joined_row(stmt, node);
        if (rc == 100) break;
        if (rc == -1) return -1;
        result = merge(result, rc);
        if (put_group_row(stmt, query, node) == -1) return -1;
    }
    // Every row is in: the cells are as wide as their widest values.
    CellStage* stage = node->group_stage;
    const int32_t keys_count = query->group_count;
    int32_t* key_lengths = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * keys_count));
    int32_t* offsets =
        static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * static_cast<size_t>(stage->cell_count)));
    SortKey* keys = new_keys(stmt, node->mem, keys_count);
    if (!key_lengths || !offsets || !keys) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    const int64_t key_end = stage_lay_out(stmt, stage, 0, keys_count, 0, node->group_key_offsets, key_lengths);
    const int64_t end =
        key_end < 0 ? -1 : stage_lay_out(stmt, stage, keys_count, node->column_count, key_end, offsets + keys_count,
                                         node->slot_lengths);
    if (end < 0) return -1;
    for (int32_t k = 0; k < keys_count; ++k) {
        PlanGroupEntry& g = query->groups[k];
        g.cell_length = key_lengths[k];
        offsets[k] = node->group_key_offsets[k];
        keys[k] = SortKey{sql_to_value_type(g.sql_type), node->group_key_offsets[k], key_lengths[k], 0};
    }
    node->group_key_length = static_cast<int32_t>(key_end);
    node->group_record_length = static_cast<int32_t>(std::max<int64_t>(end, 1));
    node->group_current = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(node->group_record_length)));
    node->group_previous = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(node->group_record_length)));
    if (!node->group_current || !node->group_previous) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    if (sort_open(node->group_record_length, 0, keys_count, keys, &node->group_sort, node->mem, stmt) != SORT_OK) {
        node->group_sort = nullptr;
        post_error(stmt->diag, diag_state::general, "error in starting sort routine");
        return -1;
    }
    if (sort_staged_rows(stmt, stage, node->group_sort, node->group_current, node->group_record_length, offsets) != 0) {
        sort_close(node->group_sort);
        node->group_sort = nullptr;
        return -1;
    }
    return result;
}

int fetch_group_row(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int result = 0;
    if (!node->group_filled) {
        node->group_filled = 1;
        const int filled = fill_group_sort(stmt, node);
        if (filled == -1) return -1;
        result = filled;
    }
    if (!node->group_sort) return 100;
    if (start_set_functions(stmt, query, node) != 0) return -1;
    char* current = node->group_current;
    char* previous = node->group_previous;
    const size_t length = static_cast<size_t>(node->group_record_length);
    int rc = sort_get(node->group_sort, current);
    if (rc == SORT_END) return 100;
    bool start = true;
    for (;;) {
        if (rc != SORT_OK) {
            post_sort_failure(stmt, node->group_sort, rc);
            return -1;
        }
        if (start) {
            // The group's first row is kept: its values are the ones the
            // group shows, as DISTINCT shows the first of equal rows.
            std::memcpy(previous, current, length);
            if (load_group_record(stmt, query, node, current) != 0) return -1;
            if (accumulate_row(stmt, query, node) != 0) return -1;
            start = false;
        } else if (group_key_changed(query, node, previous, current)) {
            sort_unget(node->group_sort, current);
            if (load_group_record(stmt, query, node, previous) != 0) return -1;
            const int having = eval_having(stmt, query, node);
            if (having == -1) return -1;
            if (having == 1) break;
            // Dropped: the pushed-back record opens the next group.
            if (start_set_functions(stmt, query, node) != 0) return -1;
            start = true;
        } else {
            if (load_group_record(stmt, query, node, current) != 0) return -1;
            if (accumulate_row(stmt, query, node) != 0) return -1;
        }
        rc = sort_get(node->group_sort, current);
        if (rc == SORT_END) {
            if (start) return 100;
            if (load_group_record(stmt, query, node, previous) != 0) return -1;
            const int having = eval_having(stmt, query, node);
            if (having == -1) return -1;
            if (having == 0) return 100;
            break;
        }
    }
    return deliver_row(stmt, query, node, result);
}

int aggregate_all_rows(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (start_set_functions(stmt, query, node) != 0) return -1;
    int result = 0;
    bool any = false;
    for (;;) {
        const int rc = node->table_count > 0 ? next_joined_row(stmt, node) : (any ? 100 : 0);
        if (rc == 100) break;
        if (rc == -1) return -1;
        any = true;
        result = merge(result, rc);
        if (accumulate_row(stmt, query, node) != 0) return -1;
        if (mark_deferred_columns(stmt, query) == -1) return -1;
    }
    return any ? result : 100;
}

// ---------------------------------------------------------------------------
// SELECT DISTINCT

int open_distinct_sort(PlanQuery* query, Statement* stmt) {
    ExecNodeSelect* node = query->exec_node;
    if (!query->distinct || !node) return 0;
    if (query->distinct_sort) sort_close(query->distinct_sort);
    query->distinct_sort = nullptr;
    node->distinct_filled = 0;
    close_output_cells(node->distinct_cells);
    node->distinct_cells = nullptr;
    OutputCells* cells = nullptr;
    if (open_output_cells(stmt, node->mem, &cells) != 0) return -1;
    if (stage_open(stmt, node->mem, cells->count, &cells->stage) != 0) return -1;
    node->distinct_cells = cells;
    node->source_fetch = node->fetch_fn;
    node->fetch_fn = fetch_distinct_row;
    return 0;
}

int fill_distinct_sort(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    OutputCells* cells = node->distinct_cells;
    const int32_t feeding = node->feeding;
    node->feeding = 1;
    int result = 0;
    int rc;
    while ((rc = node->source_fetch(stmt, node)) != 100) {
        if (rc == -1) break;
        result = merge(result, rc);
        if ((rc = stage_output_cells(stmt, cells)) == -1) break;
    }
    node->feeding = feeding;
    if (rc == -1) return -1;
    const int64_t end = stage_lay_out(stmt, cells->stage, 0, cells->count, 0, cells->offsets, cells->lengths);
    if (end < 0) return -1;
    query->distinct_record_length = static_cast<int32_t>(std::max<int64_t>(end, 1));
    SortKey* keys = new_keys(stmt, node->mem, cells->count);
    char* record = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(query->distinct_record_length)));
    if (!keys || !record) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    Descriptor* ird = stmt->cur_ird;
    int32_t count = 0;
    for (int32_t i = 0; i < cells->count; ++i) {
        if (cells->stage->long_cells[i]) continue;
        keys[count++] = SortKey{sql_to_value_type(ird->records[i + 1].concise_type), cells->offsets[i],
                                cells->lengths[i], 0};
    }
    if (count == 0 || sort_open(query->distinct_record_length, 1, count, keys, &query->distinct_sort, node->mem,
                                stmt) != SORT_OK) {
        query->distinct_sort = nullptr;
        post_error(stmt->diag, diag_state::general, "error in sort routine");
        return -1;
    }
    const int sorted = sort_staged_rows(stmt, cells->stage, query->distinct_sort, record,
                                        query->distinct_record_length, cells->offsets);
    tv_mem_free(node->mem, record);
    return sorted == 0 ? result : -1;
}

int fetch_distinct_row(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int result = 0;
    if (!node->distinct_filled) {
        node->distinct_filled = 1;
        const int filled = fill_distinct_sort(stmt, node);
        if (filled == -1) return -1;
        result = filled;
    }
    if (!query->distinct_sort) return 100;
    // The record lives in the node's memory for the length of one call.
    char* record = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(query->distinct_record_length)));
    if (!record) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    const int rc = sort_get(query->distinct_sort, record);
    if (rc != SORT_OK) {
        tv_mem_free(node->mem, record);
        if (rc == SORT_END) return 100;
        post_sort_failure(stmt, query->distinct_sort, rc);
        return -1;
    }
    const int got = get_output_cells(stmt, node->distinct_cells, record);
    tv_mem_free(node->mem, record);
    if (got != 0) return -1;
    return finish_delivery(stmt, node, result);
}

void close_grouping(PlanQuery* query, ExecNodeSelect* node) {
    if (node->group_sort) sort_close(node->group_sort);
    node->group_sort = nullptr;
    stage_close(node->group_stage);
    node->group_stage = nullptr;
    if (query && query->distinct_sort) sort_close(query->distinct_sort);
    if (query) query->distinct_sort = nullptr;
    close_output_cells(node->distinct_cells);
    node->distinct_cells = nullptr;
}
