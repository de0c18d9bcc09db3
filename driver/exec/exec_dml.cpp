// The executors of the data changes: INSERT (with values or from a query),
// searched UPDATE and DELETE of the rows that a keyset query finds,
// positioned UPDATE and DELETE of a cursor's current row, and CALL.
// Documents change only through the data-access layer; a row that a query
// found is changed by its key through that query's result-set cache.
//
// Every executor returns 0, 1 (a warning posted), 100 (no row) or -1 (the
// diagnostic posted) and adds the rows it changed to the statement's row
// count. A change that fails part-way keeps the rows already changed.
#include "evaluate.h"
#include "exec_pending.h"
#include "select_exec.h"
#include "execute.h"
#include "select_exec.h"
#include "extended_type.h"
#include "numeric.h"
#include "paramextract.h"
#include "validate.h"
#include "rowset.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// A query run on behalf of a data change (INSERT ... SELECT, the keyset
// query of UPDATE and DELETE, a subquery of a SET list) on the statement
// that validation made for it. Each use gives that statement descriptors
// and a scrollable keyset cursor of its own, reading the user statement's
// current parameter set, and takes them away again after.
class SourceRun {
public:
    SourceRun(Statement* user, Statement* source, PlanQuery* query) : user_(user), stmt_(source), query_(query) {}
    ~SourceRun() { close(); }
    SourceRun(const SourceRun&) = delete;
    SourceRun& operator=(const SourceRun&) = delete;

    // Sets the query up and executes it: 0 or 1, -1 after an error.
    int open(mem_handle* parent);
    void close();
    int fetch(int32_t orientation) { return fetch_row(stmt_, orientation, 0); }
    // The current row read again from its document.
    int reread() { return fetch_row(stmt_, SQL_FETCH_RELATIVE, 0); }
    // Row `row` (from 1) of the keyset, read again from its document.
    int fetch_at(int64_t row) { return fetch_row(stmt_, SQL_FETCH_ABSOLUTE, row); }
    // The changes of the current row go through the read of it, and are
    // written only while the document still holds what that read found;
    // the keyset holds each document once, however often the scan sent it.
    void guard_changes() {
        if (!stmt_->rowset) return;
        stmt_->rowset->guard_reads = 1;
        stmt_->rowset->unique_keys = 1;
    }
    // Result column k (from 0) of the current row, the record's own value;
    // none after an error (posted).
    Value* column(int32_t k);
    // The current row was re-read and found gone.
    bool row_deleted() const { return status_ == SQL_ROW_DELETED || status_ == SQL_ROW_ERROR; }
    RowsetCache* cache() const { return stmt_->rowset; }
    Statement* statement() const { return stmt_; }
    int64_t rows() const { return stmt_->rowset ? rowset_row_count(stmt_->rowset) : 0; }

private:
    Statement* user_;
    Statement* stmt_;
    PlanQuery* query_;
    mem_handle* mem_ = nullptr;
    Descriptor apd_{}, ard_{}, ird_{};
    SQLUSMALLINT status_ = 0;
    // What validation left in the source statement, given back at close.
    Descriptor *apd_was_ = nullptr, *ard_was_ = nullptr, *ird_was_ = nullptr;
    Descriptor *cur_apd_was_ = nullptr, *cur_ard_was_ = nullptr, *cur_ird_was_ = nullptr;
};

// An empty descriptor of the source statement, shaped like the user's.
void empty_descriptor(Descriptor* d, const Descriptor* like, mem_handle* mem, Statement* owner) {
    *d = *like;
    d->memory = mem;
    d->records_memory = nullptr;
    d->records = nullptr;
    d->count = 0;
    d->populated = 0;
    d->array_size = 1;
    d->rowset_size = 1;
    d->array_status_ptr = nullptr;
    d->rows_processed_ptr = nullptr;
    d->bind_offset_ptr = nullptr;
    d->bind_type = 0;
    d->statement = owner;
}

int SourceRun::open(mem_handle* parent) {
    Statement* s = stmt_;
    if (!s || !query_) return post_error(user_->diag, diag_state::general, "Data change without its query");
    mem_ = tv_mem_alloc_handle(parent ? parent : user_->parse_memory);
    if (!mem_) return post_error(user_->diag, diag_state::memory);
    apd_was_ = s->apd;
    ard_was_ = s->ard;
    ird_was_ = s->ird;
    cur_apd_was_ = s->cur_apd;
    cur_ard_was_ = s->cur_ard;
    cur_ird_was_ = s->cur_ird;

    // The query keeps working in the parse memory that validation gave its
    // statement: its plan holds what an execution makes there (the
    // optimiser's lists), as an application's statement does from one
    // execution to the next. What this use makes for itself (descriptors)
    // lives in a memory of its own, released at close.
    s->diag = user_->diag;
    s->cursor_scrollable = SQL_SCROLLABLE;
    s->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
    s->param_row = user_->param_row;
    s->row_limit = 0;
    s->max_rows = 0;
    s->params_changed = 0;
    s->rowset = nullptr;
    s->exec_node = nullptr;
    s->row_count = 0;
    s->row_count_uncertain = 0;
    s->use_bookmarks = SQL_UB_OFF;
    // The parameters are the user statement's, one set of them: the set
    // that the data change runs for.
    s->ipd = user_->ipd;
    s->cur_ipd = user_->cur_ipd;
    apd_ = *user_->cur_apd;
    apd_.array_size = 1;
    apd_.array_status_ptr = nullptr;
    apd_.rows_processed_ptr = nullptr;
    empty_descriptor(&ard_, user_->cur_ard, mem_, s);
    empty_descriptor(&ird_, user_->cur_ird, mem_, s);
    ird_.array_status_ptr = &status_;
    s->apd = s->cur_apd = &apd_;
    s->ard = s->cur_ard = &ard_;
    s->ird = s->cur_ird = &ird_;
    s->current_plan = query_;
    query_->owner = s;

    if (describe_sub_statement(s, node_cast<Node>(query_)) == -1) return EXEC_ERROR;
    return execute_statement(s);
}

void SourceRun::close() {
    if (!mem_) return;
    Statement* s = stmt_;
    close_exec_state(s);
    s->apd = apd_was_;
    s->ard = ard_was_;
    s->ird = ird_was_;
    s->cur_apd = cur_apd_was_;
    s->cur_ard = cur_ard_was_;
    s->cur_ird = cur_ird_was_;
    s->rowset = nullptr;
    s->exec_node = nullptr;
    s->current_plan = query_;
    tv_mem_release_handle(mem_);
    mem_ = nullptr;
}

Value* SourceRun::column(int32_t k) {
    Descriptor* ird = stmt_->cur_ird;
    if (!ird->records || k < 0 || k >= ird->count) {
        post_error(user_->diag, diag_state::general, "Query result has fewer columns than the change");
        return nullptr;
    }
    DescriptorRecord* r = &ird->records[k + 1];
    return r->deferred ? get_deferred_column(r) : r->value;
}

// ---------------------------------------------------------------------------
// Values

Value* null_value(mem_handle* mem) {
    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    v->type = VT_NULL;
    v->null_indicator = -1;
    return v;
}

