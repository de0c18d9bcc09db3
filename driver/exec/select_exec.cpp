// SELECT set-up and the nested-loop join: the executing node of a query,
// one branch per top-level OR of its WHERE condition, the scans of each
// branch opened from the outermost position inwards, and the joined rows
// produced one at a time, each OR branch delivering only the rows no
// earlier branch delivered.
#include "like.h"
#include "select_exec.h"
#include "derived.h"
#include "evaluate.h"
#include "grouping.h"
#include "exec_pending.h"
#include "execute.h"
#include "predicates.h"
#include "rowset.h"
#include "subquery.h"

#include <cstring>

namespace {

void post_table_missing(Statement* stmt) {
    SetReturnCode(stmt->diag, -1);
    post_diag_native(stmt->diag, 10006, diag_state::general,
                     "Base table or view not found (may be part of nested view)");
}

Node* where_of(PlanQuery* query) { return query->select ? query->select->where : nullptr; }

// The sorted forms of the condition's long literal lists, which the row
// checks of a scan and the branch conditions search.
bool prepare_in_list_sets(Node* where, mem_handle* mem) {
    struct walk {
        mem_handle* mem;
        bool ok;
    } w{mem, true};
    traverse_tree(
        where,
        [](Node* n, void* a) {
            auto* w = static_cast<walk*>(a);
            if (n->kind == PN_IN && w->ok) w->ok = prepare_in_list_set(node_cast<InNode>(n), w->mem);
        },
        &w);
    return w.ok;
}

// The column values of a table are shared by the branches and may still
// name the iterator as the source of a value not yet read: they become NULL
// with it, so that nothing reads through a closed iterator.
void close_branch_iterators(PlanQuery* query, SelectBranch* branch, int32_t table_count) {
    if (!branch->table_scans) return;
    for (int32_t t = 0; t < table_count; ++t) {
        DALIterator* it = branch->table_scans[t].iterator;
        if (!it) continue;
        Value** values = query->column_values ? query->column_values[t] : nullptr;
        const PlanTable* table = branch->table_scans[t].table;
        for (int32_t c = 0; values && table && c < table->info.column_count; ++c) {
            Value* v = values[c];
            if (!v || v->fetch_source != it) continue;
            v->fetch_pending = 0;
            v->fetch_source = nullptr;
            v->null_indicator = -1;
        }
        DALCloseIterator(it);
        branch->table_scans[t].iterator = nullptr;
    }
}

int open_branch_scans(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, SelectBranch* branch) {
    const int32_t n = node->table_count;
    branch->table_scans = static_cast<TableScan*>(tv_mem_alloc(node->mem, sizeof(TableScan) * n));
    branch->scan_order = static_cast<TableScan**>(tv_mem_alloc(node->mem, sizeof(TableScan*) * n));
    branch->restriction_lists = static_cast<RestrictionList*>(tv_mem_alloc(node->mem, sizeof(RestrictionList) * n));
    branch->restriction_order = static_cast<RestrictionList**>(tv_mem_alloc(node->mem, sizeof(RestrictionList*) * n));
    if (!branch->table_scans || !branch->scan_order || !branch->restriction_lists || !branch->restriction_order) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    std::memset(branch->table_scans, 0, sizeof(TableScan) * n);
    std::memset(branch->restriction_lists, 0, sizeof(RestrictionList) * n);
    for (int32_t t = 0; t < n; ++t) {
        TableScan* scan = &branch->table_scans[t];
        scan->table = query->tables[t];
        if (!scan->table->columns) continue;
        scan->iterator = DALOpenIterator(stmt, stmt->connection->dal);
        if (!scan->iterator) {
            close_branch_iterators(query, branch, n);
            return EXEC_ERROR;
        }
        KDXSupport support;
        DALGetInfo(scan->iterator, &scan->table->info, &support);
        scan->table->deferred_read = support.values_on_demand;
    }
    if (optimise_query(stmt, query, branch, node) != 0) return EXEC_ERROR;
    return 0;
}

int merge(int result, int rc) { return rc == 1 || result == 1 ? 1 : 0; }

// Opens the scans of positions top..0 with the first row fetched for every
// position above 0; an empty inner scan moves the next outer one on.
int open_positions(Statement* stmt, ExecNodeSelect* node, SelectBranch* branch, int32_t from, int* result) {
    const int32_t n = node->table_count;
    int32_t p = from;
    while (p >= 0) {
        const int rc = open_table_scan(branch->scan_order[p], branch->restriction_order[p], stmt, node);
        if (rc == KDX_TABLE_NOT_FOUND) {
            post_table_missing(stmt);
            return EXEC_ERROR;
        }
        if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) return EXEC_ERROR;
        *result = merge(*result, rc);
        if (p == 0) return 0;
        TableScan* scan = branch->scan_order[p];
        scan->at_end = 0;
        int fetched = next_table_row(scan, branch->restriction_order[p], stmt, branch, node);
        // Empty at p: move the outer positions on until one has a row.
        int32_t q = p;
        while (fetched == KDX_NO_DATA) {
            if (q == n - 1) return 0; // the outermost ran out: nothing to deliver
            ++q;
            fetched = next_table_row(branch->scan_order[q], branch->restriction_order[q], stmt, branch, node);
        }
        if (fetched == KDX_ERROR) return EXEC_ERROR;
        *result = merge(*result, fetched);
        p = q - 1;
    }
    return 0;
}

