// The current row's columns into the application's bound buffers.
#include "dataio.h"
#include "evaluate.h"
#include "grouping.h"
#include "select_exec.h"
#include "rowset_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

using namespace rowset_detail;

bool direct_form(const Statement* stmt, int32_t c_type, int64_t capacity, KDXCell* cell) {
    cell->form = 0;
    cell->width = 0;
    cell->low = cell->high = 0;
    auto integer = [cell](int32_t width, int64_t low, int64_t high) {
        cell->form = KDX_CELL_INTEGER;
        cell->width = width;
        cell->low = low;
        cell->high = high;
    };
    switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG: integer(4, INT32_MIN, INT32_MAX); break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: integer(2, INT16_MIN, INT16_MAX); break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: integer(1, INT8_MIN, INT8_MAX); break;
    case SQL_C_BIT: integer(1, 0, 1); break;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: integer(8, INT64_MIN, INT64_MAX); break;
    case SQL_C_DOUBLE: cell->form = KDX_CELL_DOUBLE; break;
    case SQL_C_CHAR:
        if (capacity > 0 && stmt->max_length <= 0) cell->form = KDX_CELL_TEXT;
        break;
    case SQL_C_WCHAR:
        if (capacity > 0 && stmt->max_length <= 0) cell->form = KDX_CELL_WTEXT;
        break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: cell->form = KDX_CELL_TIMESTAMP; break;
    default: break;
    }
    cell->capacity = capacity;
    return cell->form != 0;
}

