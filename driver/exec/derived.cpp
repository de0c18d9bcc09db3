// Operand queries run on a copy of the statement of the query around them
// that shares its diagnostics, parameters, time-out and parse; their rows
// are kept in a memory handle that lives for one execution of the
// statement that owns the outermost query. The columns of the current row
// are shown to the query around them through the copy's row descriptor,
// where a column reference to another query level reads them.
#include "derived.h"
#include "evaluate.h"
#include "select_exec.h"
#include "joinhash.h"
#include "keptrow.h"
#include "mem_owner.h"
#include "rowcells.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

struct QueryRows {
    mem_handle* mem; // this record, the statement and the rows
    Statement* statement;
    Descriptor apd; // the parameters of the current set only
    Descriptor ard; // empty: no application buffer receives an operand's row
    Descriptor ird; // the row shown to the query around
    const unsigned char** rows; // per row, its cells in `kept`
    int32_t count;
    int32_t capacity;
    int32_t width;
    Value** nulls;     // the row of NULLs an outer join shows
    Value** shown;     // per item, the record a kept row's cell is shown in
    int32_t* cells;    // per item, its cell in a kept row; -1: nothing outside reads it, it is not kept
    mem_handle* shown_mem; // of the shown records alone: no evaluation shares them
    KeptRows kept;
    int32_t started;   // its SELECT is set up
    int32_t restart;   // its SELECT restarts before the next row is read
    int32_t exhausted; // every row is read
    int32_t param_row; // the parameter set the rows were read for
    int32_t correlated; // reads a column of a query around it
    int64_t batch;      // changes whenever the kept rows are dropped
    // The number columns of a one-table operand, read for each row in one
    // call; worked out again whenever its SELECT is set up or restarted.
    RowCells* row_cells;
    int32_t cells_planned;
    // Per item, the value record of its plain column (own_column_record),
    // or null: evaluated. Worked out with the cells.
    Value** item_records;
};

namespace {

// Batches are numbered across all queries: a record freed and another made
// at its address never passes for the rows a join hashed before.
std::atomic<int64_t> last_batch{0};

int64_t new_batch() { return ++last_batch; }

// An equality of the ON condition between an item of each operand, and the
// class of every inner row's value that is not NULL (JOIN_KEY_OTHER when
// they differ).
struct JoinEquality {
    int32_t outer_item;
    int32_t inner_item;
    join_key_class inner_class;
    Node* outer_ref; // the condition's reference to the outer item
};

// Outer rows per row of the inner table below which the inner rows are
// looked up by key, one back-end query per outer row, rather than read
// whole and hashed once: a look-up costs a round trip, which reading a
// batch of this many rows is taken to cost.
constexpr double rows_per_lookup = 100;

// How the current outer row finds its inner rows.
enum join_probe : int32_t {
    PROBE_ALL = 0,  // every inner row in turn
    PROBE_HASH = 1, // the rows of probe_hash
    PROBE_NONE = 2, // none can match: a key is NULL
};

} // namespace

// The walk of one joined table's scan.
struct JoinCursor {
    int32_t outer_row;
    int32_t inner_row;
    int32_t outer_matched;
    int32_t outer_done;   // the current outer row has met every inner row
    int32_t second_pass;  // FULL: the inner rows no outer row matched
    uint8_t* matched;     // FULL: per inner row, whether an outer row matched it
    int32_t matched_size;
    // The inner rows by their values of the condition's equalities, built
    // on the first outer row over the inner rows of batch hashed_batch.
    int32_t analysed;
    JoinEquality* equalities;
    int32_t equality_count; // 0: no equality narrows the pairs
    JoinHash hash;
    int64_t hashed_batch;
    int32_t probe;
    uint64_t probe_hash;
    int32_t hashed;
    // The condition is the one equality alone: a candidate pair of two
    // integers is decided by comparing them, without evaluating it.
    int32_t equality_alone;
    // The inner rows are looked up by the key of `lookup_equality` (its
    // inner item a unique key column, `lookup_key`), run again per outer row.
    int32_t lookup;
    JoinEquality lookup_equality;
    const KDXColumnInfo* lookup_key;
};

