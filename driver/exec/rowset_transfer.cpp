// The current row's columns into the application's bound buffers.
#include "dataio.h"
#include "evaluate.h"
#include "rowset_internal.h"

#include <cstring>
#include <utility>

using namespace rowset_detail;

namespace {

// The bindings as this transfer reads them: the descriptors' fields, the
// element sizes and steps and the buffers of slot 0 (the bind offset
// applied). A plain column's row value is found at each slot: the rows of
// one rowset may come from several queries (the branches of a UNION), each
// with row values of its own.
void plan_transfer(Statement* stmt, std::vector<BoundTransfer>* plan) {
    plan->clear();
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    const SQLLEN bind_offset = ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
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
        b.data = a.data_ptr ? static_cast<char*>(a.data_ptr) + bind_offset : nullptr;
        auto offset = [&](SQLLEN* p) {
            return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + bind_offset) : nullptr;
        };
        b.indicator = offset(a.indicator_ptr);
        b.octet_length = offset(a.octet_length_ptr);
        b.clear_upper = b.data && b.c_type == SQL_C_ULONG && a.octet_length == 8 && own_eight;
        plan->push_back(b);
    }
}

// The back-ends of the row's tables held while their plain columns are
// read (DALHoldRow): a row takes each back-end's lock once rather than once
// per column. Nothing else runs under a hold: an expression column's
// evaluation, which may reach further, lets every hold go first.
class row_holds {
public:
    row_holds() = default;
    row_holds(const row_holds&) = delete;
    row_holds& operator=(const row_holds&) = delete;
    ~row_holds() { release(); }

    void take(DALIterator* it) {
        if (!it) return;
        for (int i = 0; i < count_; ++i)
            if (held_[i].first == it) return;
        if (count_ == capacity) return; // read without a hold
        held_[count_++] = {it, DALHoldRow(it)};
    }
    void release() {
        while (count_ > 0) DALReleaseRow(&held_[--count_].second);
    }

private:
    static constexpr int capacity = 8;
    std::pair<DALIterator*, DALRowHold> held_[capacity];
    int count_ = 0;
};

} // namespace

namespace rowset_detail {

transfer_pass::transfer_pass(RowsetCache* cache) : plan_(cache ? &cache->transfer : nullptr) {
    if (!plan_) return;
    outer_ = plan_->in_pass;
    plan_->in_pass = true;
    plan_->planned = false;
}

transfer_pass::~transfer_pass() {
    if (!plan_) return;
    plan_->in_pass = outer_;
    plan_->planned = false;
}

} // namespace rowset_detail

int transfer_bound_columns(Statement* stmt) {
    if (stmt->repositioning) return 0;
    RowsetCache* cache = stmt->rowset;
    if (cache && stmt->bookmark_value) {
        stmt->bookmark_value->type = VT_INTEGER;
        stmt->bookmark_value->null_indicator = 0;
        stmt->bookmark_value->data.integer = static_cast<int32_t>(cache->transfer_bookmark);
    }
    if (!stmt->cur_ard->records || !stmt->cur_ird->records) return 0;
    // The bindings cannot change while one call fills its rowset: its
    // first slot works the transfer out for the others.
    std::vector<BoundTransfer> own;
    std::vector<BoundTransfer>* plan = cache ? &cache->transfer.columns : &own;
    if (!cache || !cache->transfer.in_pass || !cache->transfer.planned) plan_transfer(stmt, plan);
    if (cache) cache->transfer.planned = cache->transfer.in_pass;
    const int64_t s = stmt->rowset_row;
    bool warning = false;
    row_holds holds;
    for (const BoundTransfer& b : *plan) {
        char* data = b.data ? b.data + b.step * s : nullptr;
        auto moved = [&](SQLLEN* p) -> SQLLEN* {
            return p ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + b.length_step * s) : nullptr;
        };
        if (b.clear_upper) std::memset(data, 0, 8);
        DescriptorRecord* r = b.record;
        SQLLEN* indicator = moved(b.indicator);
        SQLLEN* length = moved(b.octet_length);
        Value* v = r->deferred && r->deferred_pending && !r->null_mark_request ? plain_column_value(r) : nullptr;
        int rc;
        if (v) {
            if (v->fetch_pending) holds.take(static_cast<DALIterator*>(v->fetch_source));
            rc = v->fetch_pending && fetch_column_value(v) == -1
                     ? -1
                     : put_bound_value(stmt, r, v, b.c_type, data, b.element, indicator, length);
        } else {
            holds.release();
            rc = get_column_data(stmt, b.column, b.c_type, b.interval_code, data, b.element, indicator, length, 1);
        }
        if (rc == 1) warning = true;
        else if (rc != 0 && rc != 100) return rc;
    }
    return warning ? 1 : 0;
}
