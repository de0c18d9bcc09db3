// GROUP BY and SELECT DISTINCT over the sort, the accumulate step that the
// set functions take each row through, and the value cells every sorted
// row is made of.
//
// A grouped query's joined rows are accumulated in memory by hashing their
// group keys while the groups are few (see "Hashed groups" below); the
// rest are sorted by their keys (see SpilledRows) as rows of the key cells
// their columns do not hold followed by one cell per used column of every
// table and per item of a derived table or join operand the query reads,
// and come out as records of those cells. Either way a group shows its
// first row: its cells are loaded back into the tables' column values and
// the operands' shown items, so that the select list and HAVING see the
// group's row as if the scan had just read it.
#include "grouping.h"
#include "predicates.h"
#include "evaluate.h"
#include "exec_pending.h"
#include "rowcells.h"
#include "rowset.h"
#include "sort.h"

#include "rsfileio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The bytes of a number's datum in its cell: 0 for a type that is no
// INTEGER, BIGINT or DOUBLE.
int32_t number_datum_size(int32_t type) {
    return type == VT_INTEGER ? 4 : type == VT_BIGINT || type == VT_DOUBLE ? 8 : 0;
}

// A stored number into a value of its own type, as dm_to_value loads it
// (the value's pending read dropped): false, with nothing done, for any
// other cell or value.
[[gnu::always_inline]] inline bool load_number_in_place(const char* cell, Value* v) {
    const int32_t type = cell_head_type(cell);
    const int32_t length = cell_head_length(cell);
    if (type != v->type || length <= 0 || length != number_datum_size(type)) return false;
    v->fetch_pending = 0;
    v->fetch_source = nullptr;
    v->null_indicator = 0;
    v->retrieval_offset = 0;
    std::memcpy(&v->data, cell + DM_CELL_HEAD, static_cast<size_t>(length));
    return true;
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
bool make_stage_room(CellStage* stage, int64_t n) {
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

// Every staged cell asks: the common answer is kept out of a call.
[[gnu::always_inline]] inline bool stage_room(CellStage* stage, int64_t n) {
    return stage->used + n <= stage->capacity || make_stage_room(stage, n);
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

// The record of slot s's value in the current joined row: a table's column
// value, or an operand's item as the operand's current row shows it. Null
// when it could not be read (posted).
[[gnu::always_inline]] inline Value* slot_value(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, int32_t s) {
    const int32_t t = node->slot_tables[s], c = node->slot_columns[s];
    if (t >= 0) return query->column_values[t][c];
    DescriptorRecord& record = node->slot_operands[s]->owner->cur_ird->records[c + 1];
    Value* v = record.deferred ? get_deferred_column(&record) : record.value;
    if (!v && !record.deferred) post_error(stmt->diag, diag_state::data_read);
    return v;
}

// Loads a staged cell into slot s, where the select list and HAVING read
// it: a table's column value, or for an operand's item a record of the
// node's own that the operand's row then shows until it shows another.
int load_slot(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, int32_t s, const char* cell) {
    const int32_t t = node->slot_tables[s], c = node->slot_columns[s];
    if (t >= 0) {
        Value* v = query->column_values[t][c];
        if (load_number_in_place(cell, v)) return 0;
        return stage_load_value(stmt, node->group_stage, cell, v, c, node->mem);
    }
    Value* v = node->slot_shown[s];
    if (stage_load_value(stmt, node->group_stage, cell, v, c, node->mem) != 0) return EXEC_ERROR;
    DescriptorRecord& record = node->slot_operands[s]->owner->cur_ird->records[c + 1];
    record.value = v;
    record.deferred = 0;
    return 0;
}

// Loads the slot cells of a group record into the values the query reads.
int load_group_record(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, const char* record) {
    int32_t at = node->group_key_length;
    for (int32_t s = 0; s < node->column_count; ++s) {
        if (load_slot(stmt, query, node, s, record + at) != 0) return EXEC_ERROR;
        at += node->slot_lengths[s];
    }
    return 0;
}

// The set functions of the select list and of HAVING start a new group.
int start_set_functions(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    for (List* list : {query->select_set_functions, query->having_set_functions})
        for (ListElement* e = ListFirst(list); e; e = ListNext(e))
            if (init_set_function(static_cast<PlanSetFunction*>(ListData(e)), node->mem) != 0) {
                post_error(stmt->diag, diag_state::memory);
                return EXEC_ERROR;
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
    if (eval_condition(&truth, query->having, node->mem, stmt) != 0) return EXEC_ERROR;
    return truth ? 1 : 0;
}

// A row is the current one: counted, and in the application's buffers
// unless it goes into a sort.
int finish_delivery(Statement* stmt, ExecNodeSelect* node, int result) {
    Descriptor* ird = stmt->cur_ird;
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
    if (node->feeding) return result;
    const int transferred = transfer_bound_columns(stmt);
    if (transferred == -1) return EXEC_ERROR;
    return merge(result, transferred);
}

// The row the application or a sort reads next is the node's current one:
// its output columns are computed from it on demand.
int deliver_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, int result) {
    if (mark_deferred_columns(stmt, query) == -1) return EXEC_ERROR;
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
    if (stage_rewind(stmt, stage) != 0) return EXEC_ERROR;
    for (int64_t r = 0; r < stage->rows; ++r) {
        std::memset(record, 0, static_cast<size_t>(length));
        if (stage_read_row(stmt, stage, record, offsets) != 0) return EXEC_ERROR;
        const int put = sort_put(sort, record);
        if (put != SORT_OK) {
            post_sort_failure(stmt, sort, put);
            return EXEC_ERROR;
        }
    }
    const int ended = sort_end(sort);
    if (ended != SORT_OK) {
        post_sort_failure(stmt, sort, ended);
        return EXEC_ERROR;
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
        return EXEC_ERROR;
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

namespace {

// The value as a cell takes it: a pending fetch done, and a text ended at
// its terminator (its area may be longer: a row value keeps the room of the
// longest text its column has held, and the bytes past the text are no
// part of it, nor of what = compares). Null when the fetch failed (posted).
[[gnu::always_inline]] inline Value* cell_source(Value* value, Value* text_view) {
    if (value->fetch_pending && fetch_column_value(value) == -1) return nullptr;
    if (value->type == VT_STRING && value->data.text && value->null_indicator == 0) {
        *text_view = *value;
        text_view->length =
            static_cast<int32_t>(strnlen(value->data.text, static_cast<size_t>(std::max(value->length, 0))));
        return text_view;
    }
    return value;
}

// Datum bytes a cell of the value (from cell_source) may take.
[[gnu::always_inline]] inline int64_t cell_room(const Value* v) {
    if (long_value(v)) return static_cast<int64_t>(sizeof(long_place));
    if (v->type == VT_STRING || v->type == VT_BINARY) return std::max(v->length, 0);
    return FIXED_DATUM;
}

// The value's cell at `at`, which has room for its head and `datum` bytes;
// a long value's bytes go into `longs` and its place into the cell. The
// cell's bytes, or -1 posted.
[[gnu::always_inline]] inline int32_t write_cell(Statement* stmt, long_store* longs, const Value* v, char* at, int64_t datum) {
    auto* target = reinterpret_cast<dm_cell*>(at);
    if (long_value(v)) {
        value_to_dm(target, v, 0);
        long_place place{};
        if (v->null_indicator == 0 && !keep_long_value(longs, v, &place)) {
            post_error(stmt->diag, diag_state::general, "A long value could not be kept for sorting");
            return EXEC_ERROR;
        }
        std::memcpy(at + DM_CELL_HEAD, &place, sizeof place);
    } else if (value_to_dm(target, v, static_cast<int32_t>(datum)) < 0) {
        post_error(stmt->diag, diag_state::general, "Value does not fit its column");
        return EXEC_ERROR;
    }
    return DM_CELL_HEAD + staged_datum(at);
}

// The cell just written at the end of the stage's buffer counted as the
// row's cell `cell`.
[[gnu::always_inline]] inline void count_staged_cell(CellStage* stage, int32_t cell, int32_t used) {
    const int32_t type = cell_head_type(stage->buffer + stage->used);
    if (type == VT_LONG_STRING || type == VT_LONG_BINARY) stage->long_cells[cell] = 1;
    stage->used += used;
    stage->widest[cell] = std::max(stage->widest[cell], used);
    if (cell == stage->cell_count - 1) ++stage->rows;
}

// A number read already, as most keys and columns are: its cell at the
// end of `out` in one append, as write_cell makes it. False, with nothing
// appended, for any other value (append_cell's).
[[gnu::always_inline]] inline bool append_number_cell(const Value* value, std::string* out) {
    if (value->fetch_pending) return false;
    const int32_t type = value->type;
    const int32_t size = number_datum_size(type);
    if (size == 0) return false;
    char cell[DM_CELL_HEAD + 8];
    const bool null = value->null_indicator != 0;
    const int32_t head[3] = {null ? -1 : size, 0, type};
    std::memcpy(cell, head, sizeof head);
    std::memcpy(cell + DM_CELL_HEAD, &value->data, 8);
    out->append(cell, static_cast<size_t>(DM_CELL_HEAD + (null ? 0 : size)));
    return true;
}

} // namespace

int stage_value(Statement* stmt, CellStage* stage, int32_t cell, Value* value) {
    Value text_view;
    Value* v = cell_source(value, &text_view);
    if (!v) return EXEC_ERROR;
    const int64_t datum = cell_room(v);
    if (!stage_room(stage, DM_CELL_HEAD + datum)) {
        post_stage_error(stmt);
        return EXEC_ERROR;
    }
    const int32_t used = write_cell(stmt, &stage->longs, v, stage->buffer + stage->used, datum);
    if (used < 0) return EXEC_ERROR;
    count_staged_cell(stage, cell, used);
    return 0;
}

int append_cell(Statement* stmt, long_store* longs, Value* value, std::string* out) {
    if (append_number_cell(value, out)) return 0;
    Value text_view;
    Value* v = cell_source(value, &text_view);
    if (!v) return EXEC_ERROR;
    const int64_t datum = cell_room(v);
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(DM_CELL_HEAD + datum));
    const int32_t used = write_cell(stmt, longs, v, out->data() + at, datum);
    if (used < 0) return EXEC_ERROR;
    out->resize(at + static_cast<size_t>(used));
    return 0;
}

int32_t cell_bytes(const char* cell) { return DM_CELL_HEAD + staged_datum(cell); }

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
        return EXEC_ERROR;
    }
    stage->reading = 1;
    stage->used = stage->filled = 0;
    if (file_seek(stage->file, 0) < 0) {
        post_stage_error(stmt);
        return EXEC_ERROR;
    }
    return 0;
}

int stage_read_row(Statement* stmt, CellStage* stage, char* record, const int32_t* offsets) {
    for (int32_t c = 0; c < stage->cell_count; ++c) {
        char* at = record + offsets[c];
        // Nearly every cell lies whole in the buffer: one copy.
        const char* from = stage->buffer + stage->used;
        const int64_t left = stage->filled - stage->used;
        if (left >= DM_CELL_HEAD) {
            const int64_t bytes = DM_CELL_HEAD + staged_datum(from);
            if (left >= bytes) {
                std::memcpy(at, from, static_cast<size_t>(bytes));
                stage->used += bytes;
                continue;
            }
        }
        if (!stage_take(stage, at, DM_CELL_HEAD) || !stage_take(stage, at + DM_CELL_HEAD, staged_datum(at))) {
            post_stage_error(stmt);
            return EXEC_ERROR;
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
    if (load_number_in_place(cell, v)) return 0;
    v->fetch_pending = 0;
    v->fetch_source = nullptr;
    const int32_t type = cell_head_type(cell);
    // A NULL as dm_to_value loads it.
    const int32_t length = cell_head_length(cell);
    if (length < 0 && type != VT_LONG_STRING && type != VT_LONG_BINARY) {
        v->null_indicator = -1;
        return 0;
    }
    if (type == VT_LONG_STRING || type == VT_LONG_BINARY) {
        long_place place{};
        std::memcpy(&place, cell + DM_CELL_HEAD, sizeof place);
        if (length < 0) place.length = -1;
        v->null_indicator = length < 0 ? -1 : 0;
        if (!long_value(v) || !restore_long_value(&stage->longs, v, place, column, mem, config_of(stmt))) {
            post_error(stmt->diag, diag_state::general, "Data Read Error 1");
            return EXEC_ERROR;
        }
        return 0;
    }
    if (!long_value(v)) retype_value(v, type);
    if (dm_to_value(reinterpret_cast<const dm_cell*>(cell), v) < 0) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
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
        return EXEC_ERROR;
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
            return EXEC_ERROR;
        }
        if (stage_value(stmt, cells->stage, i, v) == -1) return EXEC_ERROR;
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
            return EXEC_ERROR;
        }
        if (!long_value(r.value)) continue;
        long_place place{};
        std::memcpy(&place, cell + DM_CELL_HEAD, sizeof place);
        if (cell_head_length(cell) < 0) place.length = -1;
        if (!restore_long_value(&cells->stage->longs, r.value, place, i, mem, config_of(stmt))) {
            post_error(stmt->diag, diag_state::general, "A long value kept for sorting could not be read back");
            return EXEC_ERROR;
        }
    }
    return 0;
}

void close_output_cells(OutputCells* cells) {
    if (cells) stage_close(cells->stage);
}

namespace {

// ---------------------------------------------------------------------------
// Hashed groups
//
// The joined rows of a grouped query are accumulated in memory, one entry
// per group found by hashing its key cells, as long as the groups' state
// stays within half the sort's budget and every key cell is of a kind whose
// hash agrees with compare_dm. From the first row that is not (a new group
// past the budget, a key of another kind), every later row goes to the
// group sort instead, and the output merges the two, both in key order: a
// hashed group and the sorted rows of an equal key make one group, the
// hashed rows first. So each group's rows are still accumulated in the
// order the scan gave them, and the groups come out in the sort's order,
// as when every row was sorted.

// The kinds a key cell is hashed by. Cells of one kind are equal under
// compare_dm exactly when their hash keys are: numbers of any type by value
// (1 and 1.0 are one group), texts without trailing blanks, dates, times
// and timestamps by their fields. NUMERIC, binary, intervals and long
// values are not hashed; nor is a key position once it has held a kind
// other than its first, since compare_dm may call values of two kinds equal
// (a text that spells a number).
enum key_kind : uint8_t { KIND_UNSEEN, KIND_NUMBER, KIND_TEXT, KIND_DATE, KIND_TIME, KIND_TIMESTAMP, KIND_NONE };

key_kind kind_of_cell_type(int32_t type) {
    switch (type) {
    case VT_INTEGER:
    case VT_BIT:
    case VT_BIGINT:
    case VT_DOUBLE: return KIND_NUMBER;
    case VT_STRING: return KIND_TEXT;
    case VT_DATE: return KIND_DATE;
    case VT_TIME: return KIND_TIME;
    case VT_TIMESTAMP: return KIND_TIMESTAMP;
    default: return KIND_NONE;
    }
}

// A group is one run of bytes in the groups' arena: a head, the offsets
// of its key cells, its set functions' states (each of the bytes its
// function needs), its first row's cells (the keys that are not also one
// of the row's columns, then the table columns, where those keys' cells are
// read) and its hash key. Only the states of functions whose state grows
// with the rows (DISTINCT, kept values) hold anything outside it.
struct GroupHead {
    uint32_t row_length;
    uint32_t key_length;
    uint32_t slots_at; // in the row: where the table columns' cells start
};

// Where the states and the row lie in every group's run of the query.
struct GroupLayout {
    uint32_t states_at = 0;
    uint32_t row_at = 0;

    // For `keys` key cells and states of `state_bytes` bytes.
    static GroupLayout of(size_t keys, size_t state_bytes) {
        constexpr size_t align = alignof(SetFunctionState);
        const size_t states_at = (sizeof(GroupHead) + sizeof(int32_t) * keys + align - 1) & ~(align - 1);
        return {static_cast<uint32_t>(states_at), static_cast<uint32_t>(states_at + state_bytes)};
    }
};

struct HashedGroup {
    char* run;

    const GroupHead* head() const { return reinterpret_cast<const GroupHead*>(run); }
    // A function's state lies at its offset in the states.
    char* states(const GroupLayout& l) const { return run + l.states_at; }
    SetFunctionState* state(const GroupLayout& l, uint32_t at) const {
        return reinterpret_cast<SetFunctionState*>(states(l) + at);
    }
    char* row(const GroupLayout& l) const { return run + l.row_at; }
    // The key cells' offsets in row(), right after the head.
    const int32_t* key_offsets() const { return reinterpret_cast<const int32_t*>(run + sizeof(GroupHead)); }
    std::string_view key(const GroupLayout& l) const { return {row(l) + head()->row_length, head()->key_length}; }
};

// The groups' runs of bytes, cut from large blocks: a group costs no
// allocation of its own, and the blocks are what the budget is charged.
class GroupArena {
public:
    static constexpr size_t block_size = 64 * 1024;
    GroupArena() = default;
    GroupArena(const GroupArena&) = delete;
    GroupArena& operator=(const GroupArena&) = delete;
    ~GroupArena() {
        for (char* block : blocks_) std::free(block);
    }
    // n bytes aligned as a set function's state is; null when memory ran out.
    char* take(size_t n) {
        n = (n + alignment - 1) & ~(alignment - 1);
        if (n > left_) {
            const size_t size = std::max(block_size, n);
            if (blocks_.size() == blocks_.capacity()) {
                try {
                    blocks_.reserve(std::max<size_t>(16, blocks_.size() * 2));
                } catch (const std::bad_alloc&) {
                    return nullptr;
                }
            }
            char* block = static_cast<char*>(std::aligned_alloc(alignment, size));
            if (!block) return nullptr;
            blocks_.push_back(block);
            reserved_ += static_cast<int64_t>(size);
            next_ = block;
            left_ = size;
        }
        char* at = next_;
        next_ += n;
        left_ -= n;
        return at;
    }
    int64_t reserved() const { return reserved_; }

private:
    static constexpr size_t alignment = alignof(SetFunctionState);
    static_assert(block_size % alignof(SetFunctionState) == 0);
    std::vector<char*> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
    int64_t reserved_ = 0;
};

// The groups by their hash keys: open addressing over a power-of-two table
// of (hash, group) entries, the key itself kept once, with its group. Every
// row looks its group up, and a key is a few words: a word-at-a-time hash
// and one compare of the stored hash before the keys' bytes cost a fraction
// of a node-based map's lookup of a string.
class KeyIndex {
public:
    static constexpr size_t none = SIZE_MAX;

    // The group of `key` whose hash is `hash`, or none; key_of(group) is
    // a group's key.
    template <class KeyOf>
    size_t find(std::string_view key, uint64_t hash, KeyOf key_of) const {
        if (entries_.empty()) return none;
        const size_t mask = entries_.size() - 1;
        const uint32_t tag = tag_of(hash);
        for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
            const Entry& e = entries_[at];
            if (e.group == 0) return none;
            if (e.tag == tag && same_key(key_of(e.group - 1), key)) return e.group - 1;
        }
    }
    // A group whose key, not yet in, hashes to `hash` (the groups are
    // numbered from 0 in the order they are added, fewer than 2^32 - 1).
    template <class KeyOf>
    void add(uint64_t hash, size_t group, KeyOf key_of) {
        if ((count_ + 1) * 2 > entries_.size()) grow(key_of);
        place(static_cast<size_t>(hash), tag_of(hash), static_cast<uint32_t>(group + 1));
        ++count_;
    }
    void clear() {
        std::vector<Entry>().swap(entries_);
        count_ = 0;
    }
    int64_t memory() const { return static_cast<int64_t>(entries_.capacity() * sizeof(Entry)); }

    static uint64_t hash_of(std::string_view key) {
        const char* p = key.data();
        size_t n = key.size();
        uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        uint64_t tail = 0;
        // A key of a word or more ends with the word of its last 8 bytes,
        // some of them hashed already.
        if (n > 0 && key.size() >= 8) std::memcpy(&tail, key.data() + key.size() - 8, sizeof tail);
        else
            for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

private:
    // A stored key against a row's, a word at a time: keys are short.
    static bool same_key(std::string_view stored, std::string_view key) {
        size_t n = key.size();
        if (stored.size() != n) return false;
        const char *a = stored.data(), *b = key.data();
        auto word_at = [](const char* p) {
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            return w;
        };
        if (n < 8) return std::memcmp(a, b, n) == 0;
        // The last word may overlap the one before: its bytes are equal.
        for (size_t at = 0; at + 8 < n; at += 8)
            if (word_at(a + at) != word_at(b + at)) return false;
        return word_at(a + n - 8) == word_at(b + n - 8);
    }
    // An entry keeps the hash's high half, which spares comparing most
    // keys that differ, and the group's number plus one (0: empty); where
    // it lies follows from the low half, worked out again from the key as
    // the table grows.
    struct Entry {
        uint32_t tag = 0;
        uint32_t group = 0;
    };
    static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
    void place(size_t home, uint32_t tag, uint32_t group) {
        const size_t mask = entries_.size() - 1;
        size_t at = home & mask;
        while (entries_[at].group != 0) at = (at + 1) & mask;
        entries_[at] = Entry{tag, group};
    }
    template <class KeyOf>
    void grow(KeyOf key_of) {
        std::vector<Entry> old(std::max<size_t>(16, entries_.size() * 2));
        old.swap(entries_);
        for (const Entry& e : old)
            if (e.group != 0) place(static_cast<size_t>(hash_of(key_of(e.group - 1))), e.tag, e.group);
    }
    std::vector<Entry> entries_;
    size_t count_ = 0;
};

// Whether the cell holds an integer (not NULL): its value to `out`.
[[gnu::always_inline]] inline bool integer_cell(const char* cell, int64_t* out) {
    const int32_t type = cell_head_type(cell), length = cell_head_length(cell);
    if (type == VT_INTEGER && length == 4) {
        int32_t i;
        std::memcpy(&i, cell + DM_CELL_HEAD, 4);
        *out = i;
        return true;
    }
    if (type == VT_BIGINT && length == 8) {
        std::memcpy(out, cell + DM_CELL_HEAD, 8);
        return true;
    }
    return false;
}

// A key cell against another in the group sort's order: compare_dm, two
// integers (which it compares by value whatever their types) compared here.
[[gnu::always_inline]] inline int compare_key_cell(const char* a, const char* b) {
    int64_t i, j;
    if (integer_cell(a, &i) && integer_cell(b, &j)) return (i > j) - (i < j);
    return compare_dm(reinterpret_cast<const dm_cell*>(a), reinterpret_cast<const dm_cell*>(b));
}

// Key cells of two rows laid out at their own offsets, in the group
// sort's order.
int compare_keys(int32_t count, const char* a, const int32_t* a_offsets, const char* b, const int32_t* b_offsets) {
    for (int32_t k = 0; k < count; ++k) {
        const int c = compare_key_cell(a + a_offsets[k], b + b_offsets[k]);
        if (c != 0) return c;
    }
    return 0;
}

// The rows that go past the hashed groups, each a run of cells as long as
// its values need: the keys no column of the row holds, then the row's
// columns. They gather in a buffer; a full buffer is put in key order and
// written to a temporary file as one run, and once every row is in the
// runs are merged (an earlier run's row first among equal keys, so that
// each key's rows come out in the order they came in). Each row is thus
// written once, and at its own length: a record of fixed length, its
// cells as wide as the widest value of their column, is made of it only as
// it comes out, when the widest values are known.
// `items` (n of them) in ascending order of key(item), a signed 64-bit
// integer, equal keys in the order they came: a radix sort, a byte of the
// integer a pass from the lowest, through `scratch` (n long), that skips the
// bytes every key shares, so that the common keys, a run of small integers,
// take two or three passes where a comparison sort would take a score.
template <typename T, typename Key>
void radix_sort_by_integer(T* items, T* scratch, size_t n, Key key) {
    if (n < 2) return;
    // As unsigned numbers in the same order: the sign bit flipped.
    constexpr uint64_t sign = uint64_t{1} << 63;
    const auto bits = [&key](const T& item) { return static_cast<uint64_t>(key(item)) ^ sign; };
    const uint64_t first = bits(items[0]);
    uint64_t differ = 0;
    for (size_t i = 1; i < n; ++i) differ |= bits(items[i]) ^ first;
    std::array<int, 8> digits{};
    size_t passes = 0;
    for (int d = 0; d < 8; ++d)
        if ((differ >> (8 * d)) & 0xff) digits[passes++] = d;
    std::array<std::array<size_t, 256>, 8> counts{};
    for (size_t i = 0; i < n; ++i) {
        const uint64_t u = bits(items[i]);
        for (size_t p = 0; p < passes; ++p) ++counts[p][(u >> (8 * digits[p])) & 0xff];
    }
    T* from = items;
    T* to = scratch;
    for (size_t p = 0; p < passes; ++p) {
        std::array<size_t, 256>& at = counts[p];
        size_t start = 0;
        for (size_t& c : at) start += std::exchange(c, start);
        const int shift = 8 * digits[p];
        for (size_t i = 0; i < n; ++i) to[at[(bits(from[i]) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

class SpilledRows {
public:
    SpilledRows() = default;
    SpilledRows(const SpilledRows&) = delete;
    SpilledRows& operator=(const SpilledRows&) = delete;
    ~SpilledRows() {
        if (file_ != TV_INVALID_FILE) file_close(file_);
    }

    // Per key, the cell of a row that holds it; `limit` bounds the buffer
    // and, in the merge, the runs' blocks together.
    void open(std::vector<int32_t> key_cells, int32_t cell_count, int64_t limit, Connection* connection) {
        key_cells_ = std::move(key_cells);
        walk_.assign(static_cast<size_t>(*std::max_element(key_cells_.begin(), key_cells_.end())) + 1, 0);
        cell_count_ = cell_count;
        limit_ = limit;
        connection_ = connection;
    }
    // The row being made: its cells are appended here, then end_row.
    std::string& row() { return buffer_; }
    int64_t rows() const { return rows_; }

    // The row appended since the last is whole: its cells' widths counted
    // into `widest` and `long_cells`. 0, or -1 posted.
    int end_row(Statement* stmt, int32_t* widest, uint8_t* long_cells) {
        const size_t start = row_end_;
        const char* at = buffer_.data() + start;
        for (int32_t c = 0; c < cell_count_; ++c) {
            const int32_t bytes = cell_bytes(at);
            const int32_t type = cell_head_type(at);
            if (type == VT_LONG_STRING || type == VT_LONG_BINARY) long_cells[c] = 1;
            widest[c] = std::max(widest[c], bytes);
            at += bytes;
        }
        try {
            starts_.push_back(static_cast<uint32_t>(start));
        } catch (const std::bad_alloc&) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        row_end_ = buffer_.size();
        ++rows_;
        if (held() >= limit_ && starts_.size() >= 2) return write_run(stmt);
        // The buffer grows by doubling up to the limit, not past it, so
        // that what it holds stays what the limit allows.
        if (buffer_.size() * 2 > buffer_.capacity() && static_cast<int64_t>(buffer_.capacity()) < limit_) {
            try {
                buffer_.reserve(static_cast<size_t>(
                    std::min<int64_t>(limit_, std::max<int64_t>(static_cast<int64_t>(buffer_.capacity()) * 2, 4096))));
            } catch (const std::bad_alloc&) {
                post_error(stmt->diag, diag_state::memory);
                return EXEC_ERROR;
            }
        }
        return 0;
    }

    // Every row is in: the rows are ready to come out in key order. 0, or
    // -1 posted.
    int finish(Statement* stmt) {
        if (file_ == TV_INVALID_FILE) {
            order_buffer();
            next_ = 0;
            return 0;
        }
        if (!starts_.empty() && write_run(stmt) != 0) return EXEC_ERROR;
        std::string().swap(buffer_);
        std::vector<uint32_t>().swap(starts_);
        std::vector<uint32_t>().swap(order_);
        std::vector<int32_t>().swap(offsets_);
        std::vector<uint8_t>().swap(wholes_);
        std::vector<int64_t>().swap(numbers_);
        try {
            readers_.resize(runs_.size());
            heads_.resize(runs_.size());
            const int64_t block = std::max<int64_t>(limit_ / static_cast<int64_t>(runs_.size()), 1024);
            for (size_t r = 0; r < runs_.size(); ++r) {
                Reader& reader = readers_[r];
                reader.next = runs_[r].first;
                reader.end = runs_[r].second;
                reader.block.resize(static_cast<size_t>(block));
                reader.offsets.resize(key_cells_.size());
                if (advance(stmt, &reader) != 0) return EXEC_ERROR;
            }
            tree_.assign(runs_.size(), 0);
        } catch (const std::bad_alloc&) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        tree_[0] = play(1);
        merging_ = true;
        return 0;
    }

    // The next row in key order: its cells, which stay until the next
    // call, or null when none is left (rc 0) or on a failure (rc -1,
    // posted: a time-out or cancel posts its own).
    const char* next(Statement* stmt, int* rc) {
        *rc = 0;
        if (!merging_) return next_ < order_.size() ? buffer_.data() + starts_[order_[next_++]] : nullptr;
        int32_t top = tree_[0];
        if (popped_ && readers_[static_cast<size_t>(top)].head) {
            if (advance(stmt, &readers_[static_cast<size_t>(top)]) != 0) {
                *rc = EXEC_ERROR;
                return nullptr;
            }
            top = replay(top);
        }
        popped_ = true;
        const char* head = readers_[static_cast<size_t>(top)].head;
        if (!head) return nullptr;
        if (--checks_due_ <= 0) {
            checks_due_ = check_interval;
            if (tv_check_stop(&stmt->timeout, stmt->diag) != 0) {
                *rc = EXEC_ERROR;
                return nullptr;
            }
        }
        return head;
    }

private:
    struct Reader {
        int64_t next = 0, end = 0; // the run's unread bytes in the file
        std::vector<char> block;
        size_t at = 0, filled = 0;  // the head's bytes at `at`, read up to `filled`
        const char* head = nullptr; // the current row's cells, null once the run is used up
        size_t length = 0;
        std::vector<int32_t> offsets; // the head's key cells
    };
    // What the tournament asks of a run's head, kept together for its
    // matches: an integer that is the head's one key, else whether it has
    // another key or none (the run is used up).
    enum : int32_t { HEAD_INTEGER, HEAD_OTHER, HEAD_NONE };
    struct Head {
        int64_t number = 0;
        int32_t kind = HEAD_NONE;
    };

    // The memory the buffered rows take once they are put in order: their
    // cells, and per row its start, its key cells' offsets and two entries
    // of the order.
    int64_t held() const {
        const size_t per_row = sizeof(uint32_t) * 3 + sizeof(int32_t) * key_cells_.size() +
                               (key_cells_.size() == 1 ? sizeof(int64_t) + 1 : 0);
        return static_cast<int64_t>(buffer_.size() + starts_.size() * per_row);
    }

    // The key cells' offsets in a row at `row`.
    void key_offsets(const char* row, int32_t* out) {
        int32_t at = 0;
        for (size_t c = 0; c < walk_.size(); ++c) {
            walk_[c] = at;
            if (c + 1 < walk_.size()) at += cell_bytes(row + at);
        }
        for (size_t k = 0; k < key_cells_.size(); ++k) out[k] = walk_[static_cast<size_t>(key_cells_[k])];
    }
    // Keys are asked for in the order of their cells.
    int compare_rows(uint32_t a, uint32_t b) const {
        if (!wholes_.empty() && wholes_[a] && wholes_[b])
            return (numbers_[a] > numbers_[b]) - (numbers_[a] < numbers_[b]);
        const int32_t keys = static_cast<int32_t>(key_cells_.size());
        return compare_keys(keys, buffer_.data() + starts_[a], offsets_.data() + a * key_cells_.size(),
                            buffer_.data() + starts_[b], offsets_.data() + b * key_cells_.size());
    }

    // order_ (every row in the order it came) in the order of the rows'
    // integers, numbers_, equal integers in the order they came, through
    // scratch_.
    void order_by_numbers() {
        radix_sort_by_integer(order_.data(), scratch_.data(), order_.size(),
                              [this](uint32_t row) { return numbers_[row]; });
    }

    // order_ the buffer's rows in key order, equal keys in the order they
    // came: a merge sort, which needs no total order of the keys (compare_dm
    // has none across texts and numbers) to end.
    void order_buffer() {
        const size_t n = starts_.size();
        const size_t keys = key_cells_.size();
        offsets_.resize(n * keys);
        for (size_t r = 0; r < n; ++r) key_offsets(buffer_.data() + starts_[r], offsets_.data() + r * keys);
        // A single key of integers is compared as the numbers it holds.
        if (keys == 1) {
            wholes_.resize(n);
            numbers_.resize(n);
            for (size_t r = 0; r < n; ++r)
                wholes_[r] = integer_cell(buffer_.data() + starts_[r] + offsets_[r], &numbers_[r]);
        }
        order_.resize(n);
        for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
        scratch_.resize(n);
        if (keys == 1 && n > 1 && std::find(wholes_.begin(), wholes_.end(), 0) == wholes_.end()) {
            order_by_numbers();
            std::vector<uint32_t>().swap(scratch_);
            return;
        }
        // Runs of a few rows by insertion, then merged pairwise.
        constexpr size_t small = 8;
        for (size_t from = 0; from < n; from += small) {
            const size_t to = std::min(n, from + small);
            for (size_t i = from + 1; i < to; ++i) {
                const uint32_t v = order_[i];
                size_t j = i;
                for (; j > from && compare_rows(order_[j - 1], v) > 0; --j) order_[j] = order_[j - 1];
                order_[j] = v;
            }
        }
        for (size_t width = small; width < n; width *= 2) {
            for (size_t from = 0; from < n; from += 2 * width) {
                const size_t mid = std::min(n, from + width), to = std::min(n, from + 2 * width);
                size_t i = from, j = mid, o = from;
                if (mid < to && compare_rows(order_[mid - 1], order_[mid]) <= 0) {
                    std::copy(order_.begin() + static_cast<ptrdiff_t>(from),
                              order_.begin() + static_cast<ptrdiff_t>(to),
                              scratch_.begin() + static_cast<ptrdiff_t>(from));
                    continue;
                }
                while (i < mid && j < to)
                    scratch_[o++] = compare_rows(order_[j], order_[i]) < 0 ? order_[j++] : order_[i++];
                while (i < mid) scratch_[o++] = order_[i++];
                while (j < to) scratch_[o++] = order_[j++];
            }
            order_.swap(scratch_);
        }
        std::vector<uint32_t>().swap(scratch_);
    }

    // The buffer's rows in key order to the file as one run, each behind
    // its length. 0, or -1 posted.
    int write_run(Statement* stmt) {
        order_buffer();
        if (file_ == TV_INVALID_FILE) {
            file_ = rs_file_create(connection_);
            if (file_ == TV_INVALID_FILE) {
                post_stage_error(stmt);
                return EXEC_ERROR;
            }
        }
        std::string& out = scratch_bytes_;
        out.clear();
        const int64_t first = written_;
        const size_t n = starts_.size();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t r = order_[i];
            const size_t end = r + 1 < n ? starts_[r + 1] : row_end_;
            const uint32_t length = static_cast<uint32_t>(end - starts_[r]);
            out.append(reinterpret_cast<const char*>(&length), sizeof length);
            out.append(buffer_.data() + starts_[r], length);
            if (out.size() >= STAGE_BUFFER_FIRST * 16 || i + 1 == n) {
                if (!write_all(file_, out.data(), static_cast<int64_t>(out.size()))) {
                    post_stage_error(stmt);
                    return EXEC_ERROR;
                }
                written_ += static_cast<int64_t>(out.size());
                out.clear();
            }
        }
        runs_.emplace_back(first, written_);
        buffer_.clear();
        starts_.clear();
        row_end_ = 0;
        return 0;
    }

    // The reader's next row becomes its head (null at the run's end). 0,
    // or -1 posted.
    int advance(Statement* stmt, Reader* r) {
        r->at += r->length;
        r->length = 0;
        uint32_t length = 0;
        for (;;) {
            const size_t left = r->filled - r->at;
            if (left >= sizeof length) {
                std::memcpy(&length, r->block.data() + r->at, sizeof length);
                if (left >= sizeof length + length) break;
            }
            if (r->next == r->end) {
                if (left == 0) {
                    r->head = nullptr;
                    heads_[static_cast<size_t>(r - readers_.data())].kind = HEAD_NONE;
                    return 0;
                }
                post_stage_error(stmt);
                return EXEC_ERROR;
            }
            // The rest of the block to its start, then as much of the run
            // as fits behind it (a row longer than the block widens it).
            std::memmove(r->block.data(), r->block.data() + r->at, left);
            r->at = 0;
            r->filled = left;
            if (left >= sizeof length && sizeof length + length > r->block.size())
                r->block.resize(sizeof length + length);
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(r->block.size() - left), r->end - r->next);
            if (file_read_at(r->block.data() + left, static_cast<int32_t>(want), file_, r->next) != want) {
                post_stage_error(stmt);
                return EXEC_ERROR;
            }
            r->next += want;
            r->filled += static_cast<size_t>(want);
        }
        r->head = r->block.data() + r->at + sizeof length;
        r->length = length;
        r->at += sizeof length;
        key_offsets(r->head, r->offsets.data());
        Head& head = heads_[static_cast<size_t>(r - readers_.data())];
        head.kind =
            key_cells_.size() == 1 && integer_cell(r->head + r->offsets[0], &head.number) ? HEAD_INTEGER : HEAD_OTHER;
        return 0;
    }

    // Whether run a's head comes before run b's: by key, then by run; a run
    // used up comes last. A single key of integers on both sides is
    // compared as the numbers it holds, as compare_dm compares them.
    bool before(int32_t a, int32_t b) const {
        const Head &p = heads_[static_cast<size_t>(a)], &q = heads_[static_cast<size_t>(b)];
        if ((p.kind | q.kind) == HEAD_INTEGER) return p.number < q.number || (p.number == q.number && a < b);
        if (p.kind == HEAD_NONE || q.kind == HEAD_NONE) return q.kind == HEAD_NONE && p.kind != HEAD_NONE;
        const Reader &x = readers_[static_cast<size_t>(a)], &y = readers_[static_cast<size_t>(b)];
        const int c =
            compare_keys(static_cast<int32_t>(key_cells_.size()), x.head, x.offsets.data(), y.head, y.offsets.data());
        return c < 0 || (c == 0 && a < b);
    }
    // The runs as a tournament: node n of tree_ (1 to runs - 1) holds the
    // run that lost the match there, whose players are nodes 2n and 2n + 1,
    // node runs + r being run r; tree_[0] is the run whose head comes first.
    // The winner of the matches below node n.
    int32_t play(size_t n) {
        const size_t runs = readers_.size();
        if (n >= runs) return static_cast<int32_t>(n - runs);
        const int32_t a = play(2 * n), b = play(2 * n + 1);
        const bool first = before(a, b);
        tree_[n] = first ? b : a;
        return first ? a : b;
    }
    // Run w, the last winner, has a new head: its matches played again up
    // the tree. The new winner.
    int32_t replay(int32_t w) {
        for (size_t n = (static_cast<size_t>(w) + readers_.size()) / 2; n > 0; n /= 2)
            if (before(tree_[n], w)) std::swap(tree_[n], w);
        tree_[0] = w;
        return w;
    }

    std::vector<int32_t> key_cells_;
    int32_t cell_count_ = 0;
    int64_t limit_ = 0;
    Connection* connection_ = nullptr;
    std::string buffer_;
    size_t row_end_ = 0;
    std::vector<uint32_t> starts_; // per buffered row, where its cells start
    std::vector<int32_t> offsets_; // per buffered row, its key cells' offsets in it
    std::vector<uint32_t> order_;  // the buffered rows in key order
    std::vector<uint32_t> scratch_;
    std::vector<uint8_t> wholes_; // per buffered row, with one key: the key is an integer, numbers_
    std::vector<int64_t> numbers_;
    std::string scratch_bytes_;
    size_t next_ = 0; // with every row in the buffer: the next in order_
    int64_t rows_ = 0;
    tv_file file_ = TV_INVALID_FILE;
    int64_t written_ = 0;
    std::vector<std::pair<int64_t, int64_t>> runs_; // each run's bytes in the file
    std::vector<Reader> readers_;
    std::vector<Head> heads_; // per run
    std::vector<int32_t> tree_;
    bool merging_ = false;
    bool popped_ = false; // the top run's head has been handed out
    static constexpr int64_t check_interval = 4096;
    int64_t checks_due_ = check_interval; // rows merged until the next time-out check
    std::vector<int32_t> walk_;           // a row's cell offsets up to its last key cell
};

} // namespace

struct GroupHash {
    std::vector<PlanSetFunction*> functions; // the select list's, then HAVING's
    // Per function, the value record of its argument where that is a plain
    // column of the query, found once per execution; null for any other.
    std::vector<Value*> records;
    std::vector<uint32_t> state_at;          // per function, its state's offset in a group's states
    uint32_t state_bytes = 0;                // a group's states
    GroupLayout layout;                      // of every group's run
    std::vector<size_t> growing;             // functions whose state grows with the rows (DISTINCT, kept values)
    std::vector<key_kind> kinds;             // per key position
    // Per key position, the column reference a key that is a plain column
    // of the query is read through (its value record is read in place, not
    // copied by the general evaluation); null for any other key.
    std::vector<const ColumnRefNode*> key_columns;
    std::vector<Value*> key_values; // per key position, that column's value record: null where none
    // Per key position, the slot of that column of the query's tables
    // (the same value record), whose cell is the key's: -1 where none.
    std::vector<int32_t> key_slots;
    KeyIndex index;
    GroupArena arena;
    std::vector<HashedGroup> groups;
    std::vector<size_t> order; // the groups in key order, once every row is in
    size_t next = 0;           // in `order`, the next group to deliver
    int64_t grown = 0;                // what the groups' growing states hold outside the arena
    std::vector<int64_t> grown_bytes; // per group, where a state grows
    int64_t limit = 0;
    bool full = false;   // no new group is hashed: its rows are spilled
    bool closed = false; // the rows from here on are spilled
    // The query's plain number columns, read for each row in one call to
    // the back-end (one walk of the row) into their value records, instead
    // of one read per column; a cell it does not take is read on demand as
    // before. Worked out once per statement, for a query of one table.
    RowCells cells;
    // For a node whose rows come from a plain scan of its one table, the
    // table's value records each row marks (as read_row_values marks them):
    // the rows then come straight from the scan.
    bool plain_scan = false;
    std::vector<Value*> scan_values;
    // One row's work areas, kept to spare an allocation per row.
    std::string row_keys;
    std::vector<int32_t> row_key_offsets;
    std::vector<int32_t> group_key_offsets; // a new group's key cells in its row
    std::vector<int32_t> slot_offsets;      // a new group's table columns' cells in its row
    std::string hash_key;
    std::string first_row;
    // The states a group of sorted rows accumulates in, as a hashed
    // group's, until they go to the functions: room for state_bytes.
    std::vector<SetFunctionState> sorted_states;
    // The rows past the hashed groups, from the first of them on. A key
    // that is a column of the row is read from the row's cell of that
    // column, not kept a second time.
    SpilledRows spilled;
    bool spilling = false;
    std::vector<uint8_t> key_in_row;         // per key position
    int32_t outside_keys = 0;                // the keys a spilled row holds cells of its own for
    std::vector<int32_t> spill_cell_offsets; // per cell of a spilled row, its offset in the group record
    bool spill_ungot = false;                // the next spilled row is the one the group record holds
    // When every set function is COUNT(*) or reads a plain column of the
    // row, the slots those columns are in: a group's later rows need only
    // these loaded. Otherwise every slot is (all_slots).
    std::vector<int32_t> accumulated_slots;
    bool all_slots = true;

    // The groups' memory, counted against the limit.
    int64_t bytes() const {
        return arena.reserved() + static_cast<int64_t>(groups.capacity() * sizeof(HashedGroup)) + index.memory() +
               static_cast<int64_t>(grown_bytes.capacity() * sizeof(int64_t)) + grown;
    }

    ~GroupHash() {
        for (HashedGroup& g : groups)
            if (g.run)
                for (size_t i : growing) drop_set_function_state(functions[i], g.state(layout, state_at[i]));
    }
};

namespace {

// Bytes of a number's part of the hash key: its kind, 'i' or 'd', 8 bytes.
constexpr size_t NUMBER_PART = 10;

// A key position's kind as it stands once it has held `kind`: false when
// the position is not hashed (any more).
[[gnu::always_inline]] inline bool settle_kind(GroupHash* h, size_t k, key_kind kind) {
    key_kind& seen = h->kinds[k];
    if (seen == KIND_UNSEEN) seen = kind;
    if (kind == KIND_NONE || seen != kind) {
        seen = KIND_NONE;
        return false;
    }
    return true;
}

// The hash key's part for a number of value type `type` (an integer type
// or a double) with its datum at `datum`, at `out` (NUMBER_PART bytes):
// integral values by their 64-bit value, the others by their double, so
// that 1 and 1.0 are one key. False for a NaN, which is not hashed.
[[gnu::always_inline]] inline bool number_hash_part(int32_t type, const char* datum, char* out) {
    int64_t whole = 0;
    out[0] = static_cast<char>(KIND_NUMBER);
    if (type == VT_DOUBLE) {
        double d;
        std::memcpy(&d, datum, sizeof d);
        if (std::isnan(d)) return false;
        if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            out[1] = 'd';
            std::memcpy(out + 2, &d, sizeof d);
            return true;
        }
        whole = static_cast<int64_t>(d);
    } else if (type == VT_BIGINT) {
        std::memcpy(&whole, datum, sizeof whole);
    } else {
        int32_t narrow;
        std::memcpy(&narrow, datum, sizeof narrow);
        whole = narrow;
    }
    out[1] = 'i';
    std::memcpy(out + 2, &whole, sizeof whole);
    return true;
}

// The hash key's part for a key position's value that is not NULL, of
// value type `type` with its datum at `datum` (`length` bytes, as a cell
// holds it); false when the value is not hashed.
bool add_hash_part(GroupHash* h, size_t k, int32_t type, const char* datum, int32_t length) {
    std::string& out = h->hash_key;
    const key_kind kind = kind_of_cell_type(type);
    if (!settle_kind(h, k, kind)) return false;
    if (kind == KIND_NUMBER) {
        char part[NUMBER_PART];
        if (!number_hash_part(type, datum, part)) return false;
        out.append(part, NUMBER_PART);
        return true;
    }
    out.push_back(static_cast<char>(kind));
    if (kind == KIND_TEXT) {
        size_t n = strnlen(datum, static_cast<size_t>(length));
        while (n > 0 && datum[n - 1] == ' ') --n;
        const uint32_t size = static_cast<uint32_t>(n);
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out.append(datum, n);
    } else {
        out.append(datum, static_cast<size_t>(length));
    }
    return true;
}

// The hash key of the row's key cells; false when a cell is not hashed.
bool make_hash_key(GroupHash* h) {
    h->hash_key.clear();
    for (size_t k = 0; k < h->row_key_offsets.size(); ++k) {
        const char* cell = h->row_keys.data() + h->row_key_offsets[k];
        const int32_t length = cell_head_length(cell);
        if (length < 0) {
            h->hash_key.push_back('\0'); // NULL keys are one group
            continue;
        }
        if (!add_hash_part(h, k, cell_head_type(cell), cell + DM_CELL_HEAD, length)) return false;
    }
    return true;
}

// The hash key of the row read straight from the keys' value records, the
// same as make_hash_key makes from their cells, where every key is a plain
// column holding a number or NULL: 1 made, 0 not (the cells decide), -1
// when a value could not be read (posted).
int make_direct_hash_key(GroupHash* h) {
    // Written in place: the key is at most a number's part per position.
    std::string& key = h->hash_key;
    const size_t count = h->key_values.size();
    key.resize(count * NUMBER_PART);
    char* const start = key.data();
    char* out = start;
    for (size_t k = 0; k < count; ++k) {
        Value* v = h->key_values[k];
        if (!v || h->key_columns[k]->bound_value) return 0;
        if (v->fetch_pending && fetch_column_value(v) == -1) return -1;
        if (v->null_indicator != 0) {
            *out++ = '\0';
            continue;
        }
        if (v->type != VT_INTEGER && v->type != VT_BIT && v->type != VT_BIGINT && v->type != VT_DOUBLE) return 0;
        if (!settle_kind(h, k, KIND_NUMBER) || !number_hash_part(v->type, reinterpret_cast<const char*>(&v->data), out))
            return 0;
        out += NUMBER_PART;
    }
    key.resize(static_cast<size_t>(out - start));
    return 1;
}

// The query's value record of a set function's argument that is a plain
// column of the query's own tables, as accumulate_set_function takes it;
// null for any other argument.
Value* argument_record(const PlanQuery* query, const PlanSetFunction* f) {
    const SetFunctionNode* n = f->node;
    if (!n || n->distinct || n->function == SF_COUNT_ALL) return nullptr;
    return own_column_record(query, n->argument);
}

// What group `group`'s growing states hold, counted anew.
void count_grown_states(GroupHash* h, size_t group) {
    int64_t bytes = 0;
    for (size_t i : h->growing) bytes += set_function_state_memory(h->groups[group].state(h->layout, h->state_at[i]));
    h->grown += bytes - h->grown_bytes[group];
    h->grown_bytes[group] = bytes;
}

using KeyedGroup = std::pair<int64_t, size_t>;

// Groups of distinct integers that span fewer than four places a group
// (the common keys, a run of small integers), appended to `order` in
// ascending order of their integers: each group put at its integer's
// place past the least, in one pass, and the places read back in order.
// False, with `order` as it was, for integers spread wider, or two of
// them equal.
bool place_dense_keys(const std::vector<KeyedGroup>& keyed, std::vector<size_t>* order) {
    if (keyed.empty() || keyed.size() >= UINT32_MAX) return false;
    int64_t least = keyed[0].first, most = least;
    for (const KeyedGroup& g : keyed) {
        least = std::min(least, g.first);
        most = std::max(most, g.first);
    }
    // As unsigned numbers: the span of the widest pair of integers fits.
    const uint64_t span = static_cast<uint64_t>(most) - static_cast<uint64_t>(least);
    if (span / 4 >= keyed.size()) return false;
    std::vector<uint32_t> places; // per place, its group + 1; 0 for none
    try {
        places.assign(static_cast<size_t>(span) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const KeyedGroup& g : keyed) {
        uint32_t& place = places[static_cast<size_t>(static_cast<uint64_t>(g.first) - static_cast<uint64_t>(least))];
        if (place != 0) return false;
        place = static_cast<uint32_t>(g.second + 1);
    }
    for (const uint32_t place : places)
        if (place != 0) order->push_back(place - 1);
    return true;
}

// The hashed groups in key order where their one key is an integer or NULL
// in every group, as it most often is: by the integer, NULL first, the
// order compare_dm gives them (the keys of two groups are never equal).
// False, with nothing done, for any other keys.
bool order_by_integer_key(GroupHash* h, int32_t key_count) {
    if (key_count != 1) return false;
    std::vector<KeyedGroup> keyed, scratch;
    try {
        keyed.reserve(h->groups.size());
        h->order.clear();
        h->order.reserve(h->groups.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t null_group = KeyIndex::none;
    for (size_t i = 0; i < h->groups.size(); ++i) {
        const char* cell = h->groups[i].row(h->layout) + h->groups[i].key_offsets()[0];
        const int32_t type = cell_head_type(cell);
        if (cell_head_length(cell) < 0) {
            null_group = i;
            continue;
        }
        if (type != VT_INTEGER && type != VT_BIT && type != VT_BIGINT) return false;
        char part[NUMBER_PART];
        number_hash_part(type, cell + DM_CELL_HEAD, part);
        int64_t n;
        std::memcpy(&n, part + 2, sizeof n);
        keyed.emplace_back(n, i);
    }
    if (null_group != KeyIndex::none) h->order.push_back(null_group);
    if (place_dense_keys(keyed, &h->order)) return true;
    try {
        scratch.resize(keyed.size());
    } catch (const std::bad_alloc&) {
        h->order.clear();
        return false;
    }
    radix_sort_by_integer(keyed.data(), scratch.data(), keyed.size(), [](const KeyedGroup& g) { return g.first; });
    for (const auto& [n, i] : keyed) h->order.push_back(i);
    return true;
}

// The current row into a group's state, which stays the group's whatever
// the row's evaluation did.
[[gnu::always_inline]] inline int accumulate_group_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node,
                                                       GroupHash* h, size_t group) {
    const size_t n = h->functions.size();
    // The query's set functions in their order, without walking its lists.
    const int rc =
        accumulate_set_function_states(h->functions.data(), h->records.data(), h->groups[group].states(h->layout),
                                       h->state_at.data(), n, stmt, node->mem);
    if (!h->growing.empty()) count_grown_states(h, group);
    return rc;
}

// A new group for the current row, whose key cells are in h->row_keys and
// hash key in h->hash_key, as the last of h->groups: 0, or -1 posted.
int open_hashed_group(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, GroupHash* h) {
    std::string& row = h->first_row;
    std::vector<int32_t>& key_offsets = h->group_key_offsets;
    const size_t keys = h->key_columns.size();
    row.clear();
    // A key read straight from a column the row keeps is that column's
    // cell, written from the same value record: it is kept once, there.
    for (size_t k = 0; k < keys; ++k) {
        const ColumnRefNode* ref = h->key_columns[k];
        if (h->key_slots[k] >= 0 && ref && !ref->bound_value) continue;
        const char* cell = h->row_keys.data() + h->row_key_offsets[k];
        key_offsets[k] = static_cast<int32_t>(row.size());
        row.append(cell, static_cast<size_t>(cell_bytes(cell)));
    }
    const size_t slots_at = row.size();
    for (int32_t s = 0; s < node->column_count; ++s) {
        Value* v = slot_value(stmt, query, node, s);
        h->slot_offsets[static_cast<size_t>(s)] = static_cast<int32_t>(row.size());
        if (!v || (!append_number_cell(v, &row) && append_cell(stmt, &node->group_stage->longs, v, &row) != 0))
            return EXEC_ERROR;
    }
    for (size_t k = 0; k < keys; ++k) {
        const ColumnRefNode* ref = h->key_columns[k];
        if (h->key_slots[k] >= 0 && ref && !ref->bound_value)
            key_offsets[k] = h->slot_offsets[static_cast<size_t>(h->key_slots[k])];
    }
    const size_t n = h->functions.size();
    const GroupLayout& layout = h->layout;
    const size_t key_at = layout.row_at + row.size();
    const size_t group = h->groups.size() - 1;
    char* run = key_at + h->hash_key.size() <= UINT32_MAX ? h->arena.take(key_at + h->hash_key.size()) : nullptr;
    if (!run) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    auto* head = reinterpret_cast<GroupHead*>(run);
    *head = GroupHead{static_cast<uint32_t>(row.size()), static_cast<uint32_t>(h->hash_key.size()),
                      static_cast<uint32_t>(slots_at)};
    HashedGroup* g = &h->groups[group];
    g->run = run;
    // Every growing state holds no accumulation before any is opened, so
    // that a failure part way leaves nothing to drop but what was opened.
    for (size_t i : h->growing) g->state(layout, h->state_at[i])->accumulation = nullptr;
    std::memcpy(run + sizeof(GroupHead), key_offsets.data(), keys * sizeof(int32_t));
    std::memcpy(run + layout.row_at, row.data(), row.size());
    std::memcpy(run + key_at, h->hash_key.data(), h->hash_key.size());
    for (size_t i = 0; i < n; ++i)
        if (open_set_function_state(h->functions[i], node->mem, g->state(layout, h->state_at[i])) != 0) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
    if (!h->growing.empty()) {
        try {
            h->grown_bytes.push_back(0);
        } catch (const std::bad_alloc&) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        count_grown_states(h, group);
    }
    return 0;
}

// Whether every key is a plain column whose cell the row keeps, so that a
// new hashed group takes its keys from its row's cells (see
// open_hashed_group), not from key cells of their own.
bool keys_in_row(const GroupHash* h) {
    for (size_t k = 0; k < h->key_columns.size(); ++k)
        if (h->key_slots[k] < 0 || !h->key_columns[k] || h->key_columns[k]->bound_value) return false;
    return true;
}

// The row's key cells into h->row_keys (for a row that goes to the spilled
// rows, only those not read from its columns): 0, or -1 posted.
int load_row_keys(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, GroupHash* h, bool spills) {
    h->row_keys.clear();
    h->row_key_offsets.clear();
    for (int32_t k = 0; k < query->group_count; ++k) {
        h->row_key_offsets.push_back(static_cast<int32_t>(h->row_keys.size()));
        if (spills && h->key_in_row[static_cast<size_t>(k)]) continue;
        const ColumnRefNode* ref = h->key_columns[static_cast<size_t>(k)];
        if (Value* direct = ref && !ref->bound_value ? h->key_values[static_cast<size_t>(k)] : nullptr) {
            if (append_cell(stmt, &node->group_stage->longs, direct, &h->row_keys) == -1) return EXEC_ERROR;
            continue;
        }
        Value* v = eval_value(query->groups[k].expression, node->mem, stmt);
        if (!v) return EXEC_ERROR;
        const int rc = append_cell(stmt, &node->group_stage->longs, v, &h->row_keys);
        release_value(v->owner ? v->owner : node->mem, v);
        if (rc == -1) return EXEC_ERROR;
    }
    return 0;
}

// The first row past the hashed groups: which keys the spilled rows read
// from their columns' cells. The spilled buffer gets the other half of the
// budget, as the stage had it.
void start_spilling(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, GroupHash* h) {
    h->spilling = true;
    h->outside_keys = 0;
    std::vector<int32_t> key_cells(static_cast<size_t>(query->group_count));
    for (size_t k = 0; k < key_cells.size(); ++k) {
        h->key_in_row[k] = h->key_slots[k] >= 0 && h->key_columns[k] && !h->key_columns[k]->bound_value;
        if (!h->key_in_row[k]) key_cells[k] = h->outside_keys++;
    }
    for (size_t k = 0; k < key_cells.size(); ++k)
        if (h->key_in_row[k]) key_cells[k] = h->outside_keys + h->key_slots[k];
    h->spilled.open(std::move(key_cells), h->outside_keys + node->column_count, node->group_stage->memory_limit,
                    stmt->connection);
}

// The row past the hashed groups into the spilled rows: 0, or -1 posted.
// Apart from put_hashed_row, whose rows mostly go to their hashed groups.
[[gnu::noinline]] int spill_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, GroupHash* h) {
    if (!h->spilling) start_spilling(stmt, query, node, h);
    CellStage* stage = node->group_stage;
    std::string& row = h->spilled.row();
    for (int32_t k = 0; k < query->group_count; ++k)
        if (!h->key_in_row[static_cast<size_t>(k)]) {
            const char* cell = h->row_keys.data() + h->row_key_offsets[k];
            row.append(cell, static_cast<size_t>(cell_bytes(cell)));
        }
    for (int32_t s = 0; s < node->column_count; ++s) {
        Value* v = slot_value(stmt, query, node, s);
        if (!v || (!append_number_cell(v, &row) && append_cell(stmt, &stage->longs, v, &row) != 0)) return EXEC_ERROR;
    }
    return h->spilled.end_row(stmt, stage->widest, stage->long_cells);
}

// One joined row: into its hashed group, or into the spilled rows.
int put_hashed_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    GroupHash* h = node->group_hash;
    const auto key_of = [h](size_t group) { return h->groups[group].key(h->layout); };
    load_row_cells(&h->cells);
    // A row of a group already open needs no key cells when its hash key
    // comes straight from the keys' value records.
    int hashed = h->closed ? 0 : make_direct_hash_key(h);
    if (hashed == -1) return EXEC_ERROR;
    uint64_t hash = 0;
    if (hashed == 1) {
        hash = KeyIndex::hash_of(h->hash_key);
        const size_t found = h->index.find(h->hash_key, hash, key_of);
        if (found != KeyIndex::none) return accumulate_group_row(stmt, query, node, h, found);
    }
    // A new hashed group whose keys its row's cells hold needs no key cells;
    // nor does a row that is spilled for the keys its cells hold.
    const bool new_hashed = hashed == 1 && !h->full && h->bytes() < h->limit;
    if (!(new_hashed && keys_in_row(h))) {
        const bool spills = h->closed || (hashed == 1 && !new_hashed);
        if (spills && !h->spilling) start_spilling(stmt, query, node, h);
        if (load_row_keys(stmt, query, node, h, spills) != 0) return EXEC_ERROR;
    }
    if (hashed == 0 && !h->closed && make_hash_key(h)) {
        hashed = 1;
        hash = KeyIndex::hash_of(h->hash_key);
        const size_t found = h->index.find(h->hash_key, hash, key_of);
        if (found != KeyIndex::none) return accumulate_group_row(stmt, query, node, h, found);
    }
    if (hashed == 1 && !h->full && h->bytes() < h->limit) {
        h->groups.push_back(HashedGroup{nullptr});
        if (open_hashed_group(stmt, query, node, h) != 0) return EXEC_ERROR;
        const size_t group = h->groups.size() - 1;
        h->index.add(hash, group, key_of);
        return accumulate_group_row(stmt, query, node, h, group);
    }
    // A new group past the budget goes to the sort whole: no group is
    // hashed from here on, so none of its rows can meet a hashed one. The
    // groups already hashed keep taking their rows where their state is of
    // a fixed size; where it grows with the rows, or for a key that is not
    // hashed (which compare_dm may call equal to a hashed group's), the rows
    // of a hashed group must not come after its later rows: from here on
    // every row goes to the sort.
    if (hashed == 1 && h->growing.empty()) h->full = true;
    else h->closed = true;
    return spill_row(stmt, query, node, h);
}

// Loads a hashed group's first row into the tables' values.
int load_hashed_row(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, const HashedGroup& g) {
    const char* cell = g.row(node->group_hash->layout) + g.head()->slots_at;
    for (int32_t s = 0; s < node->column_count; ++s) {
        if (load_slot(stmt, query, node, s, cell) != 0) return EXEC_ERROR;
        cell += cell_bytes(cell);
    }
    return 0;
}

// The states of the group whose sorted rows are being read: opened for
// its first row, given to the functions once the group is whole, dropped
// should it end before (a failure posted).
class SortedGroupStates {
public:
    SortedGroupStates(GroupHash* h, mem_handle* mem) : h_(h), mem_(mem) {}
    SortedGroupStates(const SortedGroupStates&) = delete;
    SortedGroupStates& operator=(const SortedGroupStates&) = delete;
    ~SortedGroupStates() {
        if (open_)
            for (size_t i : h_->growing) drop_set_function_state(h_->functions[i], state(i));
    }
    // 0, or -1 posted.
    int open(Statement* stmt) {
        for (size_t i : h_->growing) state(i)->accumulation = nullptr;
        open_ = true;
        for (size_t i = 0; i < h_->functions.size(); ++i)
            if (open_set_function_state(h_->functions[i], mem_, state(i)) != 0) {
                post_error(stmt->diag, diag_state::memory);
                return EXEC_ERROR;
            }
        return 0;
    }
    // The current row into the states: 0, or -1 posted.
    int accumulate(Statement* stmt) {
        return accumulate_set_function_states(h_->functions.data(), h_->records.data(), states(), h_->state_at.data(),
                                              h_->functions.size(), stmt, mem_);
    }
    // 0, or -1 posted.
    int give(Statement* stmt) {
        for (size_t i = 0; i < h_->functions.size(); ++i)
            if (give_set_function(h_->functions[i], state(i), mem_) != 0) {
                post_error(stmt->diag, diag_state::memory);
                return EXEC_ERROR;
            }
        open_ = false;
        return 0;
    }

private:
    char* states() const { return reinterpret_cast<char*>(h_->sorted_states.data()); }
    SetFunctionState* state(size_t i) const { return reinterpret_cast<SetFunctionState*>(states() + h_->state_at[i]); }
    GroupHash* h_;
    mem_handle* mem_;
    bool open_ = false;
};

// Whether `source` is a derived table or join operand of `query`, or one
// nested in those.
bool operand_below(const PlanQuery* query, const PlanQuery* source) {
    for (ListElement* e = ListFirst(query->derived_queries); e; e = ListNext(e)) {
        const PlanQuery* q = static_cast<const PlanQuery*>(ListData(e));
        if (q == source || operand_below(q, source)) return true;
    }
    return false;
}

// Lays out the group record the spilled rows come out in and puts them in
// order: 0, or -1 posted.
int sort_spilled_rows(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    // Every row is in: the cells are as wide as their widest values.
    CellStage* stage = node->group_stage;
    GroupHash* h = node->group_hash;
    const int32_t keys_count = query->group_count;
    const int32_t outside = h->outside_keys;
    const int32_t cells = outside + node->column_count;
    std::vector<int32_t> key_lengths;
    try {
        key_lengths.resize(static_cast<size_t>(outside > 0 ? outside : 1));
        h->spill_cell_offsets.resize(static_cast<size_t>(cells > 0 ? cells : 1));
    } catch (const std::bad_alloc&) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    int32_t* offsets = h->spill_cell_offsets.data();
    const int64_t key_end = stage_lay_out(stmt, stage, 0, outside, 0, offsets, key_lengths.data());
    const int64_t end = key_end < 0 ? -1
                                    : stage_lay_out(stmt, stage, outside, node->column_count, key_end,
                                                    offsets + outside, node->slot_lengths);
    if (end < 0) return EXEC_ERROR;
    for (int32_t k = 0, at = 0; k < keys_count; ++k) {
        const int32_t slot = h->key_slots[static_cast<size_t>(k)];
        const bool in_row = h->key_in_row[static_cast<size_t>(k)];
        node->group_key_offsets[k] = in_row ? offsets[outside + slot] : offsets[at];
        query->groups[k].cell_length = in_row ? node->slot_lengths[slot] : key_lengths[static_cast<size_t>(at)];
        if (!in_row) ++at;
    }
    node->group_key_length = static_cast<int32_t>(key_end);
    node->group_record_length = static_cast<int32_t>(std::max<int64_t>(end, 1));
    node->group_current = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(node->group_record_length)));
    node->group_previous = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(node->group_record_length)));
    if (!node->group_current || !node->group_previous) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    std::memset(node->group_current, 0, static_cast<size_t>(node->group_record_length));
    std::memset(node->group_previous, 0, static_cast<size_t>(node->group_record_length));
    return h->spilled.finish(stmt);
}