namespace {

bool within(const PlanQuery* query, const PlanQuery* outer) {
    for (const PlanQuery* q = query; q; q = q->enclosing)
        if (q == outer) return true;
    return false;
}

// Whether `query`, or a query nested in it, reads a column of a query
// that `root` is not around.
bool reads_outside(const PlanQuery* root, const PlanQuery* query, int depth) {
    if (!query || depth > 10000) return true;
    for (ListElement* e = ListFirst(query->outer_references); e; e = ListNext(e)) {
        const PlanOuterRef* o = node_cast<PlanOuterRef>(ListData(e));
        const ColumnRefNode* r = o ? o->reference : nullptr;
        if (r && r->source_query && !within(r->source_query, root)) return true;
    }
    for (List* list : {query->predicate_queries, query->derived_queries})
        for (ListElement* e = ListFirst(list); e; e = ListNext(e))
            if (reads_outside(root, node_cast<PlanQuery>(ListData(e)), depth + 1)) return true;
    return false;
}

PlanQuery* spec_query(QuerySpecNode* spec) { return spec ? spec->plan_query : nullptr; }

QueryRows* start_rows(Statement* parent, PlanQuery* query) {
    owned_mem_handle owner(tv_mem_alloc_handle(parent->parse_memory ? parent->parse_memory : parent->memory));
    mem_handle* mem = owner.get();
    auto* rows = mem ? static_cast<QueryRows*>(tv_mem_alloc(mem, sizeof(QueryRows))) : nullptr;
    Statement* statement = rows ? statement_copy(parent, mem) : nullptr;
    const int32_t width = query->select_count;
    DescriptorRecord* records =
        statement ? static_cast<DescriptorRecord*>(tv_mem_alloc(mem, sizeof(DescriptorRecord) * (width + 1))) : nullptr;
    Value** nulls = records ? static_cast<Value**>(tv_mem_alloc(mem, sizeof(Value*) * (width > 0 ? width : 1))) : nullptr;
    Value** shown = nulls ? static_cast<Value**>(tv_mem_alloc(mem, sizeof(Value*) * (width > 0 ? width : 1))) : nullptr;
    auto* cells = shown ? static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * (width > 0 ? width : 1))) : nullptr;
    mem_handle* shown_mem = cells ? tv_mem_alloc_handle(mem) : nullptr;
    if (!shown_mem) {
        post_error(parent->diag, diag_state::memory);
        return nullptr;
    }
    std::memset(rows, 0, sizeof *rows);
    std::memset(records, 0, sizeof(DescriptorRecord) * (width + 1));
    rows->mem = mem;
    rows->statement = statement;
    rows->width = width;
    rows->apd = *parent->cur_apd;
    rows->apd.array_size = 1;
    rows->apd.array_status_ptr = nullptr;
    rows->apd.rows_processed_ptr = nullptr;
    rows->ird.records = records;
    rows->ird.count = static_cast<int16_t>(width);
    rows->ird.array_size = 1;
    for (int32_t i = 0; i < width; ++i) {
        Value* v = NewValue(mem, 0);
        if (!v) {
            post_error(parent->diag, diag_state::memory);
            return nullptr;
        }
        v->type = sql_to_value_type(query->select_items[i]->sql_type);
        v->null_indicator = -1;
        nulls[i] = v;
        shown[i] = NewValue(shown_mem, 0);
        if (!shown[i]) {
            post_error(parent->diag, diag_state::memory);
            return nullptr;
        }
    }
    int32_t kept_width = 0;
    for (int32_t i = 0; i < width; ++i) {
        const PlanSelectItem* item = query->select_items[i];
        cells[i] = item && item->outside_read == 1 ? -1 : kept_width++;
    }
    rows->nulls = nulls;
    rows->shown = shown;
    rows->cells = cells;
    rows->shown_mem = shown_mem;
    kept_rows_init(&rows->kept, kept_width);
    statement->cur_apd = &rows->apd;
    statement->cur_ard = statement->ard = &rows->ard;
    statement->cur_ird = statement->ird = &rows->ird;
    // It runs for the enclosing statement's current parameter set alone,
    // whose values that statement has bound: it moves on to no set itself.
    statement->param_sets = 1;
    statement->param_row = 0;
    statement->max_rows = 0;
    statement->row_limit = 0;
    statement->current_plan = query;
    rows->param_row = parent->param_row;
    rows->correlated = query_reads_outside(query) ? 1 : 0;
    rows->batch = new_batch();
    // The rows keep their memory from here on (rows->mem).
    owner.release();
    query->rows = rows;
    query->owner = statement;
    return rows;
}