namespace {

// A bound column's direct form (none for a column without a buffer or one
// whose upper half a transfer clears).
void choose_form(const Statement* stmt, BoundTransfer* b) {
    KDXCell cell{};
    b->form = b->data && !b->clear_upper && direct_form(stmt, b->c_type, b->element, &cell) ? cell.form : 0;
    b->width = cell.width;
    b->low = cell.low;
    b->high = cell.high;
}

// Whether the record still owes the current row's value of its expression.
inline bool value_owed(const DescriptorRecord* r) {
    return r->deferred && r->deferred_pending && !r->null_mark_request;
}

// The value record of the record's plain column (plain_column_value), its
// place looked up again only when the plan or the expression changed.
inline Value* place_value(const Statement* stmt, const DescriptorRecord* r, PlainPlace& place) {
    if (place.seen_plan != stmt->current_plan || place.seen_expression != r->deferred_expression || !place.seen_plan) {
        place.seen_plan = stmt->current_plan;
        place.seen_expression = r->deferred_expression;
        // The place is checked against the query's tables once; its
        // value is read anew at every row.
        if (!plain_column_place(r, &place.query, &place.table, &place.column) ||
            !plain_column_at(place.query, place.table, place.column))
            place.query = nullptr;
    }
    if (!place.query) return nullptr;
    Value** values = place.query->column_values ? place.query->column_values[place.table] : nullptr;
    Value* v = values ? values[place.column] : nullptr;
    return v && v->type != VT_LONG_STRING && v->type != VT_LONG_BINARY ? v : nullptr;
}

// Whether a value's type is one of these.
inline bool in_form(const Value* v, uint64_t value_types) {
    return static_cast<uint32_t>(v->type) < 64 && ((value_types >> v->type) & 1);
}

// Whether the row value is still to be read and reads in a form whose
// value types are these.
inline bool reads_in_form(const Value& v, uint64_t value_types) { return v.fetch_pending && in_form(&v, value_types); }
inline bool reads_in_form(const Value* v, uint64_t value_types) { return v && reads_in_form(*v, value_types); }

// The record's plain column value at this row.
inline Value* plain_value(const Statement* stmt, const DescriptorRecord* r, PlainPlace& place) {
    return value_owed(r) ? place_value(stmt, r, place) : nullptr;
}
Value* plain_value(const Statement* stmt, BoundTransfer& b) { return plain_value(stmt, b.record, b.place); }

// Whether the statement's rows come from a plain projection (plain_rows):
// every row of a call then reads the same value records.
bool plain_projection_rows(const Statement* stmt) {
    const Node* plan = static_cast<const Node*>(stmt->current_plan);
    if (!plan || plan->kind != PLAN_QUERY) return false;
    const ExecNodeSelect* node = node_cast<PlanQuery>(plan)->exec_node;
    return node && node->plain_rows;
}

// The row value types that read in the form: numbers as numbers, texts
// as texts, timestamps as timestamps.
uint64_t form_value_types(int32_t form) {
    auto bit = [](int32_t type) { return uint64_t{1} << type; };
    switch (form) {
    case KDX_CELL_INTEGER:
    case KDX_CELL_DOUBLE: return bit(VT_INTEGER) | bit(VT_BIGINT) | bit(VT_DOUBLE);
    case KDX_CELL_TEXT:
    case KDX_CELL_WTEXT: return bit(VT_STRING);
    case KDX_CELL_TIMESTAMP: return bit(VT_TIMESTAMP);
    default: return 0;
    }
}

// The fields of an application record and its implementation record that
// a transfer plan reads.
TransferBasis::Record basis_record(const DescriptorRecord& a, const DescriptorRecord& r) {
    return {a.data_ptr,     a.indicator_ptr,          a.octet_length_ptr, a.octet_length,
            a.concise_type, a.datetime_interval_code, r.concise_type,     r.materialised != 0};
}

// The records a plan covers: those both descriptors have.
int32_t basis_last(const Descriptor* ard, const Descriptor* ird) { return std::min(ard->count, ird->count); }

// The bindings' basis as the statement's descriptors hold it now.
void read_basis(Statement* stmt, TransferBasis* basis) {
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    basis->ard = ard;
    basis->ird = ird;
    basis->ard_records = ard->records;
    basis->ird_records = ird->records;
    basis->ard_count = ard->count;
    basis->ird_count = ird->count;
    basis->bind_type = ard->bind_type;
    basis->bind_offset_ptr = ard->bind_offset_ptr;
    basis->rowset_size = rowset_size(stmt);
    basis->max_length = stmt->max_length;
    basis->records.clear();
    for (int32_t j = 0, last = basis_last(ard, ird); j <= last; ++j)
        basis->records.push_back(basis_record(ard->records[j], ird->records[j]));
}

// Whether the bindings still read as the plan's basis says, without
// building a new one. Every call of a rowset of one asks: the headers and
// the arrays first, then (unless `records_unchanged`) each record's fields
// where they lie.
bool basis_holds(Statement* stmt, const TransferBasis& basis, bool records_unchanged) {
    const Descriptor* ard = stmt->cur_ard;
    const Descriptor* ird = stmt->cur_ird;
    if (basis.ard != ard || basis.ird != ird || basis.ard_records != ard->records ||
        basis.ird_records != ird->records || basis.ard_count != ard->count || basis.ird_count != ird->count ||
        basis.bind_type != ard->bind_type || basis.bind_offset_ptr != ard->bind_offset_ptr ||
        basis.rowset_size != rowset_size(stmt) || basis.max_length != stmt->max_length)
        return false;
    if (records_unchanged) return true;
    const int32_t last = basis_last(ard, ird);
    if (basis.records.size() != static_cast<size_t>(last + 1)) return false;
    const DescriptorRecord* const a = ard->records;
    const DescriptorRecord* const r = ird->records;
    const TransferBasis::Record* const kept = basis.records.data();
    for (int32_t j = 0; j <= last; ++j)
        if (!(basis_record(a[j], r[j]) == kept[j])) return false;
    return true;
}

// The bindings as this transfer reads them: the descriptors' fields, the
// element sizes and steps and the buffers of slot 0 (the bind offset is
// added at each call). A plain column's row value is found at each slot: the rows of
// one rowset may come from several queries (the branches of a UNION), each
// with row values of its own.
void plan_transfer(Statement* stmt, std::vector<BoundTransfer>* plan, std::vector<KDXCell>* cells,
                   std::vector<int32_t>* direct, TransferBasis* basis) {
    plan->clear();
    cells->clear();
    direct->clear();
    if (basis) read_basis(stmt, basis);
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    // A 32-bit unsigned target declared 8 bytes long gets its upper half
    // cleared, but only where those bytes are the element's own: in a
    // column-wise array of several rows they belong to the next row (or
    // lie past the array's end).
    const bool own_eight = ard->bind_type > 0 || rowset_size(stmt) == 1;
    for (int32_t j = 0; j <= ard->count && j <= ird->count; ++j) {
        DescriptorRecord& a = ard->records[j];
        DescriptorRecord& r = ird->records[j];
        if (!r.materialised) continue;
        if (!a.data_ptr && !a.indicator_ptr && !a.octet_length_ptr) continue;
        BoundTransfer b{};
        b.column = j;
        b.record = &r;
        b.c_type = a.concise_type;
        b.interval_code = a.datetime_interval_code;
        if (b.c_type == SQL_C_DEFAULT) {
            const bool own = r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DECIMAL ||
                             r.concise_type == SQL_BIGINT;
            b.element = get_buffer_length(a.octet_length, own ? SQL_C_DEFAULT : r.concise_type);
        } else {
            b.element = get_buffer_length(a.octet_length, b.c_type);
        }
        b.step = ard->bind_type > 0 ? ard->bind_type : b.element;
        b.length_step = ard->bind_type > 0 ? ard->bind_type : int64_t{sizeof(SQLLEN)};
        b.data = static_cast<char*>(a.data_ptr);
        b.indicator = a.indicator_ptr;
        b.octet_length = a.octet_length_ptr;
        b.clear_upper = b.data && b.c_type == SQL_C_ULONG && a.octet_length == 8 && own_eight;
        choose_form(stmt, &b);
        b.place = PlainPlace{};
        b.cell = -1;
        if (b.form) {
            KDXCell cell{};
            cell.form = b.form;
            cell.width = b.width;
            cell.low = b.low;
            cell.high = b.high;
            cell.capacity = b.element;
            b.cell = static_cast<int32_t>(cells->size());
            b.value_types = form_value_types(b.form);
            cells->push_back(cell);
            direct->push_back(static_cast<int32_t>(plan->size()));
        }
        plan->push_back(b);
    }
}

// The back-ends of the row's tables held while their plain columns are
// read (DALHoldRow): a row takes each back-end's lock once rather than once
// per column. Nothing else runs under a hold: an expression column's
// evaluation, which may reach further, lets every hold go first.
class row_holds {
public:
    row_holds() {}
    row_holds(const row_holds&) = delete;
    row_holds& operator=(const row_holds&) = delete;
    ~row_holds() { release(); }