int open_branch(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, SelectBranch* branch) {
    if (!branch->scan_order && open_branch_scans(stmt, query, node, branch) != 0) return EXEC_ERROR;
    for (int32_t t = 0; t < node->table_count; ++t) branch->table_scans[t].at_end = 0;
    int result = 0;
    if (open_positions(stmt, node, branch, node->table_count - 1, &result) != 0) return EXEC_ERROR;
    return result;
}

// advance_join's step on a position whose scan is not at its end: 0 or 1
// a row, 100 none left at p, -1 error.
inline int step_position(Statement* stmt, ExecNodeSelect* node, SelectBranch* branch, int32_t p) {
    const int rc = next_table_row(branch->scan_order[p], branch->restriction_order[p], stmt, branch, node);
    if (rc == KDX_ERROR) return EXEC_ERROR;
    if (rc == KDX_SUCCESS || rc == KDX_SUCCESS_WITH_INFO) return rc;
    return EXEC_NO_DATA;
}

// The next combination of rows over positions p..top: 0 or 1 a row, 100 none
// left, -1 error. *moved receives the highest position that moved.
int advance_join(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, SelectBranch* branch, int32_t p,
                 int32_t* moved) {
    const int32_t n = node->table_count;
    for (int32_t q = p; q < n; ++q)
        if (branch->scan_order[q]->at_end) return EXEC_NO_DATA;
    int result = 0;
    for (;;) {
        const int rc = step_position(stmt, node, branch, p);
        if (rc == -1) return EXEC_ERROR;
        if (rc != 100) {
            if (*moved < p) *moved = p;
            return merge(result, rc);
        }
        if (p == n - 1) return EXEC_NO_DATA;
        const int outer = advance_join(stmt, query, node, branch, p + 1, moved);
        if (outer == 100 || outer == -1) return outer;
        result = merge(result, outer);
        const int opened = open_table_scan(branch->scan_order[p], branch->restriction_order[p], stmt, node);
        if (opened == KDX_TABLE_NOT_FOUND) {
            post_table_missing(stmt);
            return EXEC_ERROR;
        }
        if (opened != KDX_SUCCESS && opened != KDX_SUCCESS_WITH_INFO) return EXEC_ERROR;
        result = merge(result, opened);
    }
}

// 1 TRUE, 0 not TRUE, -1 error.
int eval_branch_condition(Statement* stmt, ExecNodeSelect* node, Node* condition) {
    if (!condition) return 1;
    int32_t truth = 0;
    if (eval_condition(&truth, condition, node->mem, stmt) != 0) return EXEC_ERROR;
    return truth ? 1 : 0;
}