void drop_rows(QueryRows* rows) {
    kept_rows_clear(&rows->kept, rows->rows, rows->count, rows->mem);
    rows->count = 0;
    rows->exhausted = 0;
    rows->restart = rows->started;
    rows->batch = new_batch();
}

// Adds the value of a select item to the row being kept: a column of the
// query's own row is read where the scan keeps it (`record`, when found
// beforehand), without a copy. 0, or -1 with the diagnostic posted.
int keep_item(Node* expression, Value* record, QueryRows* rows, Statement* statement) {
    if (!expression) return EXEC_ERROR;
    const bool own = record && !node_cast<ColumnRefNode>(expression)->bound_value;
    // A record the row's one read already filled is lent as it is: nothing
    // is left to read or evaluate.
    if (own && !record->fetch_pending && record->retrieval_offset == 0 && record->type != VT_LONG_STRING &&
        record->type != VT_LONG_BINARY)
        return kept_row_add(&rows->kept, record, rows->mem) ? 0 : post_error(statement->diag, diag_state::memory);
    eval_context context{0, statement, rows->mem, nullptr};
    bool kept = false;
    const int rc = eval_guarded(&context, [&] {
        Value* lent = own ? lend_column_record(record, &context) : lent_column_value(expression, &context);
        Value* v = lent ? lent : eval_expr(expression, &context, nullptr, nullptr, 0);
        kept = kept_row_add(&rows->kept, v, rows->mem);
        if (!lent && v) release_value(v->owner ? v->owner : context.mem, v);
    });
    if (rc != 0) return EXEC_ERROR;
    if (!kept) return post_error(statement->diag, diag_state::memory);
    return 0;
}

// Item `item` of kept row `row`, read into `view` (see kept_row_value); the
// NULL of an item the rows do not keep.
Value* row_item(const QueryRows* rows, int32_t row, int32_t item, Value* view) {
    const int32_t cell = rows->cells[item];
    return cell < 0 ? rows->nulls[item] : kept_row_value(&rows->kept, rows->rows[row], cell, view);
}

bool plain_table_operand(const PlanQuery* q);

// Reads the query's next row into the kept rows: 1 a row, 0 none left, -1
// error (posted).
int read_row(PlanQuery* query, QueryRows* rows) {
    if (rows->exhausted) return 0;
    Statement* statement = rows->statement;
    statement->current_plan = query;
    query->owner = statement;
    if (!rows->started) {
        if (setup_select(statement, query) == -1) return EXEC_ERROR;
        rows->started = 1;
        rows->restart = 0;
        rows->cells_planned = 0;
    } else if (rows->restart) {
        rows->restart = 0;
        rows->cells_planned = 0;
        if (!query->exec_node || restart_select(statement, query, query->exec_node) == -1) {
            rows->started = 0;
            return EXEC_ERROR;
        }
    }
    ExecNodeSelect* node = query->exec_node;
    const int rc = node->fetch_fn(statement, node);
    if (rc == -1) return EXEC_ERROR;
    if (rc != 0 && rc != 1) {
        rows->exhausted = 1;
        return 0;
    }
    // The row's number columns in one read, where its values are the scan's
    // current row: nothing (a grouping, a sort) stands between them.
    if (!rows->cells_planned) {
        if (plain_table_operand(query)) {
            if (!rows->row_cells) rows->row_cells = new (std::nothrow) RowCells;
            if (!rows->row_cells || plan_row_cells(statement, query, rows->row_cells) != 0)
                return post_error(statement->diag, diag_state::memory);
        } else if (rows->row_cells) {
            rows->row_cells->cells.clear();
        }
        if (!rows->item_records && rows->width > 0) {
            rows->item_records = static_cast<Value**>(tv_mem_alloc(rows->mem, sizeof(Value*) * rows->width));
            if (!rows->item_records) return post_error(statement->diag, diag_state::memory);
        }
        for (int32_t i = 0; i < rows->width; ++i) {
            const PlanSelectItem* item = query->select_items[i];
            rows->item_records[i] = own_column_record(query, item && item->column ? item->column->expr : nullptr);
        }
        rows->cells_planned = 1;
    }
    if (rows->row_cells) load_row_cells(rows->row_cells);
    if (rows->count == rows->capacity) {
        const int32_t grown = rows->capacity ? 2 * rows->capacity : 16;
        auto* all = static_cast<const unsigned char**>(tv_mem_alloc(rows->mem, sizeof(unsigned char*) * grown));
        if (!all) return post_error(statement->diag, diag_state::memory);
        if (rows->count) std::memcpy(all, rows->rows, sizeof(unsigned char*) * rows->count);
        if (rows->rows) tv_mem_free(rows->mem, rows->rows);
        rows->rows = all;
        rows->capacity = grown;
    }
    for (int32_t i = 0; i < rows->width; ++i) {
        if (rows->cells[i] < 0) continue;
        const PlanSelectItem* item = query->select_items[i];
        if (keep_item(item && item->column ? item->column->expr : nullptr, rows->item_records[i], rows, statement) !=
            0) {
            kept_row_abandon(&rows->kept, rows->mem);
            return EXEC_ERROR;
        }
    }
    const unsigned char* row = kept_row_finish(&rows->kept, rows->mem);
    if (!row) return post_error(statement->diag, diag_state::memory);
    rows->rows[rows->count++] = row;
    return 1;
}