    void take(DALIterator* it) {
        if (!it) return;
        for (int i = 0; i < count_; ++i)
            if (held_[i].iterator == it) return;
        if (count_ == capacity) return; // read without a hold
        std::construct_at(&held_[count_], Held{it, DALHoldRow(it)});
        ++count_;
    }
    void release() {
        while (count_ > 0) DALReleaseRow(&held_[--count_].hold);
    }

private:
    static constexpr int capacity = 8;
    struct Held {
        DALIterator* iterator;
        DALRowHold hold;
    };
    // Only the first count_ entries are set: a row that holds nothing
    // (no plain column among those left to this reading) writes none.
    union {
        Held held_[capacity];
    };
    int count_ = 0;
};

// A text cell larger than this is read into the application's buffer at
// its own read, not staged with the row.
constexpr int64_t staged_capacity_limit = 4096;

// The load's cells: one per column whose last read had a direct form and a
// plain projection's value record, each into the column's staging.
void plan_getdata_cells(Statement* stmt, TransferPlan& t) {
    auto& columns = t.getdata_columns;
    const Descriptor* ird = stmt->cur_ird;
    t.getdata_cells.clear();
    t.getdata_feeds.clear();
    for (size_t j = 1; j < columns.size(); ++j) {
        auto& kept = columns[j];
        kept.load_cell = -1;
        const bool text = kept.cell.form == KDX_CELL_TEXT || kept.cell.form == KDX_CELL_WTEXT;
        // A column past the result's records is read on its own (and the
        // load asks each row of its cells' records and values alone).
        if (!kept.cell.form || kept.fixed_plan != stmt->current_plan || !kept.fixed_value ||
            (text && kept.cell.capacity > staged_capacity_limit) || static_cast<int32_t>(j) > ird->count)
            continue;
        const size_t need = text ? static_cast<size_t>(kept.cell.capacity) : sizeof(SQL_TIMESTAMP_STRUCT);
        if (kept.staged.size() < need) kept.staged.resize(need);
        KDXCell cell = kept.cell;
        cell.data = kept.staged.data();
        cell.length = &kept.staged_length;
        cell.indicator = &kept.staged_length;
        kept.load_cell = static_cast<int32_t>(t.getdata_cells.size());
        t.getdata_cells.push_back(cell);
        t.getdata_feeds.push_back({&ird->records[j], kept.place.seen_expression, kept.fixed_value, kept.value_types, &kept});
    }
    t.getdata_cells_plan = stmt->current_plan;
    t.getdata_cells_records = ird->records;
    t.getdata_cells_count = ird->count;
    t.getdata_cells_dirty = false;
}

// The row's load: the cells of the columns whose values this row holds in
// the same iterator, read in one back-end call. The others are skipped, and
// read on their own.
void load_getdata_row(Statement* stmt, TransferPlan& t, const void* source) {
    const Descriptor* ird = stmt->cur_ird;
    if (t.getdata_cells_dirty || t.getdata_cells_plan != stmt->current_plan ||
        t.getdata_cells_records != ird->records || t.getdata_cells_count != ird->count)
        plan_getdata_cells(stmt, t);
    const uint64_t serial = ++t.getdata_load;
    t.getdata_loaded = true;
    int32_t asked = 0;
    KDXCell* const cells = t.getdata_cells.data();
    const TransferPlan::LoadFeed* const feeds = t.getdata_feeds.data();
    const size_t cell_count = t.getdata_cells.size();
    for (size_t i = 0; i < cell_count; ++i) {
        const TransferPlan::LoadFeed& f = feeds[i];
        KDXCell& cell = cells[i];
        const DescriptorRecord* r = f.record;
        const Value* v = f.value;
        cell.done = 0;
        cell.column = 0;
        if (f.expression != r->deferred_expression || !value_owed(r) || !reads_in_form(*v, f.value_types) ||
            v->fetch_source != source)
            continue;
        cell.column = v->fetch_column;
        f.column->load_serial = serial;
        ++asked;
    }
    // The back-end counts the cells it wrote: nearly always every one asked.
    // A cell it left (its value without the form) is numbered one before the
    // load, a number no load has and the next row's first read passes by, so
    // that the later reads need not look at the cell itself.
    if (cell_count &&
        DALGetCells(static_cast<DALIterator*>(const_cast<void*>(source)), cells, static_cast<int32_t>(cell_count)) != asked)
        for (size_t i = 0; i < cell_count; ++i)
            if (cells[i].column && !cells[i].done) feeds[i].column->load_serial = serial - 1;
}

} // namespace