// The patterns that hold a parameter marker, compiled for this execution's
// values.
int compile_like_parameters(Statement* stmt, PlanQuery* query, mem_handle* mem) {
    for (ListElement* e = ListFirst(query->like_parameters); e; e = ListNext(e)) {
        LikeNode* like = node_cast<LikeNode>(ListData(e));
        if (!like) continue;
        like->compiled = nullptr;
        eval_context context{0, stmt, mem, nullptr};
        int rc = -1;
        if (eval_guarded(&context, [&] { rc = like_compile(like, mem, &context); }) != 0) return EXEC_ERROR;
        if (rc != 0) {
            post_error(stmt->diag, diag_state::general, "Error in parameterised like");
            return EXEC_ERROR;
        }
    }
    return 0;
}

void release_node(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    release_subqueries(query);
    release_query_tables(query);
    reset_query_set_functions(query);
    // Compiled in the node's memory, for this execution's parameters.
    for (ListElement* e = ListFirst(query->like_parameters); e; e = ListNext(e))
        if (LikeNode* like = node_cast<LikeNode>(ListData(e))) like->compiled = nullptr;
    for (int32_t b = 0; node->branches && b < node->branch_count; ++b)
        close_branch_iterators(query, &node->branches[b], node->table_count);
    close_grouping(query, node);
    mem_handle* mem = node->mem;
    if (query->exec_node == node) {
        query->exec_node = nullptr;
        query->statistics = nullptr; // in the node's memory
    }
    stmt->exec_node = nullptr;
    tv_mem_release_handle(mem);
}

// ---------------------------------------------------------------------------
// Parameter arrays: the rows of every parameter set in one result, set after
// set. A set the application marked SQL_PARAM_IGNORE stays SQL_PARAM_UNUSED;
// a set whose values or scans fail is SQL_PARAM_ERROR and the next one runs.

void note_parameter_set(Statement* stmt, int32_t set, SQLUSMALLINT status) {
    Descriptor* ipd = stmt->cur_ipd;
    if (ipd->array_status_ptr) ipd->array_status_ptr[set] = status;
    if (ipd->rows_processed_ptr) *ipd->rows_processed_ptr = static_cast<SQLULEN>(set) + 1;
}

// Opens branch 0 for the next set to run after the current one: 0 or 1
// when its rows follow (1 also when a set before it failed), 100 when no
// set is left.
int next_parameter_set(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    const int32_t size = stmt->param_sets;
    close_branch_iterators(query, &node->branches[node->current_branch], node->table_count);
    node->current_branch = 0;
    int result = 0;
    for (int32_t set = stmt->param_row + 1; set < size; ++set) {
        stmt->param_row = set;
        if (parameter_set_ignored(stmt, set)) continue;
        const int bound = bind_parameter_values(stmt);
        const int opened = bound == -1 ? -1 : open_branch(stmt, query, node, &node->branches[0]);
        if (opened == -1) {
            close_branch_iterators(query, &node->branches[0], node->table_count);
            note_parameter_set(stmt, set, SQL_PARAM_ERROR);
            result = 1;
            continue;
        }
        note_parameter_set(stmt, set, opened == 1 || bound == 1 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
        return merge(result, opened);
    }
    stmt->param_row = size;
    if (stmt->cur_ipd->rows_processed_ptr) *stmt->cur_ipd->rows_processed_ptr = static_cast<SQLULEN>(size);
    return EXEC_NO_DATA;
}

} // namespace

bool parameter_set_ignored(Statement* stmt, int32_t set) {
    const SQLUSMALLINT* operations = stmt->cur_apd->array_status_ptr;
    return operations && operations[set] != SQL_PARAM_PROCEED;
}

bool parameter_sets_done(Statement* stmt) { return stmt->param_sets > 1 && stmt->param_row >= stmt->param_sets; }