// Row `index` (from 0) made the query's current row: 1, 0 when it has
// fewer rows, -1 error. A negative index shows the row of NULLs.
int show_row(PlanQuery* query, int32_t index) {
    QueryRows* rows = query->rows;
    if (index >= 0) {
        while (rows->count <= index) {
            const int rc = read_row(query, rows);
            if (rc != 1) return rc;
        }
    }
    query->owner = rows->statement;
    for (int32_t i = 0; i < rows->width; ++i) {
        DescriptorRecord& record = rows->ird.records[i + 1];
        record.value = index >= 0 ? row_item(rows, index, i, rows->shown[i]) : rows->nulls[i];
        record.deferred = 0;
    }
    return 1;
}

// Makes the operand query ready to be read from its first row: started on
// first use, run again only when it reads values from around it (or the
// parameter set changed), else read again from its kept rows.
int prepare_operand(Statement* parent, PlanQuery* query) {
    if (!query) {
        post_error(parent->diag, diag_state::general, "Internal Error");
        return EXEC_ERROR;
    }
    QueryRows* rows = query->rows;
    if (!rows) return start_rows(parent, query) ? 0 : -1;
    if (rows->correlated || rows->param_row != parent->param_row) {
        rows->param_row = parent->param_row;
        drop_rows(rows);
    }
    return 0;
}

void release_rows(PlanQuery* query) {
    QueryRows* rows = query ? query->rows : nullptr;
    if (!rows) return;
    query->rows = nullptr;
    if (query->exec_node) free_select_state(query, rows->statement);
    else release_query_tables(query);
    query->owner = nullptr;
    delete rows->row_cells;
    tv_mem_release_handle(rows->mem);
}

bool mark_matched(JoinCursor* cursor, int32_t row, mem_handle* mem) {
    if (row >= cursor->matched_size) {
        int32_t size = cursor->matched_size ? cursor->matched_size : 64;
        while (size <= row) size *= 2;
        auto* grown = static_cast<uint8_t*>(tv_mem_alloc(mem, static_cast<size_t>(size)));
        if (!grown) return false;
        std::memset(grown, 0, static_cast<size_t>(size));
        if (cursor->matched_size) std::memcpy(grown, cursor->matched, static_cast<size_t>(cursor->matched_size));
        if (cursor->matched) tv_mem_free(mem, cursor->matched);
        cursor->matched = grown;
        cursor->matched_size = size;
    }
    cursor->matched[row] = 1;
    return true;
}

int next_derived_row(TableScan* scan) {
    PlanQuery* query = spec_query(scan->table->from->derived);
    const int rc = show_row(query, scan->query_row);
    if (rc == -1) return KDX_ERROR;
    if (rc == 0) {
        scan->at_end = 1;
        return KDX_NO_DATA;
    }
    scan->query_row++;
    return KDX_SUCCESS;
}

// The item of `operand` a join-condition reference reads, or -1.
int32_t operand_item(const Node* n, const PlanQuery* operand) {
    if (!n || n->kind != PN_COLUMN_REF) return -1;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(n);
    if (ref->bound_value || ref->column_entry || ref->table_position != -6 || ref->source_query != operand ||
        !operand->rows)
        return -1;
    const int32_t item = ref->column_position;
    return item >= 0 && item < operand->rows->width && operand->rows->cells[item] >= 0 ? item : -1;
}