// Whether a number has a fraction: an exact number with a nonzero digit
// after its point, or a finite double that is not whole.
bool has_fraction(const Value* value) {
    if (value->null_indicator != 0) return false;
    if (value->type == VT_DOUBLE) return std::isfinite(value->data.dbl) && value->data.dbl != std::trunc(value->data.dbl);
    if (value->type != VT_NUMERIC) return false;
    char text[128] = "";
    if (numeric_to_string(&value->data.numeric, text, sizeof text, nullptr) != 0) return false;
    const char* point = std::strchr(text, '.');
    return point && std::strspn(point + 1, "0") != std::strlen(point + 1);
}

// Whether a 64-bit whole number lies outside INTEGER. A column sampled as
// INTEGER may hold Int64 fields; such a value is written as the Int64 it
// is (arithmetic on one read keeps its width).
bool beyond_integer(const Value* value) {
    return value->null_indicator == 0 && value->type == VT_BIGINT &&
           (value->data.bigint < INT32_MIN || value->data.bigint > INT32_MAX);
}

// A value in a column's type. A text or binary value keeps its length: the
// length a column has comes from a sample of the collection's documents and
// describes them; it does not limit what may be written. A number with a
// fraction likewise keeps it in an integer column (the back-end writes it
// as a number of the field's kind that holds it); a NUMERIC column, which
// only a declaration makes, takes the number at its declared scale, as a
// store assignment does (22003 when the integer digits do not fit).
// A 64-bit whole number beyond INTEGER keeps its width in an INTEGER
// column.
// The kind of value a column holds and the type its values are converted
// to: a fixed-length text or binary column takes the varying type.
struct column_target {
    int32_t vt;
    int32_t t;
    bool varying;
};

column_target target_of_column(const KDXColumnInfo* column) {
    const int32_t vt = sql_to_value_type(column->type.sql_type);
    const bool varying = vt == VT_STRING || vt == VT_BINARY;
    const int32_t declared = column->type.sql_type;
    const int32_t t = !varying                  ? declared
                      : declared == SQL_CHAR   ? SQL_VARCHAR
                      : declared == SQL_WCHAR  ? SQL_WVARCHAR
                      : declared == SQL_BINARY ? SQL_VARBINARY
                                               : declared;
    return {vt, t, varying};
}

Value* to_target_type(Value* value, const KDXColumnInfo* column, column_target target, Statement* stmt) {
    const int32_t vt = target.vt, t = target.t;
    const bool varying = target.varying;
    // The type is copied only for a cast: it is large, and the values of a
    // parameter array's rows mostly need none.
    auto cast_type = [&] {
        TypeInfo type = column->type;
        type.sql_type = t;
        if (varying) type.octet_length = 0;
        return type;
    };
    // Text into a text column needs no conversion, which would end it at
    // its first NUL byte: a text keeps all its bytes.
    if (value->type == VT_STRING && value->null_indicator == 0 && vt == VT_STRING) return value;
    // An exact number into a text column is written as SQL writes it, at
    // its scale: 1.50 stays 1.50 (and a Decimal128 field read as text gets
    // the decimal 1.50 back, not 1.5).
    if (value->type == VT_NUMERIC && value->null_indicator == 0 && vt == VT_STRING) {
        char text[256];
        int32_t length = 0;
        numeric_to_scaled_string(&value->data.numeric, text, sizeof text, &length);
        Value* v = NewValue(stmt->parse_memory, length + 1);
        if (!v) {
            post_error(stmt->diag, diag_state::memory);
            return nullptr;
        }
        v->type = VT_STRING;
        v->length = length;
        std::memcpy(v->data.text, text, static_cast<size_t>(length) + 1);
        return v;
    }
    // A number already of the column's exact type: the cast would only
    // copy it.
    if ((t == SQL_INTEGER && value->type == VT_INTEGER) || (t == SQL_BIGINT && value->type == VT_BIGINT) ||
        (t == SQL_DOUBLE && value->type == VT_DOUBLE))
        return value;
    if ((t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT) && has_fraction(value))
        return value;
    if (t == SQL_INTEGER && beyond_integer(value)) return value;
    if (t == SQL_INTEGER && value->null_indicator == 0 && value->type == VT_NUMERIC) {
        // A literal of more digits than INTEGER holds is NUMERIC: as a
        // 64-bit integer it is written as the Int64 it is.
        TypeInfo wide{};
        if (type_info_for_sql_type(&wide, SQL_BIGINT) != 0) {
            TypeInfo type = cast_type();
            return cast_to_type_info(value, &type, stmt);
        }
        Value* as_bigint = cast_to_type_info(value, &wide, stmt);
        if (!as_bigint || beyond_integer(as_bigint)) return as_bigint;
        release_value(as_bigint->owner ? as_bigint->owner : stmt->parse_memory, as_bigint);
    }
    TypeInfo type = cast_type();
    return cast_to_type_info(value, &type, stmt);
}

Value* to_column_type(Value* value, const KDXColumnInfo* column, Statement* stmt) {
    return to_target_type(value, column, target_of_column(column), stmt);
}

// One value per table column, for DALInsert and the row update. `owned`
// marks the values made here, released when the row is done.
struct RowValues {
    std::vector<KDXColumnValue> entries;
    std::vector<char> owned;
    mem_handle* mem;

    RowValues(KDXColumnInfo* columns, int32_t count, mem_handle* m) : mem(m) {
        entries.resize(static_cast<size_t>(count));
        owned.assign(static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count; ++i) entries[i] = {&columns[i], i + 1, nullptr, 0};
    }
    ~RowValues() { clear(); }
    RowValues(const RowValues&) = delete;
    RowValues& operator=(const RowValues&) = delete;

    void set(int32_t i, Value* v, bool own, int32_t changed) {
        release(i);
        entries[i].value = v;
        entries[i].set = changed;
        owned[i] = own ? 1 : 0;
    }
    void release(int32_t i) {
        if (owned[i] && entries[i].value) release_value(entries[i].value->owner ? entries[i].value->owner : mem, entries[i].value);
        entries[i].value = nullptr;
        entries[i].set = 0;
        owned[i] = 0;
    }
    void clear() {
        for (size_t i = 0; i < entries.size(); ++i) release(static_cast<int32_t>(i));
    }
    int32_t count() const { return static_cast<int32_t>(entries.size()); }
    KDXColumnValue* data() { return entries.data(); }
};

// The value of a SET or VALUES expression (the NULL keyword has none and
// gives NULL), evaluated under a guard in `mem`; none after an error.
Value* expression_value(Node* expression, mem_handle* mem, Statement* stmt) {
    if (!expression) {
        Value* v = null_value(mem);
        if (!v) post_error(stmt->diag, diag_state::memory);
        return v;
    }
    return eval_value(expression, mem, stmt);
}

// `value` cast to the column's type; the uncast value is released. None
// after an error (posted).
Value* cast_for_column(Value* value, const KDXColumnInfo* column, Statement* stmt) {
    Value* cast = to_column_type(value, column, stmt);
    if (cast != value) release_value(value->owner, value);
    return cast;
}