void rowset_forget_loaded_cell(Statement* stmt, int32_t column) {
    if (!stmt->rowset || column < 1) return;
    auto& columns = stmt->rowset->transfer.getdata_columns;
    if (static_cast<size_t>(column) < columns.size()) columns[static_cast<size_t>(column)].load_serial = 0;
}

bool read_direct_cell(Statement* stmt, int32_t column, int32_t c_type, void* target, int32_t buffer_length,
                      SQLLEN* length_or_indicator, bool new_row) {
    // Before anything that may leave the read to the general way: no read
    // of the new row may copy the last row's cells.
    if (new_row && stmt->rowset) {
        stmt->rowset->transfer.getdata_loaded = false;
        ++stmt->rowset->transfer.getdata_load;
    }
    Descriptor* ird = stmt->cur_ird;
    // Without an indicator the general path reads the value: it knows what
    // a NULL without one is (22002), and writes no length to nowhere.
    if (!target || !length_or_indicator || column < 1 || !ird || !ird->records || column > ird->count) return false;
    const DescriptorRecord* r = &ird->records[column];
    if (!value_owed(r)) return false;
    KDXCell own;
    KDXCell* cell = &own;
    const Value* v;
    uint64_t value_types;
    TransferPlan* plan = nullptr;
    if (RowsetCache* cache = stmt->rowset) {
        plan = &cache->transfer;
        // The column's form and the place of its value are kept with the
        // result set's cache from one row to the next.
        auto& columns = cache->transfer.getdata_columns;
        if (columns.size() <= static_cast<size_t>(column)) {
            columns.resize(static_cast<size_t>(column) + 1);
            plan->getdata_cells_dirty = true;
        }
        auto& kept = columns[static_cast<size_t>(column)];
        if (kept.c_type != c_type || kept.buffer_length != buffer_length || kept.max_length != stmt->max_length) {
            kept.c_type = c_type;
            kept.buffer_length = buffer_length;
            kept.max_length = stmt->max_length;
            direct_form(stmt, c_type, buffer_length, &kept.cell);
            kept.value_types = form_value_types(kept.cell.form);
            kept.load_serial = 0; // staged in another form, if at all
            plan->getdata_cells_dirty = true;
        }
        if (!kept.cell.form) return false;
        cell = &kept.cell;
        value_types = kept.value_types;
        // A plain projection's value records are its execution's, as is
        // this cache: the column's is looked up once for the plan.
        if (kept.fixed_plan && kept.fixed_plan == stmt->current_plan &&
            kept.place.seen_expression == r->deferred_expression) {
            v = kept.fixed_value;
        } else {
            v = place_value(stmt, r, kept.place);
            kept.fixed_value = v;
            kept.fixed_plan = v && plain_projection_rows(stmt) ? stmt->current_plan : nullptr;
            kept.load_serial = 0;
            plan->getdata_cells_dirty = true;
        }
        if (reads_in_form(v, value_types) && kept.fixed_plan) {
            // The row's first read loads it; the reads after it copy.
            if (!plan->getdata_loaded) load_getdata_row(stmt, *plan, v->fetch_source);
            // Left by the load: its value is read the general way.
            if (kept.load_serial == plan->getdata_load - 1) return false;
            if (kept.load_serial == plan->getdata_load) {
                copy_loaded_cell(kept.cell, kept.staged.data(), kept.staged_length, target);
                *length_or_indicator = kept.staged_length;
                return true;
            }
        }
    } else {
        if (!direct_form(stmt, c_type, buffer_length, &own)) return false;
        value_types = form_value_types(own.form);
        v = plain_column_value(r);
    }
    if (!v || !v->fetch_pending || static_cast<uint32_t>(v->type) >= 64 || !((value_types >> v->type) & 1))
        return false;
    cell->column = v->fetch_column;
    cell->done = 0;
    cell->data = target;
    cell->length = length_or_indicator;
    cell->indicator = length_or_indicator;
    return DALGetCells(static_cast<DALIterator*>(v->fetch_source), cell, 1) == 1;
}