// The equalities between the operands among the terms the condition joins
// by AND: the condition can be TRUE only where each of them is. Below an
// OR or a NOT a term decides nothing alone and is not looked into.
void collect_equalities(Node* n, const PlanQuery* outer, const PlanQuery* inner, std::vector<JoinEquality>* out,
                        int depth) {
    if (!n || n->kind != PN_OPERATOR || depth > 10000) return;
    OperatorNode* o = node_cast<OperatorNode>(n);
    if (o->op_class == OPC_AND) {
        collect_equalities(o->left, outer, inner, out, depth + 1);
        collect_equalities(o->right, outer, inner, out, depth + 1);
        return;
    }
    if (o->op_class != OPC_BINARY || o->op != OP_EQUAL) return;
    for (const auto& [a, b] : {std::pair{o->left, o->right}, std::pair{o->right, o->left}}) {
        const int32_t x = operand_item(a, outer), y = operand_item(b, inner);
        if (x >= 0 && y >= 0) {
            out->push_back(JoinEquality{x, y, JOIN_KEY_NONE, a});
            return;
        }
    }
}

bool is_equality(const Node* n) {
    if (!n || n->kind != PN_OPERATOR) return false;
    const OperatorNode* o = node_cast<OperatorNode>(n);
    return o->op_class == OPC_BINARY && o->op == OP_EQUAL;
}

// The truth of the condition for the current pair when it is the one
// equality alone and both of its values are integers (= compares them
// exactly): 1 or 0; -1 when the condition must be evaluated.
int equality_truth(const JoinCursor* cursor, const PlanQuery* outer, const PlanQuery* inner) {
    if (!cursor->equality_alone || cursor->probe != PROBE_HASH) return -1;
    const JoinEquality& e = cursor->equalities[0];
    Value a_view{}, b_view{};
    const Value* a = row_item(outer->rows, cursor->outer_row, e.outer_item, &a_view);
    const Value* b = row_item(inner->rows, cursor->inner_row, e.inner_item, &b_view);
    auto integer = [](const Value* v, int64_t* x) {
        if (!v || v->null_indicator != 0) return false;
        if (v->type == VT_INTEGER) *x = v->data.integer;
        else if (v->type == VT_BIGINT) *x = v->data.bigint;
        else return false;
        return true;
    };
    int64_t x = 0, y = 0;
    if (!integer(a, &x) || !integer(b, &y)) return -1;
    return x == y ? 1 : 0;
}

// Reads every inner row and hashes them on the equalities whose inner
// values are all of one class. 0, or -1 with the diagnostic posted.
int build_join_hash(JoinCursor* cursor, Node* condition, PlanQuery* outer, PlanQuery* inner, Statement* stmt,
                    mem_handle* mem) {
    QueryRows* rows = inner->rows;
    while (!rows->exhausted) {
        const int rc = read_row(inner, rows);
        if (rc == -1) return EXEC_ERROR;
        if (rc == 0) break;
    }
    join_hash_free(&cursor->hash, mem);
    if (cursor->equalities) tv_mem_free(mem, cursor->equalities);
    cursor->equalities = nullptr;
    cursor->equality_count = 0;
    cursor->equality_alone = 0;
    cursor->hashed_batch = rows->batch;
    std::vector<JoinEquality> found;
    collect_equalities(condition, outer, inner, &found, 0);
    // An equality whose inner values are of different classes (numbers
    // and texts, which = compares as the numbers the texts spell) cannot
    // be hashed: it narrows nothing, and the others still may.
    std::vector<JoinEquality> kept;
    Value view{};
    // One equality: its rows' classes and hashes in one pass, the hashes
    // kept while the classes agree.
    const bool one = found.size() == 1;
    if (one && !join_hash_prepare(&cursor->hash, rows->count, mem)) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    for (JoinEquality e : found) {
        for (int32_t r = 0; r < rows->count && e.inner_class != JOIN_KEY_OTHER; ++r) {
            const Value* v = row_item(rows, r, e.inner_item, &view);
            const join_key_class c = join_key_class_of(v);
            if (c == JOIN_KEY_NONE) continue;
            e.inner_class = e.inner_class == JOIN_KEY_NONE || e.inner_class == c ? c : JOIN_KEY_OTHER;
            if (one) join_hash_set(&cursor->hash, r, join_key_hash(v, join_key_seed));
        }
        if (e.inner_class != JOIN_KEY_OTHER) kept.push_back(e);
    }
    if (kept.empty()) {
        join_hash_free(&cursor->hash, mem);
        return 0;
    }
    cursor->equalities = static_cast<JoinEquality*>(tv_mem_alloc(mem, sizeof(JoinEquality) * kept.size()));
    if (!cursor->equalities || (!one && !join_hash_prepare(&cursor->hash, rows->count, mem))) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    std::memcpy(cursor->equalities, kept.data(), sizeof(JoinEquality) * kept.size());
    cursor->equality_count = static_cast<int32_t>(kept.size());
    cursor->equality_alone = one && is_equality(condition) ? 1 : 0;
    for (int32_t r = 0; r < rows->count && !one; ++r) {
        uint64_t h = join_key_seed;
        bool keyed = true;
        for (const JoinEquality& e : kept) {
            const Value* v = row_item(rows, r, e.inner_item, &view);
            if (join_key_class_of(v) == JOIN_KEY_NONE) {
                keyed = false;
                break;
            }
            h = join_key_hash(v, h);
        }
        if (keyed) join_hash_set(&cursor->hash, r, h);
    }
    if (!join_hash_link(&cursor->hash, mem)) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    return 0;
}