// ---------------------------------------------------------------------------
// The pieces every data change shares

// A data change handed whole to a back-end that offers it (none of this
// system's does). True when it is done, with its result in *result.
bool passed_through(Statement* stmt, KDXTableInfo* table, int32_t flag, int* result) {
    if (!flag) return false;
    DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
    if (!it) return false;
    int32_t count = 0;
    const int32_t rc = DALPassThrough(it, table, stmt->parse_context, table->driver, &count);
    DALCloseIterator(it);
    if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return false;
    stmt->row_count += count;
    *result = rc == KDX_SUCCESS_WITH_INFO ? 1 : 0;
    return true;
}

struct IteratorGuard {
    DALIterator* it;
    ~IteratorGuard() {
        if (it) DALCloseIterator(it);
    }
};

// A failed write's count (the back-end's): the rows its answered parts
// changed are counted; without the server's answer, up to `at_most` more
// (row_count_unbounded: any number) may have been changed. EXEC_ERROR.
int failed_write(Statement* stmt, int32_t count, int32_t at_most) {
    stmt->row_count += kdx_answered_part(count);
    if (kdx_is_unanswered(count)) add_uncertain_rows(stmt, at_most);
    return EXEC_ERROR;
}

// One DALInsert of the row; 0 or 1, -1 after an error (posted).
int insert_row(Statement* stmt, DALIterator* it, KDXTableInfo* table, RowValues* row) {
    int32_t count = 0;
    const int32_t rc = row ? DALInsert(it, table, row->count(), row->data(), &count, reinterpret_cast<intptr_t>(stmt->connection))
                           : DALInsert(it, table, 0, nullptr, &count, reinterpret_cast<intptr_t>(stmt->connection));
    const int result = change_result(stmt, rc);
    if (result == 100) {
        post_error(stmt->diag, diag_state::general, "The row was not inserted");
        return EXEC_ERROR;
    }
    if (result == -1) return failed_write(stmt, count, 1);
    stmt->row_count += count;
    return result;
}

// Evaluates a SET entry whose value is a scalar subquery, within `mem`.
Value* eval_update_subquery(PlanAssignment* entry, mem_handle* mem, Statement* stmt) {
    SourceRun run(stmt, entry->subquery_statement, entry->subquery);
    int rc = run.open(mem);
    if (rc == -1) return nullptr;
    rc = run.fetch(SQL_FETCH_FIRST);
    if (rc == -1) return nullptr;
    Value* result = nullptr;
    if (rc == 100) {
        result = null_value(mem);
    } else {
        const int next = run.fetch(SQL_FETCH_NEXT);
        if (next != 100) {
            if (next != -1) post_error(stmt->diag, diag_state::general, "Update sub query generated vector result");
            return nullptr;
        }
        // NEXT moved past the only row: read it again.
        if (run.fetch(SQL_FETCH_FIRST) == -1) return nullptr;
        Value* v = run.column(0);
        if (!v) return nullptr;
        result = duplicate_value(mem, v);
    }
    if (!result) post_error(stmt->diag, diag_state::memory);
    return result;
}

// The new value of a SET entry, not yet cast; none after an error.
Value* set_entry_value(PlanAssignment* entry, mem_handle* mem, Statement* stmt) {
    if (entry->subquery) return eval_update_subquery(entry, mem, stmt);
    return expression_value(entry->value, mem, stmt);
}

bool is_long(const Value* v) { return v && (v->type == VT_LONG_STRING || v->type == VT_LONG_BINARY); }

// ---------------------------------------------------------------------------
// Concurrent writers: a searched change reads each row again by its
// identity just before it changes it, changes it only when the row still
// satisfies the WHERE, and writes only while the document still holds
// what that read found. A row that changed in between is read again and
// decided afresh, a bounded number of times.

constexpr int changed_row_attempts = 100;

// Whether the current row of a change's query, as last read, is one the
// change is for: there, and satisfying the WHERE. 1 yes, 0 no, -1 after an
// error (posted).
int row_still_matches(SourceRun& run, const PlanQuery* keyset) {
    if (run.row_deleted()) return 0;
    Node* where = keyset && keyset->select ? keyset->select->where : nullptr;
    if (!where) return 1;
    int32_t truth = 0;
    if (eval_condition(&truth, where, run.statement()->parse_memory, run.statement()) != 0) return EXEC_ERROR;
    return truth ? 1 : 0;
}

// The current row after a guarded change reached no document, because it
// changed or went since it was read: read again, or -1 after posting when
// it kept changing.
int reread_changed_row(SourceRun& run, Statement* stmt, int* attempts) {
    if (++*attempts >= changed_row_attempts)
        return post_error(stmt->diag, diag_state::row_kept_changing);
    return run.reread();
}

// Whether no value of an UPDATE is a subquery's.
bool none_of_subqueries(List* assignments) {
    for (ListElement* e = ListFirst(assignments); e; e = ListNext(e))
        if (node_cast<PlanAssignment>(ListData(e))->subquery) return false;
    return true;
}

// The keyed changes of a row-by-row searched change go out in batches,
// each change guarded by the read of its row. Nothing the statement reads
// while it decides a row may see what a queued change writes: a query
// whose condition or values hold subqueries (which may read the table
// changed) changes each row alone. A row whose change reached no document
// is stood on again, which reads it again, and decided afresh as when its
// single change reached none; the cursor then goes back to the row it
// stood on.
class QueuedChanges {
public:
    QueuedChanges(SourceRun& run, Statement* stmt, const PlanQuery* keyset, bool usable)
        : run_(run), stmt_(stmt),
          usable_(usable && keyset && keyset->table_count == 1 && ListCount(keyset->predicate_queries) == 0) {}
    QueuedChanges(const QueuedChanges&) = delete;
    QueuedChanges& operator=(const QueuedChanges&) = delete;

    // The current row's change queued: 0, 100 when it is to be made alone,
    // -1 after an error (posted).
    int add(int32_t count, KDXColumnValue* values) {
        if (!usable_) return EXEC_NO_DATA;
        int32_t full = 0;
        const int rc = rowset_queue_change(run_.cache(), 0, count, values, &full);
        if (rc == 0) {
            rows_.push_back(run_.cache()->current_row);
            full_ = full != 0;
        }
        return rc;
    }
    bool full() const { return full_; }
    // Sends what is queued and counts the rows changed; `decide` decides
    // each row that must be decided afresh, standing on it (0 or 100, -1
    // after an error). With `resume` the cursor then stands where it stood.
    // 0, or -1 after an error (posted).
    template <class Decide>
    int send(Decide decide, bool resume) {
        full_ = false;
        if (rows_.empty()) return 0;
        std::vector<int64_t> rows;
        rows.swap(rows_);
        const int64_t at = run_.cache()->current_row;
        int32_t changed = 0, unsure = 0;
        std::vector<int32_t> retry;
        const int sent = rowset_send_changes(run_.cache(), 0, rows.size(), &changed, &retry, &unsure);
        stmt_->row_count += changed;
        add_uncertain_rows(stmt_, unsure);
        if (sent == -1) return EXEC_ERROR;
        if (retry.empty()) return 0;
        for (const int32_t i : retry) {
            const int rc = run_.fetch_at(rows[static_cast<size_t>(i)]);
            if (rc == -1) return EXEC_ERROR;
            if (rc == 100) continue;
            if (decide() == -1) return EXEC_ERROR;
        }
        return resume && run_.fetch_at(at) == -1 ? -1 : 0;
    }
    // After an error: what is queued, which the statement decided before
    // it, still goes, as the rows changed before a failure stay changed.
    template <class Decide>
    int fail(Decide decide) {
        send(decide, false);
        return EXEC_ERROR;
    }

private:
    SourceRun& run_;
    Statement* stmt_;
    const bool usable_;
    bool full_ = false;
    std::vector<int64_t> rows_; // the keyset row of each queued change
};