int next_joined_row(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int result = 0;
    if (parameter_sets_done(stmt)) return EXEC_NO_DATA;
    for (;;) {
        SelectBranch* branch = &node->branches[node->current_branch];
        int32_t moved = 0;
        // A single table has no outer position to move on: its step is the
        // whole of advance_join.
        int rc = 100;
        if (!branch->always_false) {
            if (node->table_count > 1) rc = advance_join(stmt, query, node, branch, 0, &moved);
            else if (!branch->scan_order[0]->at_end) rc = step_position(stmt, node, branch, 0);
        }
        if (rc == -1) return EXEC_ERROR;
        if (rc == 100) {
            if (node->current_branch + 1 >= node->branch_count) {
                if (stmt->param_sets <= 1) return EXEC_NO_DATA;
                const int next = next_parameter_set(stmt, query, node);
                if (next == 100) return EXEC_NO_DATA;
                result = merge(result, next);
                continue;
            }
            close_branch_iterators(query, branch, node->table_count);
            node->current_branch++;
            const int opened = open_branch(stmt, query, node, &node->branches[node->current_branch]);
            if (opened == -1) return EXEC_ERROR;
            result = merge(result, opened);
            continue;
        }
        result = merge(result, rc);
        const int accepted = eval_branch_condition(stmt, node, branch->condition);
        if (accepted == -1) return EXEC_ERROR;
        if (!accepted) continue;
        // A row an earlier branch accepts was delivered by that branch.
        bool earlier = false;
        for (int32_t k = 0; k < node->current_branch && !earlier; ++k) {
            const int e = eval_branch_condition(stmt, node, node->branches[k].condition);
            if (e == -1) return EXEC_ERROR;
            earlier = e == 1;
        }
        if (earlier) continue;
        if (node->any_long_column) load_long_columns(stmt, query, branch, moved + 1);
        return result;
    }
}

namespace {

// plain_scan's test of the scan itself, whatever query runs it.
bool plain_table_scan(const Statement* stmt, const PlanQuery* query, const ExecNodeSelect* node) {
    if (node->table_count != 1 || node->branch_count != 1 || node->any_long_column) return false;
    if (stmt->param_sets > 1) return false;
    if (query->keyset && node->table_work && node->table_work[0].backend_keys) return false;
    const SelectBranch& branch = node->branches[0];
    if (branch.condition || branch.always_false || !branch.scan_order) return false;
    const RestrictionList* list = branch.restriction_order ? branch.restriction_order[0] : nullptr;
    if (list && list->count > 0 && !query->single_table_or) return false;
    const PlanTable* table = query->tables[0];
    return table->columns && table->deferred_read && query->column_values && query->column_values[0];
}

} // namespace

bool plain_scan(const Statement* stmt, const PlanQuery* query, const ExecNodeSelect* node) {
    return !query->enclosing && !query->subquery && plain_table_scan(stmt, query, node);
}

int next_scan_row(TableScan* scan, Value* const* values, int32_t count) {
    if (scan->at_end) return EXEC_NO_DATA;
    const int32_t rc = DALFetch(scan->iterator);
    if (rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND) return EXEC_ERROR;
    if (rc == KDX_NO_DATA) {
        scan->at_end = 1;
        return EXEC_NO_DATA;
    }
    DALIterator* const source = scan->iterator;
    for (Value *const *v = values, *const *end = v + count; v < end; ++v) {
        (*v)->fetch_pending = 1;
        (*v)->fetch_source = source;
    }
    return rc == KDX_SUCCESS_WITH_INFO ? 1 : 0;
}