// Whether the operand is one base table read as it is: nothing of its own
// (grouping, DISTINCT, a set operation, a subquery, a value from around
// it) stands between its table's rows and its own.
bool plain_table_operand(const PlanQuery* q) {
    return q->table_count == 1 && q->tables[0]->columns && !is_query_table(q->tables[0]) && q->group_count == 0 &&
           ListCount(q->select_set_functions) == 0 && !q->having && !q->distinct && !q->next && !q->previous &&
           ListCount(q->predicate_queries) == 0 && ListCount(q->derived_queries) == 0 && !q->rows->correlated;
}

// Decides, on the join's first outer row, whether the inner rows are looked
// up by key: the inner operand is a plain table whose column in an
// equality of the condition is a unique key of the back-end, and the outer
// rows are few against the table's rows (the outer rows are read to count
// them, as far as that limit). The look-up is then the operand's scan
// restriction, its value the outer row's. 0, or -1 with the diagnostic
// posted.
int choose_lookup(JoinCursor* cursor, PlanJoin* join, PlanQuery* outer, PlanQuery* inner, int32_t row,
                  Statement* stmt) {
    cursor->lookup = 0;
    inner->lookup_column = nullptr;
    inner->lookup_value = nullptr;
    QueryRows* rows = inner->rows;
    // FULL reads every inner row for the ones no outer row matched.
    if (join->inner_outer == JOIN_OUTER && join->join_type == JOIN_SIDE_FULL) return 0;
    if (rows->started || rows->count || !plain_table_operand(inner)) return 0;
    std::vector<JoinEquality> found;
    collect_equalities(join->condition, outer, inner, &found, 0);
    for (const JoinEquality& e : found) {
        const PlanSelectItem* item = inner->select_items[e.inner_item];
        Node* column = item && item->column ? item->column->expr : nullptr;
        double table_rows = 0;
        if (!unique_key_column(rows->statement, inner, column, &table_rows)) continue;
        const double limit = table_rows / rows_per_lookup;
        QueryRows* outer_rows = outer->rows;
        while (!outer_rows->exhausted && outer_rows->count <= limit) {
            if (read_row(outer, outer_rows) == -1) return EXEC_ERROR;
        }
        if (show_row(outer, row) == -1) return EXEC_ERROR;
        if (!outer_rows->exhausted || outer_rows->count > limit) return 0;
        const ColumnRefNode* ref = node_cast<ColumnRefNode>(column);
        cursor->lookup = 1;
        cursor->lookup_equality = e;
        cursor->lookup_key = &inner->tables[0]->columns[ref->column_position];
        inner->lookup_column = column;
        inner->lookup_value = e.outer_ref;
        return 0;
    }
    return 0;
}