// A value INSERT ... SELECT copies from a number column of the table its
// query reads into a column of the same type, in the BSON type the source
// document holds it (an Int64 that fits 32 bits, a double, a numeric text
// in an INTEGER column): the scan gives it in the column's type, and the
// copy would otherwise change the type of what it copies. None when the
// value is not such a copy, or the document holds the column's own type.
Value* stored_copy(SourceRun& run, const PlanAssignment* a, mem_handle* mem) {
    const ColumnRefNode* ref = a->value && a->value->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(a->value) : nullptr;
    const RowsetCache* cache = run.cache();
    if (!ref || !ref->column_entry || ref->source_query || ref->outer_column || !cache || cache->cursor_kind != 2 ||
        !cache->table_iterators || ref->table_position < 0 || ref->table_position >= cache->table_iterator_count)
        return nullptr;
    const TypeInfo& from = ref->column_entry->type;
    if (!declared_number_type(from.sql_type) || from.sql_type != a->column->type.sql_type) return nullptr;
    DALIterator* it = cache->table_iterators[ref->table_position];
    const int32_t column = ref->column_position + 1;
    int32_t type = 0;
    int64_t length = 0;
    if (!it || DALGetData(it, column, KDX_C_STORED_TYPE, &type, sizeof type, &length) != KDX_SUCCESS || type == 0 ||
        type == declared_number_type(from.sql_type))
        return nullptr;
    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    v->type = type;
    if (read_column_value(v, it, column, nullptr) == KDX_ERROR || v->type != type) {
        release_value(mem, v);
        return nullptr;
    }
    return v;
}

// ---------------------------------------------------------------------------
// A searched change made by the server: when the back-end decides the
// WHERE exactly as the engine would (every condition a comparison of a
// column of the table with a literal or a parameter, each handed over in
// the column's own type) and the values are constants, the documents are
// changed by the server without being read first. The back-end refuses
// what it could not do with the row-by-row result (KDX_NO_DATA), and the
// row-by-row change runs instead.

// Whether an expression is fixed for the whole statement: literals and
// parameters under operators (a sign, arithmetic), no column, function or
// subquery.
void check_constant_node(Node* n, void* argument) {
    if (n->kind != PN_VALUE && n->kind != PN_PARAMETER && n->kind != PN_OPERATOR) *static_cast<bool*>(argument) = false;
}
bool constant_node(Node* n) {
    bool constant = n != nullptr;
    if (constant) traverse_tree(n, check_constant_node, &constant);
    return constant;
}

// The column of the keyset's one table that a comparison operand names.
const ColumnRefNode* table_column(const Node* n) {
    if (!n || n->kind != PN_COLUMN_REF) return nullptr;
    const ColumnRefNode* c = node_cast<ColumnRefNode>(n);
    const bool plain = c->column_entry && !c->source_query && !c->outer_column && !c->join_side;
    return plain && c->table_position == 0 ? c : nullptr;
}

// The restrictions that make up the whole of `where`, each with its value
// in the column's type; false when some condition is not such a
// comparison, or its value is not one the column's type holds exactly.
// The values made are released by the caller; *failed tells an error
// (posted) from a condition that is not such a comparison.
bool whole_restrictions(Node* where, PlanTable* table, Statement* stmt, mem_handle* mem,
                        std::vector<ScanRestriction>* out, bool* failed) {
    if (!where) return true;
    if (where->kind == PN_OPERATOR) {
        OperatorNode* o = node_cast<OperatorNode>(where);
        if (o->op_class == OPC_AND)
            return whole_restrictions(o->left, table, stmt, mem, out, failed) &&
                   whole_restrictions(o->right, table, stmt, mem, out, failed);
        int32_t cls = o->op_class == OPC_BINARY ? comparison_class(o->op) : 0;
        if (!cls || cls == RESTRICT_NOT_EQUAL) return false;
        const ColumnRefNode* column = table_column(o->left);
        Node* value = o->right;
        if (!column) {
            column = table_column(o->right);
            value = o->left;
            cls = mirrored_class(cls);
        }
        if (!column || !constant_node(value) || column->column_position < 0 ||
            column->column_position >= table->info.column_count)
            return false;
        Value* v = eval_value(value, mem, stmt);
        if (!v) {
            *failed = true;
            return false;
        }
        KDXColumnInfo* info = &table->columns[column->column_position];
        Value* exact = exact_restriction_value(v, info, mem);
        release_value(v->owner ? v->owner : mem, v);
        if (!exact) return false;
        ScanRestriction r{};
        r.column = info;
        r.column_number = column->column_position + 1;
        r.restriction_class = cls;
        r.value = exact;
        out->push_back(r);
        return true;
    }
    return false;
}

// The change made whole by the back-end: 1 done (its result in *result),
// 0 left to the row-by-row change, -1 after an error (posted; the rows
// changed before it are counted). `row` holds the values of an UPDATE,
// none for a DELETE.
int change_whole(Statement* stmt, PlanQuery* keyset, KDXTableInfo* target, RowValues* row, int* result) {
    if (!keyset || keyset->table_count != 1 || !keyset->select || keyset->distinct || keyset->top ||
        !keyset->tables || !keyset->tables[0]->columns)
        return 0;
    PlanTable* table = keyset->tables[0];
    mem_handle* mem = stmt->parse_memory;
    std::vector<ScanRestriction> restrictions;
    struct Release {
        std::vector<ScanRestriction>& list;
        mem_handle* mem;
        ~Release() {
            for (ScanRestriction& r : list)
                if (r.value) release_value(r.value->owner ? r.value->owner : mem, r.value);
        }
    } release{restrictions, mem};
    bool failed = false;
    if (!whole_restrictions(keyset->select->where, table, stmt, mem, &restrictions, &failed)) return failed ? -1 : 0;
    std::vector<ScanRestriction*> pointers;
    for (ScanRestriction& r : restrictions) pointers.push_back(&r);

    IteratorGuard guard{DALOpenIterator(stmt, stmt->connection->dal)};
    if (!guard.it) return EXEC_ERROR;
    int32_t count = 0;
    const int32_t rc = DALChangeMany(guard.it, target, static_cast<int32_t>(pointers.size()), pointers.data(),
                                     row ? row->count() : 0, row ? row->data() : nullptr, &count);
    if (rc == KDX_NO_DATA) return 0;
    if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return failed_write(stmt, count, row_count_unbounded);
    stmt->row_count += count;
    *result = rc == KDX_SUCCESS_WITH_INFO ? 1 : 0;
    return 1;
}