// The next spilled row in key order, laid out in the group record
// `record`, always the node's current one (a row given back stays there):
// SORT_OK, SORT_END, or -1 posted.
int next_spilled_row(Statement* stmt, ExecNodeSelect* node, char* record) {
    GroupHash* h = node->group_hash;
    if (!h || !h->spilling) return SORT_END;
    if (h->spill_ungot) {
        h->spill_ungot = false;
        return SORT_OK;
    }
    int rc = 0;
    const char* cell = h->spilled.next(stmt, &rc);
    if (!cell) return rc == 0 ? static_cast<int>(SORT_END) : EXEC_ERROR;
    // Each cell to its place; what lies past a cell in its place is no part
    // of it (its head tells its length).
    for (const int32_t at : h->spill_cell_offsets) {
        const int32_t bytes = cell_bytes(cell);
        char* to = record + at;
        // A number's cell, or a short text's, in two moves that may overlap.
        if (bytes <= 16) {
            std::memcpy(to, cell, 8);
            std::memcpy(to + bytes - 8, cell + bytes - 8, 8);
        } else if (bytes <= 32) {
            std::memcpy(to, cell, 16);
            std::memcpy(to + bytes - 16, cell + bytes - 16, 16);
        } else {
            std::memcpy(to, cell, static_cast<size_t>(bytes));
        }
        cell += bytes;
    }
    return SORT_OK;
}