// The inner rows of outer row `row` by key: none for a NULL key; else the
// operand runs again with the row's key as its restriction, when the key's
// column holds that value exactly. One it does not (a text, a fraction)
// would restrict nothing: the join then reads the inner rows whole, once,
// for this row and the rest. 0, 1 for the hash, -1 error (posted).
int lookup_probe(JoinCursor* cursor, PlanQuery* outer, PlanQuery* inner, int32_t row, Statement* stmt,
                 mem_handle* mem) {
    Value view{};
    Value* v = row_item(outer->rows, row, cursor->lookup_equality.outer_item, &view);
    if (join_key_class_of(v) == JOIN_KEY_NONE) {
        cursor->probe = PROBE_NONE;
        return 0;
    }
    Value* exact = exact_restriction_value(v, cursor->lookup_key, mem);
    if (exact) {
        release_value(mem, exact);
        drop_rows(inner->rows);
        cursor->probe = PROBE_ALL;
        return 0;
    }
    cursor->lookup = 0;
    inner->lookup_column = nullptr;
    inner->lookup_value = nullptr;
    release_rows(inner);
    return start_rows(stmt, inner) ? 1 : EXEC_ERROR;
}

// Chooses how the outer row `row` finds its inner rows: by the hash when
// each of its keys is of its equality's inner class, none when a key is
// NULL, else every inner row (a text against numbers, an exact numeric
// against an integer, a date against a timestamp, a key of a type without
// a hash). 0, or -1 with the diagnostic posted.
int start_probe(JoinCursor* cursor, PlanJoin* join, PlanQuery* outer, PlanQuery* inner, int32_t row,
                Statement* stmt, mem_handle* mem) {
    Node* condition = join->condition;
    cursor->probe = PROBE_ALL;
    if (!condition) return 0;
    if (!cursor->analysed) {
        cursor->analysed = 1;
        if (choose_lookup(cursor, join, outer, inner, row, stmt) != 0) return EXEC_ERROR;
    }
    if (cursor->lookup) {
        const int rc = lookup_probe(cursor, outer, inner, row, stmt, mem);
        if (rc != 1) return rc;
    }
    if (!cursor->hashed || cursor->hashed_batch != inner->rows->batch) {
        if (build_join_hash(cursor, condition, outer, inner, stmt, mem) != 0) return EXEC_ERROR;
        cursor->hashed = 1;
    }
    if (cursor->equality_count == 0) return 0;
    uint64_t h = join_key_seed;
    bool whole = true;
    Value view{};
    for (int32_t i = 0; i < cursor->equality_count; ++i) {
        const JoinEquality& e = cursor->equalities[i];
        const Value* v = row_item(outer->rows, row, e.outer_item, &view);
        const join_key_class c = join_key_class_of(v);
        if (c == JOIN_KEY_NONE || e.inner_class == JOIN_KEY_NONE) {
            cursor->probe = PROBE_NONE;
            return 0;
        }
        if (c != e.inner_class) whole = false;
        else h = join_key_hash(v, h);
    }
    if (!whole) return 0;
    cursor->probe = PROBE_HASH;
    cursor->probe_hash = h;
    return 0;
}

// The next inner row to pair with the current outer row, or -1 when the
// hash has no more; a pass over every row ends where show_row finds none.
int32_t next_candidate(const JoinCursor* cursor) {
    switch (cursor->probe) {
    case PROBE_HASH:
        return cursor->inner_row < 0 ? join_hash_first(&cursor->hash, cursor->probe_hash)
                                     : join_hash_next(&cursor->hash, cursor->inner_row);
    case PROBE_NONE: return -1;
    default: return cursor->inner_row + 1;
    }
}