// The amount `c = c + n` or `c = c - n` adds to an INTEGER or BIGINT
// column c, n an integer constant, in the column's type; none for any
// other value, or an amount the column's type cannot hold. The back-end
// adds it only where the sum is the one the engine would compute.
Value* increment_of(Statement* stmt, const PlanAssignment* a) {
    if (!a->value || a->value->kind != PN_OPERATOR) return nullptr;
    const OperatorNode* o = node_cast<OperatorNode>(a->value);
    const int32_t type = a->column->type.sql_type;
    const ColumnRefNode* column = o->op_class == OPC_BINARY && (o->op == OP_ADD || o->op == OP_SUBTRACT)
                                      ? table_column(o->left)
                                      : nullptr;
    if (!column || column->column_position != a->position || !constant_node(o->right) ||
        (type != SQL_INTEGER && type != SQL_BIGINT))
        return nullptr;
    mem_handle* mem = stmt->parse_memory;
    Value* n = eval_value(o->right, mem, stmt);
    if (!n) return nullptr;
    const bool whole = n->null_indicator == 0 && (n->type == VT_INTEGER || n->type == VT_BIGINT);
    int64_t amount = n->type == VT_INTEGER ? n->data.integer : n->data.bigint;
    release_value(n->owner ? n->owner : mem, n);
    if (!whole || amount == INT64_MIN) return nullptr;
    if (o->op == OP_SUBTRACT) amount = -amount;
    if (type == SQL_INTEGER && (amount < INT32_MIN || amount > INT32_MAX)) return nullptr;
    Value* v = NewValue(mem, 0);
    if (!v) return nullptr;
    if (type == SQL_INTEGER) {
        v->type = VT_INTEGER;
        v->data.integer = static_cast<int32_t>(amount);
    } else {
        v->type = VT_BIGINT;
        v->data.bigint = amount;
    }
    return v;
}

// The values of an UPDATE that assigns only constants, in their columns'
// types, into *row; false when some value is not a constant, or is one
// the engine computes per row (a long value is read by each write). A
// column plus or minus an integer constant goes as the amount to add. A
// value that fails to convert is left to the row-by-row change, which
// reports it only when a row is there to change: its diagnostic goes.
bool constant_values(Statement* stmt, PlanUpdate* plan, RowValues* row) {
    for (ListElement* e = ListFirst(plan->assignments); e; e = ListNext(e)) {
        PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
        const int32_t before = stmt->diag ? stmt->diag->record_count : 0;
        const int32_t was = stmt->diag ? stmt->diag->return_code : 0;
        if (Value* amount = a->is_default || a->subquery ? nullptr : increment_of(stmt, a)) {
            row->set(a->position, amount, true, 2);
            continue;
        }
        DiscardErrorsAfter(stmt->diag, before, was);
        if (a->is_default || a->subquery || (a->value && !constant_node(a->value))) return false;
        const int32_t posted = stmt->diag ? stmt->diag->record_count : 0;
        const int32_t code = stmt->diag ? stmt->diag->return_code : 0;
        Value* v = expression_value(a->value, stmt->parse_memory, stmt);
        Value* value = v ? cast_for_column(v, a->column, stmt) : nullptr;
        if (!value) {
            DiscardErrorsAfter(stmt->diag, posted, code);
            return false;
        }
        row->set(a->position, value, true, 1);
        if (is_long(value)) return false;
    }
    return true;
}

template <class Plan>
Plan* plan_of(Statement* stmt) {
    return node_cast<Plan>(static_cast<Node*>(stmt->current_plan));
}

// The IPD record of `expression` when it is a bare parameter marker.
const DescriptorRecord* bound_record(Statement* stmt, Node* expression) {
    if (!expression || expression->kind != PN_PARAMETER) return nullptr;
    const ParamMarkerNode* marker = node_cast<ParamMarkerNode>(expression);
    const Descriptor* ipd = stmt->cur_ipd;
    if ( !ipd || !ipd->records || marker->ordinal < 0 || marker->ordinal >= ipd->count) return nullptr;
    return &ipd->records[marker->ordinal + 1];
}

// The value bound to a marker's record when it is whole in memory; none
// otherwise (the evaluator then says why a parameter is not usable, and
// reads a long value).
Value* bound_value(const DescriptorRecord* r) {
    if (!r || (!r->data_ptr && !r->indicator_ptr) || !r->value || r->value == param_first_piece_marker() ||
        r->value->long_buffer)
        return nullptr;
    return r->value;
}

// What a VALUES row takes from each assignment, worked out once for the
// sets of one execution: its marker's IPD record, its column's target type.
struct values_slot {
    PlanAssignment* assignment;
    const DescriptorRecord* bound;
    column_target target;
};

std::vector<values_slot> values_slots(Statement* stmt, PlanInsert* plan) {
    std::vector<values_slot> slots;
    slots.reserve(static_cast<size_t>(ListCount(plan->assignments)));
    for (ListElement* e = ListFirst(plan->assignments); e; e = ListNext(e)) {
        PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
        slots.push_back({a, bound_record(stmt, a->value), target_of_column(a->column)});
    }
    return slots;
}