// Loads what a group's later row, the group record `record`, gives its set
// functions: the slots they read, or every slot.
int load_accumulated_cells(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, const char* record) {
    const GroupHash* h = node->group_hash;
    if (h->all_slots) return load_group_record(stmt, query, node, record);
    for (const int32_t s : h->accumulated_slots)
        if (load_slot(stmt, query, node, s, record + h->spill_cell_offsets[static_cast<size_t>(h->outside_keys + s)]) !=
            0)
            return EXEC_ERROR;
    return 0;
}

// The next next_spilled_row gives the row it last gave again: that row
// stays in the group record it went to, the only record it fills, which
// nothing else writes.
void unget_spilled_row(ExecNodeSelect* node) { node->group_hash->spill_ungot = true; }

// Decides whether the node's rows come straight from its plain scan and
// lists the value records each row marks: 0, or -1 posted.
int plan_scan_values(Statement* stmt, const PlanQuery* query, const ExecNodeSelect* node, GroupHash* h) {
    h->scan_values.clear();
    // A row whose back-end key is read with its values (read_row_values)
    // goes the joined rows' way.
    const TableRowWork* work = query->exec_node ? query->exec_node->table_work : nullptr;
    const bool keys = query->keyset && (!work || work[0].backend_keys);
    h->plain_scan = !keys && plain_scan(stmt, query, node);
    if (!h->plain_scan) return 0;
    Value** const values = query->column_values[0];
    try {
        for (int32_t c = 0; c < query->tables[0]->info.column_count; ++c)
            if (values[c]) h->scan_values.push_back(values[c]);
    } catch (const std::bad_alloc&) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    return 0;
}

} // namespace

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
    // The items of derived tables and join operands the query reads: their
    // rows show only the current one, so a group keeps them with its row.
    std::vector<std::pair<PlanQuery*, int32_t>> items;
    for (ListElement* e = ListFirst(query->column_references); e; e = ListNext(e)) {
        const ColumnRefNode* ref = static_cast<const ColumnRefNode*>(ListData(e));
        PlanQuery* source = ref->source_query;
        if (!source || ref->column_entry || ref->column_position < 0 || ref->column_position >= source->select_count ||
            (ref->select_item && ref->table_position == -1) || !operand_below(query, source))
            continue;
        const std::pair<PlanQuery*, int32_t> item{source, ref->column_position};
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    }
    slots += static_cast<int32_t>(items.size());
    const size_t n = static_cast<size_t>(slots > 0 ? slots : 1);
    node->slot_tables = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->slot_columns = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->slot_operands = static_cast<PlanQuery**>(tv_mem_alloc(node->mem, sizeof(PlanQuery*) * n));
    node->slot_shown = static_cast<Value**>(tv_mem_alloc(node->mem, sizeof(Value*) * n));
    node->slot_lengths = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * n));
    node->group_key_offsets =
        static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * static_cast<size_t>(query->group_count)));
    if (!node->slot_tables || !node->slot_columns || !node->slot_operands || !node->slot_shown ||
        !node->slot_lengths || !node->group_key_offsets) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    int32_t s = 0;
    for (int32_t t = 0; t < query->table_count; ++t) {
        const PlanTable* table = query->tables[t];
        if (!table->columns || !query->column_values || !query->column_values[t]) continue;
        for (int32_t c = 0; c < table->info.column_count; ++c) {
            if (!table->columns[c].used && !(table->fetch_marks && table->fetch_marks[c])) continue;
            node->slot_tables[s] = t;
            node->slot_operands[s] = nullptr;
            node->slot_shown[s] = nullptr;
            node->slot_columns[s++] = c;
        }
    }
    for (const auto& [source, item] : items) {
        // Typed as the operand types the item, as its row of NULLs is.
        Value* shown = NewValue(node->mem, 0);
        if (!shown) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        shown->type = std::max(sql_to_value_type(source->select_items[item]->sql_type), 0);
        shown->null_indicator = -1;
        node->slot_tables[s] = -1;
        node->slot_columns[s] = item;
        node->slot_operands[s] = source;
        node->slot_shown[s++] = shown;
    }
    node->column_count = slots;
    if (stage_open(stmt, node->mem, query->group_count + slots, &node->group_stage) != 0) return EXEC_ERROR;
    node->group_hash = new (std::nothrow) GroupHash;
    if (!node->group_hash) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    GroupHash* h = node->group_hash;
    for (List* list : {query->select_set_functions, query->having_set_functions})
        for (ListElement* e = ListFirst(list); e; e = ListNext(e)) {
            PlanSetFunction* f = static_cast<PlanSetFunction*>(ListData(e));
            if (set_function_grows(f)) h->growing.push_back(h->functions.size());
            h->functions.push_back(f);
            h->records.push_back(argument_record(query, f));
            h->state_at.push_back(h->state_bytes);
            h->state_bytes += static_cast<uint32_t>(set_function_state_bytes(f));
        }
    h->layout = GroupLayout::of(static_cast<size_t>(query->group_count), h->state_bytes);
    h->all_slots = false;
    for (size_t i = 0; i < h->functions.size() && !h->all_slots; ++i) {
        const SetFunctionNode* f = h->functions[i]->node;
        if (!h->records[i]) {
            h->all_slots = !f || f->function != SF_COUNT_ALL;
            continue;
        }
        int32_t slot = -1;
        for (int32_t s = 0; s < node->column_count && slot < 0; ++s)
            if (node->slot_tables[s] >= 0 &&
                query->column_values[node->slot_tables[s]][node->slot_columns[s]] == h->records[i])
                slot = s;
        h->all_slots = slot < 0;
        if (slot >= 0 &&
            std::find(h->accumulated_slots.begin(), h->accumulated_slots.end(), slot) == h->accumulated_slots.end())
            h->accumulated_slots.push_back(slot);
    }
    h->sorted_states.resize((h->state_bytes + sizeof(SetFunctionState) - 1) / sizeof(SetFunctionState));
    h->kinds.assign(static_cast<size_t>(query->group_count), KIND_UNSEEN);
    h->key_in_row.assign(static_cast<size_t>(query->group_count), 0);
    for (int32_t k = 0; k < query->group_count; ++k) {
        const Node* e = query->groups[k].expression;
        const ColumnRefNode* ref = e && e->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(e) : nullptr;
        h->key_columns.push_back(ref && !ref->source_query && !ref->select_item ? ref : nullptr);
        // The tables' value records stay the same for every row of the
        // execution: the key's is found once.
        h->key_values.push_back(h->key_columns.back()
                                    ? plain_column_at(query, ref->table_position, ref->column_position)
                                    : nullptr);
        int32_t slot = -1;
        for (int32_t s = 0; s < node->column_count && slot < 0 && h->key_values.back(); ++s)
            if (node->slot_tables[s] >= 0 &&
                query->column_values[node->slot_tables[s]][node->slot_columns[s]] == h->key_values.back())
                slot = s;
        h->key_slots.push_back(slot);
    }
    h->group_key_offsets.assign(static_cast<size_t>(query->group_count), 0);
    h->slot_offsets.assign(static_cast<size_t>(node->column_count), 0);
    if (plan_row_cells(stmt, query, &h->cells) != 0) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    // The sort gets the other half of the budget, should rows go to it.
    h->limit = sort_budget_bytes(stmt) / 2;
    node->fetch_fn = fetch_group_row;
    return 0;
}