int next_join_row(TableScan* scan, Statement* stmt, ExecNodeSelect* node) {
    PlanJoin* join = scan->table->from->join->plan_join;
    JoinCursor* cursor = scan->join;
    const bool right = join->join_type == JOIN_SIDE_RIGHT;
    const bool outer_join = join->inner_outer == JOIN_OUTER;
    const bool full = outer_join && join->join_type == JOIN_SIDE_FULL;
    PlanQuery* outer = spec_query(right ? join->second : join->first);
    PlanQuery* inner = spec_query(right ? join->first : join->second);
    for (;;) {
        if (cursor->second_pass) {
            const int rc = show_row(inner, ++cursor->inner_row);
            if (rc == -1) return KDX_ERROR;
            if (rc == 0) {
                scan->at_end = 1;
                return KDX_NO_DATA;
            }
            if (cursor->inner_row < cursor->matched_size && cursor->matched[cursor->inner_row]) continue;
            show_row(outer, -1);
            return KDX_SUCCESS;
        }
        if (cursor->outer_done) {
            cursor->outer_done = 0;
            cursor->outer_matched = 0;
            cursor->inner_row = -1;
            const int rc = show_row(outer, ++cursor->outer_row);
            if (rc == -1) return KDX_ERROR;
            if (rc == 0) {
                if (full) {
                    cursor->second_pass = 1;
                    cursor->inner_row = -1;
                    continue;
                }
                scan->at_end = 1;
                return KDX_NO_DATA;
            }
            if (start_probe(cursor, join, outer, inner, cursor->outer_row, stmt, node->mem) != 0)
                return KDX_ERROR;
        } else if (show_row(outer, cursor->outer_row) == -1) {
            return KDX_ERROR;
        }
        const int32_t candidate = next_candidate(cursor);
        const int rc = candidate < 0 ? 0 : show_row(inner, candidate);
        if (rc == -1) return KDX_ERROR;
        if (rc == 1) cursor->inner_row = candidate;
        if (rc == 0) {
            cursor->outer_done = 1;
            if (!outer_join || cursor->outer_matched) continue;
            show_row(inner, -1);
            return KDX_SUCCESS;
        }
        // An ON condition that cannot be evaluated for a pair is an error
        // of the statement: counting it as no match would deliver the outer
        // row with NULLs that its data does not give.
        int32_t truth = join->condition ? equality_truth(cursor, outer, inner) : 1;
        if (truth < 0 && eval_condition(&truth, join->condition, node->mem, stmt) != 0) return KDX_ERROR;
        if (!truth) continue;
        cursor->outer_matched = 1;
        if (full && !mark_matched(cursor, cursor->inner_row, node->mem)) {
            post_error(stmt->diag, diag_state::memory);
            return KDX_ERROR;
        }
        return KDX_SUCCESS;
    }
}

} // namespace

bool query_reads_outside(const PlanQuery* query) { return reads_outside(query, query, 0); }

bool is_query_table(const PlanTable* table) {
    return table && !table->columns && table->from && (table->from->derived || table->from->join);
}

int open_query_table(TableScan* scan, Statement* statement, ExecNodeSelect* node) {
    scan->at_end = 0;
    FromItemNode* from = scan->table->from;
    if (from->derived) {
        scan->query_row = 0;
        return prepare_operand(statement, spec_query(from->derived));
    }
    PlanJoin* join = from->join ? from->join->plan_join : nullptr;
    if (!join) {
        post_error(statement->diag, diag_state::general, "Internal Error");
        return EXEC_ERROR;
    }
    if (prepare_operand(statement, spec_query(join->first)) != 0) {
        post_error(statement->diag, diag_state::general, "Internal Error, left hand side of join failed");
        return EXEC_ERROR;
    }
    if (prepare_operand(statement, spec_query(join->second)) != 0) {
        post_error(statement->diag, diag_state::general, "Internal Error, right hand side of join failed");
        return EXEC_ERROR;
    }
    if (!scan->join) {
        scan->join = static_cast<JoinCursor*>(tv_mem_alloc(node->mem, sizeof(JoinCursor)));
        if (!scan->join) {
            post_error(statement->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        std::memset(scan->join, 0, sizeof(JoinCursor));
    }
    JoinCursor* cursor = scan->join;
    cursor->outer_row = -1;
    cursor->inner_row = -1;
    cursor->outer_matched = 0;
    cursor->outer_done = 1;
    cursor->second_pass = 0;
    if (cursor->matched) std::memset(cursor->matched, 0, static_cast<size_t>(cursor->matched_size));
    return 0;
}

int next_query_table_row(TableScan* scan, Statement* statement, ExecNodeSelect* node) {
    if (scan->at_end) return KDX_NO_DATA;
    return scan->table->from->derived ? next_derived_row(scan) : next_join_row(scan, statement, node);
}

void release_query_tables(PlanQuery* query) {
    if (!query) return;
    for (ListElement* e = ListFirst(query->derived_queries); e; e = ListNext(e))
        release_rows(node_cast<PlanQuery>(ListData(e)));
}