// The row of an INSERT ... VALUES for the current parameter set; 0, or -1
// after an error (posted).
int values_row(Statement* stmt, const std::vector<values_slot>& slots, RowValues* row) {
    for (const values_slot& slot : slots) {
        PlanAssignment* a = slot.assignment;
        // DEFAULT leaves the column out of the document.
        if (a->is_default) continue;
        // A bare parameter's value is used as bound, not copied through the
        // evaluator (the rows of a parameter array each come this way).
        if (Value* bound = bound_value(slot.bound)) {
            Value* cast = to_target_type(bound, a->column, slot.target, stmt);
            if (!cast) return EXEC_ERROR;
            row->set(a->position, cast, cast != bound, 1);
            continue;
        }
        Value* v = expression_value(a->value, stmt->parse_memory, stmt);
        if (!v) return EXEC_ERROR;
        Value* cast = cast_for_column(v, a->column, stmt);
        if (!cast) return EXEC_ERROR;
        row->set(a->position, cast, true, 1);
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// INSERT

int exec_insert(Statement* stmt) {
    PlanInsert* plan = plan_of<PlanInsert>(stmt);
    int result = 0;
    if (passed_through(stmt, &plan->table, plan->pass_through, &result)) return result;
    IteratorGuard guard{DALOpenIterator(stmt, stmt->connection->dal)};
    DALIterator* it = guard.it;
    if (!it) return EXEC_ERROR;
    const int32_t column_count = plan->table.column_count;

    if (plan->source) {
        SourceRun run(stmt, plan->source_statement, plan->source);
        if (run.open(nullptr) == -1) return EXEC_ERROR;
        // The LAST fetch completes the source's cache before the first row
        // is written: the rows copied are those found before the INSERT
        // began, also when it writes into the table it reads.
        if (run.fetch(SQL_FETCH_FIRST) == -1 || run.fetch(SQL_FETCH_LAST) == -1) return EXEC_ERROR;
        int rc = run.fetch(SQL_FETCH_FIRST);
        if (rc == -1) return EXEC_ERROR;
        if (rc == 100) return EXEC_NO_DATA;
        RowValues row(plan->columns, column_count, run.statement()->parse_memory);
        while (rc != 100) {
            int32_t k = 0;
            for (ListElement* e = ListFirst(plan->assignments); e; e = ListNext(e), ++k) {
                PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
                if (Value* kept = stored_copy(run, a, run.statement()->parse_memory)) {
                    row.set(a->position, kept, true, 1);
                    continue;
                }
                Value* v = run.column(k);
                if (!v) return EXEC_ERROR;
                Value* cast = to_column_type(v, a->column, run.statement());
                if (!cast) return EXEC_ERROR;
                row.set(a->position, cast, cast != v, 1);
            }
            const int inserted = insert_row(stmt, it, &plan->table, &row);
            row.clear();
            if (inserted == -1) return EXEC_ERROR;
            if (inserted == 1) result = 1;
            rc = run.fetch(SQL_FETCH_NEXT);
            if (rc == -1) return EXEC_ERROR;
            DALResetIterator(it);
        }
        return result;
    }

    if (!plan->assignments) return insert_row(stmt, it, &plan->table, nullptr);

    RowValues row(plan->columns, column_count, stmt->parse_memory);
    if (values_row(stmt, values_slots(stmt, plan), &row) == -1) return EXEC_ERROR;
    return insert_row(stmt, it, &plan->table, &row);
}

// ---------------------------------------------------------------------------
// INSERT ... VALUES with a parameter array: each set's row is built as the
// single INSERT builds it and queued on the back-end, which sends the queue
// as one write when it is full and at the end. As when every set runs
// alone, a set the server refuses does not stop the others. A send that
// fails otherwise (the server lost, the time-out passed) ends the array:
// the sets not yet sent stay unused.

bool insert_sets_queue(Statement* stmt) {
    const PlanInsert* plan = plan_of<PlanInsert>(stmt);
    if (!plan || plan->source || plan->pass_through) return false;
    IteratorGuard guard{DALOpenIterator(stmt, stmt->connection->dal)};
    return guard.it && DALQueuesInserts(guard.it, const_cast<KDXTableInfo*>(&plan->table)) == 1;
}

namespace {

// The diagnostics posted after `start` in the order of the sets they name:
// a set whose values failed posts at once, the sets queued before it only
// when their write is sent. Those of one set keep their order.
void order_set_diagnostics(ErrorHeader* diag, ErrorRecord* start) {
    std::vector<ErrorRecord*> records;
    for (ErrorRecord* r = start ? start->next : diag->first; r; r = r->next) records.push_back(r);
    if (records.size() < 2) return;
    std::stable_sort(records.begin(), records.end(),
                     [](const ErrorRecord* a, const ErrorRecord* b) { return a->row < b->row; });
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i]->next = records[i + 1];
    records.back()->next = nullptr;
    (start ? start->next : diag->first) = records.front();
    diag->last = records.back();
}

struct queued_set {
    int32_t set;
    SQLUSMALLINT status; // what the set is when its row is written
};

} // namespace

int32_t insert_param_sets(Statement* stmt, param_set_tally* tally) {
    PlanInsert* plan = plan_of<PlanInsert>(stmt);
    KDXTableInfo* table = &plan->table;
    IteratorGuard guard{DALOpenIterator(stmt, stmt->connection->dal)};
    DALIterator* it = guard.it;
    const int32_t size = stmt->cur_apd->array_size;
    ErrorRecord* start = stmt->diag->last;
    if (!it) {
        for (int32_t r = 0; r < size; ++r)
            if (!parameter_set_ignored(stmt, r)) tally->record(r, SQL_PARAM_ERROR);
        return size;
    }
    std::vector<queued_set> queued;
    queued.reserve(1000);
    int32_t processed = size;

    // Sends the queue; false when the send failed other than by a refused
    // row, after every set of it was told.
    auto send = [&]() -> bool {
        size_t next = 0;
        while (next < queued.size()) {
            const ErrorRecord* before = stmt->diag->last;
            int32_t written = 0, refused = 0;
            const int32_t rc = DALSendInserts(it, table, &written, &refused);
            for (int32_t k = 0; k < written && next < queued.size(); ++k, ++next)
                tally->record(queued[next].set, queued[next].status);
            stmt->row_count += written;
            if (rc == KDX_SUCCESS) break;
            // A failure after every row was written (the server kept them
            // but could not confirm the write as asked) is told with the
            // last of them.
            number_set_diagnostics(stmt->diag, before, queued[std::min(next, queued.size() - 1)].set + 1);
            if (next >= queued.size()) break;
            if (refused) {
                tally->record(queued[next++].set, SQL_PARAM_ERROR);
                continue;
            }
            // The sets of this send after the written ones may or may not
            // be in the collection: the server can have taken them before
            // the link failed.
            const int32_t first = queued[next].set + 1, last = queued.back().set + 1;
            DiagState state = diag_state::array_written_in_part;
            const std::string failed = stmt->diag->last ? stmt->diag->last->sqlstate : state.sqlstate;
            state.sqlstate = failed.c_str();
            post_error(stmt->diag, state, static_cast<int>(stmt->row_count), static_cast<int>(first),
                       static_cast<int>(last));
            number_set_diagnostics(stmt->diag, before, first);
            for (; next < queued.size(); ++next) tally->record(queued[next].set, SQL_PARAM_ERROR);
            processed = last;
            queued.clear();
            return false;
        }
        queued.clear();
        return true;
    };

    bool sending = true;
    const param_binding binding = plan_parameter_binding(stmt);
    const std::vector<values_slot> slots = values_slots(stmt, plan);
    RowValues row(plan->columns, plan->table.column_count, stmt->parse_memory);
    for (int32_t r = 0; r < size && sending; ++r) {
        stmt->param_row = r;
        if (parameter_set_ignored(stmt, r)) continue;
        const ErrorRecord* before = stmt->diag->last;
        const int bound = bind_parameter_set(stmt, binding, true);
        int32_t full = 0;
        const bool built = bound != -1 && (!plan->assignments || values_row(stmt, slots, &row) != -1);
        const bool queued_row =
            built && DALQueueInsert(it, table, plan->assignments ? row.count() : 0,
                                    plan->assignments ? row.data() : nullptr, &full) == KDX_SUCCESS;
        row.clear();
        number_set_diagnostics(stmt->diag, before, r + 1);
        if (!queued_row) {
            tally->record(r, SQL_PARAM_ERROR);
            continue;
        }
        queued.push_back({r, bound == 1 ? SQLUSMALLINT{SQL_PARAM_SUCCESS_WITH_INFO} : SQLUSMALLINT{SQL_PARAM_SUCCESS}});
        if (full) sending = send();
    }
    if (sending) send();
    order_set_diagnostics(stmt->diag, start);
    return processed;
}

// ---------------------------------------------------------------------------
// Searched DELETE

int exec_delete(Statement* stmt) {
    PlanDelete* plan = plan_of<PlanDelete>(stmt);
    int result = 0;
    if (passed_through(stmt, &plan->table, plan->pass_through, &result)) return result;

    const bool restricted = plan->keyset && plan->keyset->select && plan->keyset->select->where;
    if (!restricted) {
        // Every document of the collection: one delete without keys.
        IteratorGuard guard{DALOpenIterator(stmt, stmt->connection->dal)};
        if (!guard.it) return EXEC_ERROR;
        int32_t count = 0;
        const int rc = change_result(stmt, DALDeleteRow(guard.it, &plan->table, 0, nullptr, &count));
        if (rc == -1) return failed_write(stmt, count, row_count_unbounded);
        stmt->row_count += count;
        return 0;
    }

    const int32_t before = stmt->row_count;
    if (const int whole = change_whole(stmt, plan->keyset, &plan->table, nullptr, &result); whole != 0)
        return whole == -1 ? -1 : stmt->row_count > before ? result : 100;

    SourceRun run(stmt, plan->keyset_statement, plan->keyset);
    if (run.open(nullptr) == -1) return EXEC_ERROR;
    run.guard_changes();
    if (run.fetch(SQL_FETCH_FIRST) == -1) return EXEC_ERROR;
    int rc = run.fetch(SQL_FETCH_LAST);
    if (rc != 0 && rc != 1) return rc;
    rc = run.fetch(SQL_FETCH_FIRST);
    QueuedChanges queue(run, stmt, plan->keyset, true);
    // The current row deleted (or queued), or left when it no longer
    // matches: 0, 100 when reading it again ends the rows, -1 after an
    // error.
    auto decide = [&](bool may_queue) -> int {
        for (int attempts = 0;;) {
            const int matches = row_still_matches(run, plan->keyset);
            if (matches != 1) return matches;
            if (may_queue)
                if (const int queued = queue.add(0, nullptr); queued != EXEC_NO_DATA) return queued;
            int32_t count = 0;
            const int changed = rowset_delete_row(run.cache(), 0, &count);
            if (changed == -1) return failed_write(stmt, count, 1);
            if (changed == 100) {
                const int reread = reread_changed_row(run, stmt, &attempts);
                if (reread != 0 && reread != 1) return reread;
                continue;
            }
            stmt->row_count += count;
            if (changed == 1) result = 1;
            return 0;
        }
    };
    auto alone = [&] { return decide(false); };
    const int32_t before_rows = stmt->row_count;
    while (rc == 0 || rc == 1) {
        const int decided = decide(true);
        if (decided == -1) return queue.fail(alone);
        if (decided == 100) break;
        if (queue.full() && queue.send(alone, true) == -1) return EXEC_ERROR;
        rc = run.fetch(SQL_FETCH_NEXT);
    }
    if (rc == -1) return queue.fail(alone);
    if (queue.send(alone, false) == -1) return EXEC_ERROR;
    return stmt->row_count > before_rows ? result : 100;
}

// ---------------------------------------------------------------------------
// Searched UPDATE

int exec_update(Statement* stmt) {
    PlanUpdate* plan = plan_of<PlanUpdate>(stmt);
    int result = 0;
    if (passed_through(stmt, &plan->table, plan->pass_through, &result)) return result;
    {
        RowValues constants(plan->columns, plan->table.column_count, stmt->parse_memory);
        if (constant_values(stmt, plan, &constants)) {
            const int whole = change_whole(stmt, plan->keyset, &plan->table, &constants, &result);
            if (whole != 0) return whole == -1 ? -1 : result;
        }
    }

    SourceRun run(stmt, plan->keyset_statement, plan->keyset);
    if (run.open(nullptr) == -1) return EXEC_ERROR;
    run.guard_changes();
    int rc = run.fetch(SQL_FETCH_LAST);
    if (rc == -1) return EXEC_ERROR;
    if (rc == 100) return 0;
    if (run.rows() > 1) rc = run.fetch(SQL_FETCH_FIRST);
    Statement* source = run.statement();
    mem_handle* mem = source->parse_memory;
    const int32_t column_count = plan->table.column_count;
    RowValues row(plan->columns, column_count, mem);
    QueuedChanges queue(run, stmt, plan->keyset, none_of_subqueries(plan->assignments));
    // The current row updated (or its change queued), or left when it no
    // longer matches: 0, 100 when reading it again ends the rows, -1 after
    // an error.
    auto decide = [&](bool may_queue) -> int {
        for (int attempts = 0;;) {
            row.clear();
            const int matches = row_still_matches(run, plan->keyset);
            if (matches != 1) return matches;
            // The keyset query delivers every column of the table in order,
            // but reads only those the change uses: only what the statement
            // assigns is read, converted and written, so a value its
            // column's type cannot hold (an Int64 in a column sampled as
            // INTEGER, a text _id) stops nothing and is not rewritten.
            bool changed = false;
            for (ListElement* e = ListFirst(plan->assignments); e; e = ListNext(e)) {
                PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
                const int32_t i = a->position;
                if (a->is_default) {
                    row.set(i, nullptr, false, 1);
                    changed = true;
                    continue;
                }
                Value* v = set_entry_value(a, mem, source);
                if (!v) return EXEC_ERROR;
                Value* value = cast_for_column(v, a->column, source);
                if (!value) return EXEC_ERROR;
                Value* current = row.entries[i].value;
                if (!current && !row.entries[i].set) {
                    current = run.column(i);
                    if (!current) return EXEC_ERROR;
                }
                // A long value is written whatever it holds: comparing it
                // would read it whole. NULL removes the field, also one
                // that holds a null (which reads the same as none).
                if (is_long(value) || is_long(current) || !current || value->null_indicator != 0 ||
                    compare_values(value, current) != 0) {
                    row.set(i, value, true, 1);
                    changed = true;
                } else {
                    release_value(value->owner ? value->owner : mem, value);
                }
            }
            if (!changed) {
                // A row already holding its new values is matched and
                // counted, though nothing is written.
                stmt->row_count += 1;
                return 0;
            }
            if (may_queue)
                if (const int queued = queue.add(row.count(), row.data()); queued != EXEC_NO_DATA) return queued;
            int32_t count = 0;
            const int updated = rowset_update_row(run.cache(), 0, row.count(), row.data(), &count);
            if (updated == -1) return failed_write(stmt, count, 1);
            if (updated == 100) {
                const int reread = reread_changed_row(run, stmt, &attempts);
                if (reread != 0 && reread != 1) return reread;
                continue;
            }
            if (updated == 1) result = 1;
            stmt->row_count += count;
            return 0;
        }
    };
    auto alone = [&] { return decide(false); };
    while (rc == 0 || rc == 1) {
        const int decided = decide(true);
        row.clear();
        if (decided == -1) return queue.fail(alone);
        if (decided == 100) break;
        if (queue.full() && queue.send(alone, true) == -1) return EXEC_ERROR;
        rc = run.fetch(SQL_FETCH_NEXT);
    }
    if (rc == -1) return queue.fail(alone);
    if (queue.send(alone, false) == -1) return EXEC_ERROR;
    return result;
}

// ---------------------------------------------------------------------------
// Positioned changes

namespace {

// While a positioned change works on its cursor's cache, what the cache
// and the back-end post goes to the change's statement, where the
// application looks. The connection runs one call at a time, so nothing
// else uses the cursor meanwhile.
class DiagnosticsTo {
public:
    DiagnosticsTo(Statement* cursor, Statement* change) : cursor_(cursor), own_(cursor->diag) {
        cursor->diag = change->diag;
    }
    ~DiagnosticsTo() { cursor_->diag = own_; }
    DiagnosticsTo(const DiagnosticsTo&) = delete;
    DiagnosticsTo& operator=(const DiagnosticsTo&) = delete;

private:
    Statement* cursor_;
    ErrorHeader* own_;
};

// The cursor of a positioned change, on the row the change addresses. Its
// cache must re-read rows by key from one keyed table; a static cache
// would address whatever row its producer read last.
Statement* positioned_cursor(Statement* stmt, const PlanPositionedUpdate* plan, int* result) {
    *result = -1;
    Statement* cursor = positioned_cursor_statement(stmt, plan);
    if (!cursor) {
        post_error(stmt->diag, diag_state::cursor_name);
        return nullptr;
    }
    RowsetCache* cache = cursor->rowset;
    if (!cache || (cache->cursor_kind != 0 && cache->cursor_kind != 2) || (cache->cursor_kind == 2 && cache->key_column_count <= 0)) {
        post_error(stmt->diag, diag_state::optional_feature);
        return nullptr;
    }
    const int rc = [&] {
        DiagnosticsTo redirect(cursor, stmt);
        return rowset_position_current(cursor);
    }();
    if (rc == 100) post_error(stmt->diag, diag_state::cursor_state);
    if (rc != 0) return nullptr;
    *result = 0;
    return cursor;
}

// A positioned change's result: a row whose document is gone was not
// changed (HY109).
int positioned_result(Statement* stmt, int rc, int32_t changed) {
    if (rc == 100) return post_error(stmt->diag, diag_state::cursor_position);
    if (rc == -1) return failed_write(stmt, changed, 1);
    stmt->row_count += changed;
    return rc;
}

// The row's own columns that a positioned UPDATE's values name, in the
// order they are named.
void collect_column_ref(Node* node, void* argument) {
    if (node->kind != PN_COLUMN_REF) return;
    ColumnRefNode* ref = node_cast<ColumnRefNode>(node);
    if (ref->column_entry && !ref->source_query && !ref->select_item)
        static_cast<std::vector<ColumnRefNode*>*>(argument)->push_back(ref);
}

// Values of the row a positioned UPDATE's references read while its
// values are computed; the references read nothing after.
class RowReferences {
public:
    explicit RowReferences(List* assignments) {
        for (ListElement* e = ListFirst(assignments); e; e = ListNext(e)) {
            PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
            if (!a->is_default && !a->subquery) traverse_tree(a->value, collect_column_ref, &refs_);
        }
        for (const ColumnRefNode* ref : refs_)
            if (std::find(columns_.begin(), columns_.end(), ref->column_position) == columns_.end())
                columns_.push_back(ref->column_position);
    }
    ~RowReferences() { bind(nullptr); }
    RowReferences(const RowReferences&) = delete;
    RowReferences& operator=(const RowReferences&) = delete;

    bool empty() const { return refs_.empty(); }
    const std::vector<int32_t>& columns() const { return columns_; }
    // Each reference reads its column of the row's values (none: nothing).
    void bind(Value** row) {
        for (ColumnRefNode* ref : refs_) ref->bound_value = row ? row[ref->column_position] : nullptr;
    }

private:
    std::vector<ColumnRefNode*> refs_;
    std::vector<int32_t> columns_;
};

} // namespace

int exec_positioned_update(Statement* stmt) {
    PlanPositionedUpdate* plan = plan_of<PlanPositionedUpdate>(stmt);
    int result = 0;
    Statement* cursor = positioned_cursor(stmt, plan, &result);
    if (!cursor) return result;
    PlanQuery* query = node_cast<PlanQuery>(cursor->exec_node);
    PlanTable* table = query->tables[plan->table_position];
    const int32_t count = ListCount(plan->assignments);
    std::vector<KDXColumnValue> values;
    values.reserve(static_cast<size_t>(count));
    mem_handle* mem = stmt->parse_memory;
    auto release_all = [&] {
        for (KDXColumnValue& v : values)
            if (v.value) release_value(v.value->owner ? v.value->owner : mem, v.value);
        values.clear();
    };
    // Every entry is written, also one equal to the value the row holds.
    auto compute = [&]() -> std::vector<KDXColumnValue>* {
        release_all();
        for (ListElement* e = ListFirst(plan->assignments); e; e = ListNext(e)) {
            PlanAssignment* a = node_cast<PlanAssignment>(ListData(e));
            Value* v = nullptr;
            if (!a->is_default) {
                v = set_entry_value(a, mem, stmt);
                if (!v) return nullptr;
            }
            values.push_back({&table->columns[a->position], a->position + 1, v, 1});
        }
        return &values;
    };
    int32_t changed = 0;
    // The values are computed from the document as it is now, and written
    // only while it still is; constants too, so that each field written
    // keeps the type the document holds.
    RowReferences references(plan->assignments);
    references.bind(query->column_values[plan->table_position]);
    DiagnosticsTo redirect(cursor, stmt);
    const int rc =
        rowset_update_row_computed(cursor->rowset, plan->table_position, references.columns(), compute, &changed);
    release_all();
    return positioned_result(stmt, rc, changed);
}

int exec_positioned_delete(Statement* stmt) {
    PlanPositionedDelete* plan = plan_of<PlanPositionedDelete>(stmt);
    PlanPositionedUpdate as_update{};
    as_update.kind = PLAN_POSITIONED_UPDATE;
    as_update.cursor_statement = plan->cursor_statement;
    as_update.table_position = plan->table_position;
    std::memcpy(as_update.cursor_name, plan->cursor_name, sizeof as_update.cursor_name);
    as_update.cursor_table = plan->cursor_table;
    int result = 0;
    Statement* cursor = positioned_cursor(stmt, &as_update, &result);
    if (!cursor) return result;
    int32_t changed = 0;
    DiagnosticsTo redirect(cursor, stmt);
    const int rc = rowset_delete_row(cursor->rowset, plan->table_position, &changed);
    return positioned_result(stmt, rc, changed);
}

// ---------------------------------------------------------------------------
// CALL

// No back-end of this system has procedures: the arguments are evaluated,
// so that their errors show, and the call is refused.
int exec_call(Statement* stmt) {
    PlanCall* plan = plan_of<PlanCall>(stmt);
    for (int32_t i = 0; i < plan->argument_count; ++i) {
        Node* argument = plan->arguments ? plan->arguments[plan->first_argument + i] : nullptr;
        if (!argument) continue;
        Value* v = eval_value(argument, stmt->parse_memory, stmt);
        if (!v) return EXEC_ERROR;
        release_value(v->owner ? v->owner : stmt->parse_memory, v);
    }
    return post_error(stmt->diag, diag_state::optional_feature);
}