namespace rowset_detail {

transfer_pass::transfer_pass(RowsetCache* cache) : plan_(cache ? &cache->transfer : nullptr) {
    if (!plan_) return;
    outer_ = plan_->in_pass;
    plan_->in_pass = true;
    plan_->checked = false;
}

transfer_pass::~transfer_pass() {
    if (!plan_) return;
    plan_->in_pass = outer_;
    plan_->checked = false;
}

} // namespace rowset_detail

int transfer_bound_columns(Statement* stmt) { return transfer_row(stmt, false); }

namespace {

// A length or indicator buffer of row slot s.
SQLLEN* slot_length(SQLLEN* p, SQLLEN bind_offset, int64_t step, int64_t s) {
    return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + bind_offset + step * s) : nullptr;
}

// A cached result's plan, checked against the bindings (or worked out
// anew) at the first slot of a call; the values of a plain projection
// looked up with it, and the feeds that point its cells made.
void check_plan(Statement* stmt, RowsetCache* cache) {
    TransferPlan& t = cache->transfer;
    bool replanned = false;
    // In the statement's own SQLFetch, the call's number on its
    // connection: when no call came between this fetch and the one
    // the basis was checked in, no record of either descriptor can
    // have been written (only calls write them: the application's
    // bindings, a describe at prepare or execute).
    const Connection* connection = stmt->connection;
    const uint64_t call = connection && connection->fetching == stmt ? connection->call_serial : 0;
    const bool records_unchanged = call && t.basis_call && call == t.basis_call + 1;
    if (!t.planned || !basis_holds(stmt, t.basis, records_unchanged)) {
        plan_transfer(stmt, &t.columns, &t.cells, &t.direct, &t.basis);
        t.planned = true;
        replanned = true;
        t.grouped_plan = t.grouped_tried = nullptr;
    }
    t.basis_call = call;
    t.offset = stmt->cur_ard->bind_offset_ptr ? *stmt->cur_ard->bind_offset_ptr : 0;
    // A plain projection's value records are its execution's, as
    // is this cache: they are looked up again only when the plan
    // is, so that a rowset of one row pays for them once too.
    const bool fixed = t.in_pass && plain_projection_rows(stmt);
    if (fixed && (replanned || !t.values_fixed || t.fixed_plan != stmt->current_plan)) {
        t.cell_values.resize(t.cells.size());
        // Every row sets one iterator in all the pending values of
        // a table (next_plain_row, the joined rows, the keyset's
        // re-read): cells whose values are of one table read
        // through one iterator, whichever it is at a row.
        const PlainPlace* first = nullptr;
        t.one_table = true;
        for (size_t i = 0; i < t.cells.size(); ++i) {
            BoundTransfer& b = t.columns[static_cast<size_t>(t.direct[i])];
            t.cell_values[i] = place_value(stmt, b.record, b.place);
            if (!t.cell_values[i]) continue;
            if (!first) first = &b.place;
            else if (b.place.query != first->query || b.place.table != first->table) t.one_table = false;
        }
        t.fixed_plan = stmt->current_plan;
        t.fed = false;
    }
    t.values_fixed = fixed;
    if (fixed && t.one_table && (!t.fed || t.fed_offset != t.offset)) {
        auto at = [&t](const void* p) { return p ? reinterpret_cast<uintptr_t>(p) + t.offset : 0; };
        t.feeds.resize(t.cells.size());
        for (size_t i = 0; i < t.cells.size(); ++i) {
            const BoundTransfer& b = t.columns[static_cast<size_t>(t.direct[i])];
            t.feeds[i] = {b.record,
                          b.record->deferred ? t.cell_values[i] : nullptr,
                          b.value_types,
                          at(b.data),
                          at(b.octet_length),
                          at(b.indicator),
                          b.step,
                          b.octet_length ? b.length_step : 0,
                          b.indicator ? b.length_step : 0,
                          b.indicator == b.octet_length};
        }
        t.fed = true;
        t.fed_offset = t.offset;
        t.slot_pointed.clear();
        t.slot_cells.clear();
    }
}