namespace {

// Whether the rows of a node need none of the engine's per-row steps: a
// statement's own query of one base table read on demand, one branch with nothing left to the evaluator
// (no condition, no restriction to check again), no aggregate, grouping,
// DISTINCT, ORDER BY or UNION, no long column loaded early, one parameter
// set, no back-end key read per row, and every output column a plain column
// of the table.
bool plain_projection(const Statement* stmt, const PlanQuery* query, const ExecNodeSelect* node) {
    if (node->set_functions || node->distinct_cells || node->feeding) return false;
    if (query->distinct || query->group_count > 0 || query->having || query->next || query->previous ||
        ListCount(query->order_keys) > 0)
        return false;
    // A derived table or join operand runs on a statement of its own
    // (derived.cpp): one that reads nothing from around it takes its rows
    // from its scan as a statement's own query does.
    const bool own_rows = (!query->enclosing && !query->subquery) || (query->rows && !query_reads_outside(query));
    if (!own_rows || !plain_table_scan(stmt, query, node)) return false;
    if (!node->item_expressions || node->item_count <= 0) return false;
    for (int32_t i = 0; i < node->item_count; ++i) {
        const Node* e = node->item_expressions[i];
        if (!e || e->kind != PN_COLUMN_REF) return false;
        const ColumnRefNode* ref = node_cast<ColumnRefNode>(e);
        if (ref->bound_value || ref->source_query || ref->select_item || ref->table_position != 0) return false;
    }
    return true;
}

// Decides plain_rows for the node's execution and lists the values its
// rows mark; -1 after a memory error (posted).
int prepare_plain_rows(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    node->plain_rows = 0;
    if (!plain_projection(stmt, query, node)) return 0;
    const int32_t count = query->tables[0]->info.column_count;
    Value** const values = query->column_values[0];
    if (!node->plain_values) {
        node->plain_values = static_cast<Value**>(tv_mem_alloc(node->mem, sizeof(Value*) * (count > 0 ? count : 1)));
        if (!node->plain_values) {
            post_error(stmt->diag, diag_state::memory);
            return -1;
        }
    }
    int32_t n = 0;
    for (int32_t c = 0; c < count; ++c)
        if (values[c]) node->plain_values[n++] = values[c];
    node->plain_value_count = n;
    node->plain_rows = 1;
    return 0;
}

// A plain projection's next row (0 or 1), as next_joined_row and
// read_row_values give it for one table: its values read on demand from
// the scan's iterator.
int next_plain_row(ExecNodeSelect* node) {
    return next_scan_row(node->branches[0].scan_order[0], node->plain_values, node->plain_value_count);
}

} // namespace

int fetch_select_row(Statement* stmt, ExecNodeSelect* node) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    int rc;
    if (node->set_functions) {
        // One row of aggregates, even over no row at all.
        if (node->reference_count++ != 0) return EXEC_NO_DATA;
        rc = aggregate_all_rows(stmt, node);
        if (rc == 100) rc = 0;
    } else if (node->plain_rows) {
        rc = next_plain_row(node);
    } else if (node->table_count > 0) {
        rc = next_joined_row(stmt, node);
    } else {
        rc = node->reference_count++ == 0 ? 0 : 100;
    }
    if (rc == 0 || rc == 1) {
        if (mark_deferred_columns(stmt, query) == -1) return EXEC_ERROR;
    }
    Descriptor* ird = stmt->cur_ird;
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
    if (rc != 0 && rc != 1) return rc;
    // A rowset being filled transfers each row itself, once it has it.
    if (node->feeding || (stmt->rowset && stmt->rowset->transfer.held)) return rc;
    const int transferred = transfer_bound_columns(stmt);
    if (transferred == -1) return EXEC_ERROR;
    return transferred == 1 ? 1 : rc;
}

ExecNodeSelect* plain_rows_source(Statement* stmt) {
    if (stmt->sort) return nullptr;
    const Node* plan = static_cast<const Node*>(stmt->current_plan);
    if (!plan || plan->kind != PLAN_QUERY) return nullptr;
    const PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    ExecNodeSelect* node = query->exec_node;
    if (!node || query->next || !node->plain_rows || node->feeding || node->fetch_fn != fetch_select_row)
        return nullptr;
    return node;
}

int next_plain_rowset_row(Statement* stmt, ExecNodeSelect* node) {
    const int rc = next_plain_row(node);
    if ((rc == 0 || rc == 1) && mark_deferred_columns(stmt, node_cast<PlanQuery>(stmt->current_plan)) == -1)
        return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
    return rc;
}