int fill_group_sort(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    GroupHash* h = node->group_hash;
    if (plan_scan_values(stmt, query, node, h) != 0) return EXEC_ERROR;
    TableScan* const scan = h->plain_scan ? node->branches[0].scan_order[0] : nullptr;
    const int32_t marked = static_cast<int32_t>(h->scan_values.size());
    int result = 0;
    for (;;) {
        const int rc = scan ? next_scan_row(scan, h->scan_values.data(), marked) : next_joined_row(stmt, node);
        if (rc == 100) break;
        if (rc == -1) return EXEC_ERROR;
        result = merge(result, rc);
        if (put_hashed_row(stmt, query, node) == -1) return EXEC_ERROR;
    }
    if (!order_by_integer_key(h, query->group_count)) {
        h->order.resize(h->groups.size());
        for (size_t i = 0; i < h->order.size(); ++i) h->order[i] = i;
        std::stable_sort(h->order.begin(), h->order.end(), [&](size_t a, size_t b) {
            const HashedGroup &x = h->groups[a], &y = h->groups[b];
            return compare_keys(query->group_count, x.row(h->layout), x.key_offsets(), y.row(h->layout),
                                y.key_offsets()) < 0;
        });
    }
    h->next = 0;
    h->index.clear();
    // No row went past the hashed groups.
    if (h->spilled.rows() == 0) return result;
    return sort_spilled_rows(stmt, query, node) == 0 ? result : -1;
}