// The cells a row's plain columns are asked for, pointed at slot s's
// buffers, and the iterator that reads them: one when every cell left to
// the back-end is one iterator's (the tables of a join have one each).
struct PointedCells {
    KDXCell* cells;
    DALIterator* source = nullptr;
    bool one_source = true;
};

// The values of one table, fed by the plan: their iterator is any one's.
PointedCells point_fed_cells(TransferPlan& t, int64_t s, bool plain_row) {
    const size_t cell_count = t.cells.size();
    const TransferPlan::CellFeed* feed = t.feeds.data();
    const Value* read = nullptr;
    const auto owed = [](const TransferPlan::CellFeed& f) {
        return f.record->deferred_pending && !f.record->null_mark_request && reads_in_form(f.value, f.value_types);
    };
    // A slot's cells are pointed at its buffers at its first row after
    // the feeds are made; a skipped cell keeps them.
    const size_t slot = static_cast<size_t>(s) % TransferPlan::pointed_slots;
    if (slot >= t.slot_pointed.size()) {
        t.slot_pointed.resize(slot + 1, 0);
        t.slot_cells.resize((slot + 1) * cell_count);
    }
    KDXCell* const slot_at = t.slot_cells.data() + slot * cell_count;
    if (t.slot_pointed[slot] != s + 1) {
        const KDXCell* const cell_at = t.cells.data();
        for (size_t i = 0; i < cell_count; ++i) {
            const TransferPlan::CellFeed& f = feed[i];
            KDXCell& cell = slot_at[i];
            cell = cell_at[i];
            cell.data = reinterpret_cast<char*>(f.data + f.data_step * s);
            SQLLEN* const length = reinterpret_cast<SQLLEN*>(f.length + f.length_step * s);
            cell.length = length;
            cell.indicator = f.one_length ? length : reinterpret_cast<SQLLEN*>(f.indicator + f.indicator_step * s);
        }
        t.slot_pointed[slot] = s + 1;
    }
    if (plain_row) {
        // The row was just taken from the scan and its records marked:
        // every record with a value owes it, and every value is pending
        // (next_plain_rowset_row); only a value's type may have left the
        // form since the feeds were made.
        for (KDXCell *cell = slot_at, *const end = slot_at + cell_count; cell < end; ++cell, ++feed) {
            cell->done = 0;
            const Value* v = feed->value;
            const bool due = v && in_form(v, feed->value_types);
            if (due) read = v;
            cell->column = due ? v->fetch_column : 0;
        }
    } else {
        for (KDXCell *cell = slot_at, *const end = slot_at + cell_count; cell < end; ++cell, ++feed) {
            cell->done = 0;
            const bool due = owed(*feed);
            if (due) read = feed->value;
            cell->column = due ? feed->value->fetch_column : 0;
        }
    }
    PointedCells pointed{slot_at};
    if (read) pointed.source = static_cast<DALIterator*>(read->fetch_source);
    return pointed;
}

// Any other plan's cells: each value looked up, and each cell left for the
// general reading (the back-end skips it) unless its value is the row's
// and reads in the cell's form.
PointedCells point_cells(Statement* stmt, const RowsetCache* cache, TransferPlan& kept, SQLLEN bind_offset, int64_t s) {
    const size_t cell_count = kept.cells.size();
    PointedCells pointed{kept.cells.data()};
    kept.cell_sources.resize(cell_count);
    DALIterator** const from_at = kept.cell_sources.data();
    Value* const* const fixed = cache && cache->transfer.values_fixed ? cache->transfer.cell_values.data() : nullptr;
    for (size_t i = 0; i < cell_count; ++i) {
        BoundTransfer& b = kept.columns[static_cast<size_t>(kept.direct[i])];
        const Value* v = fixed ? (value_owed(b.record) ? fixed[i] : nullptr) : plain_value(stmt, b);
        KDXCell& cell = pointed.cells[i];
        cell.done = 0; // a back-end that cannot read the row leaves it so
        DALIterator* from = nullptr;
        if (!reads_in_form(v, b.value_types)) {
            cell.column = 0;
        } else {
            cell.column = v->fetch_column;
            cell.data = b.data + bind_offset + b.step * s;
            cell.length = slot_length(b.octet_length, bind_offset, b.length_step, s);
            cell.indicator = slot_length(b.indicator, bind_offset, b.length_step, s);
            from = static_cast<DALIterator*>(v->fetch_source);
        }
        from_at[i] = from;
        if (!from) continue;
        if (!pointed.source) pointed.source = from;
        else if (from != pointed.source) pointed.one_source = false;
    }
    return pointed;
}