int setup_select(Statement* stmt, PlanQuery* query) {
    // Nothing an earlier execution read for its subqueries serves this one.
    release_subqueries(query);
    release_query_tables(query);
    ExecNodeSelect* node =
        static_cast<ExecNodeSelect*>(newNode(sizeof(ExecNodeSelect), PLAN_EXEC_SELECT, stmt->parse_memory));
    mem_handle* mem = node ? tv_mem_alloc_handle(stmt->parse_memory) : nullptr;
    if (!node || !mem) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    node->mem = mem;
    node->table_count = query->table_count;
    query->exec_node = node;
    stmt->exec_node = node_cast<ExecNode>(query);

    const int32_t n = query->table_count;
    // Provided before the OR branches are prepared, for the join-order search.
    query->statistics = static_cast<TableStatistics*>(tv_mem_alloc(mem, sizeof(TableStatistics) * (n > 0 ? n : 1)));
    if (!query->statistics) {
        post_error(stmt->diag, diag_state::memory);
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    std::memset(query->statistics, 0, sizeof(TableStatistics) * (n > 0 ? n : 1));
    Node* where = where_of(query);
    if (where && !query->or_operands && prepare_or_branches(stmt, query) != 0) {
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    where = where_of(query);
    if (!prepare_in_list_sets(where, stmt->parse_memory)) {
        post_error(stmt->diag, diag_state::memory);
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    if (compile_like_parameters(stmt, query, mem) != 0) {
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    // The sets of a parameter array are read as one stream of rows, which
    // would run them all into one group.
    const bool groups = ListCount(query->select_set_functions) > 0 || query->group_count > 0;
    if (groups && stmt->param_sets > 1) {
        post_error(stmt->diag, diag_state::general, "Set functions over a parameter array are not supported");
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    node->branch_count = query->or_operands ? ListCount(query->or_operands) : 1;
    if (node->branch_count < 1) node->branch_count = 1;
    node->branches = static_cast<SelectBranch*>(tv_mem_alloc(mem, sizeof(SelectBranch) * node->branch_count));
    query->column_values = static_cast<Value***>(tv_mem_alloc(mem, sizeof(Value**) * (n > 0 ? n : 1)));
    query->key_values = static_cast<Value**>(tv_mem_alloc(mem, sizeof(Value*) * (n > 0 ? n : 1)));
    query->key_texts = static_cast<PlanKeyText*>(tv_mem_alloc(mem, sizeof(PlanKeyText) * (n > 0 ? n : 1)));
    if (!node->branches || !query->column_values || !query->key_values || !query->key_texts) {
        post_error(stmt->diag, diag_state::memory);
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    std::memset(node->branches, 0, sizeof(SelectBranch) * node->branch_count);
    std::memset(query->column_values, 0, sizeof(Value**) * (n > 0 ? n : 1));
    std::memset(query->key_values, 0, sizeof(Value*) * (n > 0 ? n : 1));
    ListElement* e = query->or_operands ? ListFirst(query->or_operands) : nullptr;
    for (int32_t b = 0; b < node->branch_count; ++b) {
        node->branches[b].condition = e ? static_cast<Node*>(ListData(e)) : where;
        if (e) e = ListNext(e);
        if (!query->no_optimise) mark_false_branch(stmt, &node->branches[b]);
    }
    for (int32_t t = 0; t < n; ++t) {
        PlanTable* table = query->tables[t];
        table->numeric_mode_asked = 0;
        table->pushable_asked = 0;
        if (table->columns && create_column_values(node, query, t, stmt) != 0) {
            release_node(stmt, query, node);
            return EXEC_ERROR;
        }
    }
    if (prepare_row_work(node, query, stmt) != 0) {
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    node->current_branch = 0;
    node->fetch_fn = fetch_select_row;
    if (open_group_sort(node, stmt) != 0 || open_distinct_sort(query, stmt) != 0) {
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    if (n > 0 && !parameter_sets_done(stmt)) {
        const int opened = open_branch(stmt, query, node, &node->branches[0]);
        if (opened == -1 || prepare_plain_rows(stmt, query, node) != 0) {
            release_node(stmt, query, node);
            return EXEC_ERROR;
        }
        return opened;
    }
    return 0;
}

int execute_select(Statement* stmt) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (!query || query->kind != PLAN_QUERY) {
        post_error(stmt->diag, diag_state::general, "no query to execute");
        return EXEC_ERROR;
    }
    // A UNION runs from its first block, whichever block ran last.
    while (query->previous) query = query->previous;
    // A cache of an earlier execution is gone; the cursor opens its own.
    query->cache_fetch = nullptr;
    stmt->current_plan = query;
    query->owner = stmt;
    if (stmt->cursor_type == 1001) stmt->cursor_type = SQL_CURSOR_STATIC;
    const int rc = setup_select(stmt, query);
    if (rc != 0 && rc != 1) {
        query->fetch = nullptr;
        query->exec_node = nullptr;
        return rc;
    }
    stmt->exec_node = node_cast<ExecNode>(query);
    const int32_t own = query->top;
    const int32_t max_rows = static_cast<int32_t>(stmt->max_rows);
    stmt->row_limit = own > 0 && max_rows > 0 ? (own < max_rows ? own : max_rows)
                      : own > 0               ? own
                      : max_rows > 0          ? max_rows
                                              : 0;
    PlanQuery* last = query;
    bool drops_duplicates = false;
    for (; last->next; last = last->next) drops_duplicates = drops_duplicates || !last->next->union_all;
    int sorted = 0;
    if (ListCount(last->order_keys) > 0) sorted = setup_order_sort(query, stmt);
    else if (drops_duplicates) sorted = setup_union_sort(query, stmt);
    if (sorted == -1) {
        free_select_state(query, stmt);
        stmt->exec_node = nullptr;
        query->fetch = nullptr;
        return EXEC_ERROR;
    }
    query->fetch = refetch_row_by_key;
    return rc == 1 || sorted == 1 ? 1 : rc;
}

int restart_select(Statement* stmt, PlanQuery* query, ExecNodeSelect* node) {
    stmt->exec_node = node_cast<ExecNode>(query);
    release_subqueries(query);
    close_branch_iterators(query, &node->branches[node->current_branch], node->table_count);
    node->current_branch = 0;
    node->reference_count = 0;
    // The sorts are filled again from the new rows.
    if (node->source_fetch) node->fetch_fn = node->source_fetch;
    if (open_group_sort(node, stmt) != 0 || open_distinct_sort(query, stmt) != 0) {
        release_node(stmt, query, node);
        return EXEC_ERROR;
    }
    if (node->table_count == 0) return 0;
    const int rc = open_branch(stmt, query, node, &node->branches[0]);
    if (rc == -1) release_node(stmt, query, node);
    return rc;
}

void release_select_node(Statement* stmt, PlanQuery* query) {
    ExecNode* running = stmt ? stmt->exec_node : nullptr;
    ExecNodeSelect* node = query->exec_node;
    if (node) {
        release_node(stmt, query, node);
    } else {
        if (query->pass_through_iterator) DALCloseIterator(query->pass_through_iterator);
        query->pass_through_iterator = nullptr;
        if (query->pass_through_memory) tv_mem_release_handle(query->pass_through_memory);
        query->pass_through_memory = nullptr;
    }
    query->exec_node = nullptr;
    if (stmt) stmt->exec_node = running;
}

void free_select_state(PlanQuery* query, Statement* stmt) {
    if (!query) return;
    // Every block of a UNION that ran; the statement goes back to the first,
    // from which a new execution starts.
    for (PlanQuery* q = query; q; q = q->next) {
        const bool ran = q == query || q->exec_node;
        if (ran) release_select_node(stmt, q);
        if (stmt && stmt->current_plan == q) stmt->current_plan = query;
    }
    if (stmt) stmt->exec_node = nullptr;
}