int fetch_group_row(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int result = 0;
    if (!node->group_filled) {
        node->group_filled = 1;
        const int filled = fill_group_sort(stmt, node);
        if (filled == -1) return EXEC_ERROR;
        result = filled;
    }
    GroupHash* h = node->group_hash;
    char* current = node->group_current;
    char* previous = node->group_previous;
    const size_t length = static_cast<size_t>(node->group_record_length);
    const int32_t key_count = query->group_count;
    for (;;) {
        // The next group opens with the smaller of the next hashed group
        // and the next sorted row.
        int rc = h && h->spilling ? next_spilled_row(stmt, node, current) : static_cast<int>(SORT_END);
        if (rc == EXEC_ERROR) return EXEC_ERROR;
        HashedGroup* hashed = h && h->next < h->order.size() ? &h->groups[h->order[h->next]] : nullptr;
        if (!hashed && rc == SORT_END) return EXEC_NO_DATA;
        SortedGroupStates sorted(h, node->mem);
        // The hashed group's key against the sorted row's, which the first
        // test for the group's sorted rows below asks again: -1, 0 or 1, or
        // 2 when it is still to be compared.
        int against_sorted = 2;
        if (hashed && rc == SORT_OK) {
            const int c = compare_keys(key_count, hashed->row(h->layout), hashed->key_offsets(), current,
                                       node->group_key_offsets);
            if (c > 0) hashed = nullptr;
            else against_sorted = c < 0 ? -1 : 0;
        }
        // The group's key: the hashed group's cells, else its first sorted row's.
        const char* key_row = previous;
        const int32_t* key_offsets = node->group_key_offsets;
        if (hashed) {
            ++h->next;
            for (size_t i = 0; i < h->functions.size(); ++i)
                if (give_set_function(h->functions[i], hashed->state(h->layout, h->state_at[i]), node->mem) != 0) {
                    post_error(stmt->diag, diag_state::memory);
                    return EXEC_ERROR;
                }
            key_row = hashed->row(h->layout);
            key_offsets = hashed->key_offsets();
        } else {
            if (sorted.open(stmt) != 0) return EXEC_ERROR;
            // The group's first row is kept: its values are the ones the
            // group shows, as DISTINCT shows the first of equal rows.
            std::memcpy(previous, current, length);
            if (load_group_record(stmt, query, node, current) != 0) return EXEC_ERROR;
            if (sorted.accumulate(stmt) != 0) return EXEC_ERROR;
            if ((rc = next_spilled_row(stmt, node, current)) == EXEC_ERROR) return EXEC_ERROR;
        }
        // The sorted rows of the group's key.
        bool later_rows = false;
        while (rc == SORT_OK && (against_sorted != 2 ? std::exchange(against_sorted, 2) == 0
                                                     : compare_keys(key_count, key_row, key_offsets, current,
                                                                    node->group_key_offsets) == 0)) {
            later_rows = true;
            if (load_accumulated_cells(stmt, query, node, current) != 0) return EXEC_ERROR;
            if ((hashed ? accumulate_row(stmt, query, node) : sorted.accumulate(stmt)) != 0) return EXEC_ERROR;
            if ((rc = next_spilled_row(stmt, node, current)) == EXEC_ERROR) return EXEC_ERROR;
        }
        if (!hashed && sorted.give(stmt) != 0) return EXEC_ERROR;
        if (rc == SORT_OK) unget_spilled_row(node);
        // The values show the group's first row again; a sorted group of
        // one row still shows it.
        if (hashed ? load_hashed_row(stmt, query, node, *hashed) != 0
                   : later_rows && load_group_record(stmt, query, node, previous) != 0)
            return EXEC_ERROR;
        const int having = eval_having(stmt, query, node);
        if (having == -1) return EXEC_ERROR;
        if (having == 1) break;
    }
    return deliver_row(stmt, query, node, result);
}