// After point_cells gave a row of grouped rows no cell to read: whether
// none of its plan's rows ever has one (the values of a group's slots are
// loaded from its stage, never left pending), so that the rows to come
// need not point their cells. Looked at once for the plan.
void note_grouped_plan(const Statement* stmt, TransferPlan& kept) {
    const Node* plan = static_cast<const Node*>(stmt->current_plan);
    if (!plan || kept.grouped_tried == plan) return;
    kept.grouped_tried = plan;
    if (plan->kind != PLAN_QUERY) return;
    const PlanQuery* query = node_cast<PlanQuery>(plan);
    const ExecNodeSelect* node = query->exec_node;
    if (!node || node->fetch_fn != fetch_group_row) return;
    for (size_t i = 0; i < kept.cells.size(); ++i) {
        const BoundTransfer& b = kept.columns[static_cast<size_t>(kept.direct[i])];
        const PlainPlace& place = b.place;
        if (place.seen_plan != plan || place.seen_expression != b.record->deferred_expression) return;
        if (place.query && (place.query != query || !group_slot_column(node, place.table, place.column))) return;
    }
    kept.grouped_plan = plan;
    kept.grouped_node = node;
}

// Whether the row is one of the plan note_grouped_plan found no cell to
// read in: the same plan and node, still delivering its groups, and every
// cell's record still evaluating the expression its place was found for.
bool grouped_cells_left(const Statement* stmt, const TransferPlan& kept) {
    if (!kept.grouped_plan || kept.grouped_plan != stmt->current_plan) return false;
    const ExecNodeSelect* node = node_cast<PlanQuery>(static_cast<const Node*>(kept.grouped_plan))->exec_node;
    if (node != kept.grouped_node || node->fetch_fn != fetch_group_row) return false;
    for (size_t i = 0; i < kept.cells.size(); ++i) {
        const BoundTransfer& b = kept.columns[static_cast<size_t>(kept.direct[i])];
        if (b.place.seen_expression != b.record->deferred_expression) return false;
    }
    return true;
}

// The back-end fills the cells it can read: one call per iterator, the
// other iterators' cells skipped. True when that did every bound column.
bool read_cells(const PointedCells& pointed, const TransferPlan& kept) {
    const size_t cell_count = kept.cells.size();
    KDXCell* const cell_at = pointed.cells;
    if (!pointed.source) return false;
    if (pointed.one_source)
        return DALGetCells(pointed.source, cell_at, static_cast<int32_t>(cell_count)) ==
               static_cast<int32_t>(kept.columns.size());
    std::vector<DALIterator*> sources(kept.cell_sources);
    std::vector<int32_t> columns(cell_count);
    for (size_t i = 0; i < cell_count; ++i) columns[i] = cell_at[i].column;
    for (size_t i = 0; i < cell_count; ++i) {
        DALIterator* from = sources[i];
        if (!from) continue;
        for (size_t j = 0; j < cell_count; ++j) {
            const bool mine = sources[j] == from;
            cell_at[j].column = mine ? columns[j] : 0;
            if (mine) sources[j] = nullptr;
        }
        DALGetCells(from, cell_at, static_cast<int32_t>(cell_count));
    }
    return false;
}

// A result column's value (its record one of the plan's, so within the
// result) evaluated and put into its bound buffers, as get_column_data puts
// it.
int put_deferred_value(Statement* stmt, DescriptorRecord* r, int32_t c_type, void* data, int32_t element,
                       SQLLEN* indicator, SQLLEN* length) {
    Connection* connection = stmt->connection;
    Value* v = connection->services.get_deferred_column(r, connection);
    return v ? put_bound_value(stmt, r, v, c_type, data, element, indicator, length) : SQL_ERROR;
}

// The bound columns the back-end did not fill (cells null: none), read the
// general way: 0, 1 after a warning, else the first failure's result.
int read_other_columns(Statement* stmt, std::vector<BoundTransfer>& plan, const KDXCell* cells, SQLLEN bind_offset,
                       int64_t s) {
    bool warning = false;
    row_holds holds;
    for (BoundTransfer& b : plan) {
        if (b.cell >= 0 && cells && cells[b.cell].done) continue;
        char* data = b.data ? b.data + bind_offset + b.step * s : nullptr;
        if (b.clear_upper) std::memset(data, 0, 8);
        DescriptorRecord* r = b.record;
        SQLLEN* indicator = slot_length(b.indicator, bind_offset, b.length_step, s);
        SQLLEN* length = slot_length(b.octet_length, bind_offset, b.length_step, s);
        Value* v = plain_value(stmt, b);
        const int32_t posted = stmt->diag->record_count;
        int rc;
        if (v) {
            if (v->fetch_pending) holds.take(static_cast<DALIterator*>(v->fetch_source));
            rc = v->fetch_pending && fetch_column_value(v) == -1
                     ? -1
                     : put_bound_value(stmt, r, v, b.c_type, data, b.element, indicator, length);
        } else {
            holds.release();
            rc = b.column > 0 ? put_deferred_value(stmt, r, b.c_type, data, b.element, indicator, length)
                              : get_column_data(stmt, b.column, b.c_type, b.interval_code, data, b.element, indicator,
                                                length, 1);
        }
        // What the column's conversion posted names the column (the row's
        // number comes after, from the slot).
        if (stmt->diag->record_count != posted) locate_column_diagnostics(stmt, posted, 0, b.column);
        if (rc == 1) warning = true;
        else if (rc != 0 && rc != 100) return rc;
    }
    return warning ? 1 : 0;
}

// The row of a statement without a cache: its plan is this row's own (made
// only here, so that a row of a cached result set pays for no vectors).
[[gnu::noinline]] int transfer_uncached_row(Statement* stmt) {
    TransferPlan own;
    plan_transfer(stmt, &own.columns, &own.cells, &own.direct, nullptr);
    const SQLLEN bind_offset = stmt->cur_ard->bind_offset_ptr ? *stmt->cur_ard->bind_offset_ptr : 0;
    const int64_t s = stmt->rowset_row;
    const PointedCells pointed = point_cells(stmt, nullptr, own, bind_offset, s);
    if (read_cells(pointed, own)) return 0;
    return read_other_columns(stmt, own.columns, pointed.cells, bind_offset, s);
}

} // namespace

// The row into slot stmt->rowset_row of the bound buffers: the plan
// checked, the plain columns whose values the back-end can put straight
// into their buffers asked of it (one call per row and back-end iterator),
// and what it leaves read the general way.
int rowset_detail::transfer_row(Statement* stmt, bool plain_row) {
    if (stmt->repositioning) return 0;
    RowsetCache* cache = stmt->rowset;
    if (cache && cache->transfer.held) return 0;
    if (cache && stmt->bookmark_value) {
        stmt->bookmark_value->type = VT_INTEGER;
        stmt->bookmark_value->null_indicator = 0;
        stmt->bookmark_value->data.integer = static_cast<int32_t>(cache->transfer_bookmark);
    }
    if (!stmt->cur_ard->records || !stmt->cur_ird->records) return 0;
    // The bindings cannot change while one call fills its rowset: its
    // first slot checks the plan (or works a new one out) for the others.
    // A later call whose bindings read the same keeps the plan.
    if (!cache) return transfer_uncached_row(stmt);
    TransferPlan& kept = cache->transfer;
    if (!kept.checked) check_plan(stmt, cache);
    kept.checked = kept.in_pass;
    const SQLLEN bind_offset = kept.offset;
    const int64_t s = stmt->rowset_row;
    if (grouped_cells_left(stmt, kept)) return read_other_columns(stmt, kept.columns, nullptr, bind_offset, s);
    // A cell of column 0 is one the back-end leaves.
    const bool fed = kept.values_fixed && kept.one_table;
    const PointedCells pointed =
        fed ? point_fed_cells(kept, s, plain_row) : point_cells(stmt, cache, kept, bind_offset, s);
    if (read_cells(pointed, kept)) return 0;
    if (!fed && !pointed.source) note_grouped_plan(stmt, kept);
    return read_other_columns(stmt, kept.columns, pointed.cells, bind_offset, s);
}