bool group_slot_column(const ExecNodeSelect* node, int32_t table, int32_t column) {
    if (!node || node->fetch_fn != fetch_group_row || table < 0) return false;
    for (int32_t s = 0; s < node->column_count; ++s)
        if (node->slot_tables[s] == table && node->slot_columns[s] == column) return true;
    return false;
}

int aggregate_all_rows(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (start_set_functions(stmt, query, node) != 0) return EXEC_ERROR;
    int64_t counted = 0;
    const int by_backend = node->table_count > 0 ? count_on_backend(stmt, query, node, &counted) : 0;
    if (by_backend == -1) return EXEC_ERROR;
    if (by_backend == 1) {
        static_cast<PlanSetFunction*>(ListData(ListFirst(query->select_set_functions)))->count = counted;
        return counted > 0 ? 0 : 100;
    }
    int result = 0;
    bool any = false;
    for (;;) {
        const int rc = node->table_count > 0 ? next_joined_row(stmt, node) : (any ? 100 : 0);
        if (rc == 100) break;
        if (rc == -1) return EXEC_ERROR;
        any = true;
        result = merge(result, rc);
        if (accumulate_row(stmt, query, node) != 0) return EXEC_ERROR;
        if (mark_deferred_columns(stmt, query) == -1) return EXEC_ERROR;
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
    if (open_output_cells(stmt, node->mem, &cells) != 0) return EXEC_ERROR;
    if (stage_open(stmt, node->mem, cells->count, &cells->stage) != 0) return EXEC_ERROR;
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
    if (rc == -1) return EXEC_ERROR;
    const int64_t end = stage_lay_out(stmt, cells->stage, 0, cells->count, 0, cells->offsets, cells->lengths);
    if (end < 0) return EXEC_ERROR;
    query->distinct_record_length = static_cast<int32_t>(std::max<int64_t>(end, 1));
    SortKey* keys = new_keys(stmt, node->mem, cells->count);
    char* record = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(query->distinct_record_length)));
    if (!keys || !record) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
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
        return EXEC_ERROR;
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
        if (filled == -1) return EXEC_ERROR;
        result = filled;
    }
    if (!query->distinct_sort) return EXEC_NO_DATA;
    // The record lives in the node's memory for the length of one call.
    char* record = static_cast<char*>(tv_mem_alloc(node->mem, static_cast<size_t>(query->distinct_record_length)));
    if (!record) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    const int rc = sort_get(query->distinct_sort, record);
    if (rc != SORT_OK) {
        tv_mem_free(node->mem, record);
        if (rc == SORT_END) return EXEC_NO_DATA;
        post_sort_failure(stmt, query->distinct_sort, rc);
        return EXEC_ERROR;
    }
    const int got = get_output_cells(stmt, node->distinct_cells, record);
    tv_mem_free(node->mem, record);
    if (got != 0) return EXEC_ERROR;
    return finish_delivery(stmt, node, result);
}

void close_grouping(PlanQuery* query, ExecNodeSelect* node) {
    delete node->group_hash;
    node->group_hash = nullptr;
    stage_close(node->group_stage);
    node->group_stage = nullptr;
    if (query && query->distinct_sort) sort_close(query->distinct_sort);
    if (query) query->distinct_sort = nullptr;
    close_output_cells(node->distinct_cells);
    node->distinct_cells = nullptr;
}
