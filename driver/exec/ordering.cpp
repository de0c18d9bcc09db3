// UNION and ORDER BY: the chain of a statement's query blocks read one after
// another, and the statement's result sort, filled from the whole chain
// when the statement executes and read back row by row by the producer
// that the result-set cache drives.
//
// A result record holds one cell per output column, then one cell per
// ORDER BY expression that is not an output column, then, for a chain
// that mixes UNION and UNION ALL, a sequence cell that keeps the rows of
// the blocks appended by UNION ALL apart from each other.
#include "grouping.h"
#include "evaluate.h"
#include "exec_pending.h"
#include "rowset.h"
#include "sort.h"
#include "mem_owner.h"

#include <cstring>

namespace {

int merge(int result, int rc) { return rc == 1 || result == 1 ? 1 : 0; }

PlanQuery* last_member(PlanQuery* query) {
    while (query->next) query = query->next;
    return query;
}

// Whether the chain drops duplicates: any block joined by UNION without
// ALL makes everything before it distinct.
bool chain_distinct(const PlanQuery* head) {
    for (const PlanQuery* q = head->next; q; q = q->next)
        if (!q->union_all) return true;
    return false;
}

// The position in the chain of the last block joined without ALL; the
// blocks after it are appended whole.
int32_t last_distinct_member(const PlanQuery* head) {
    int32_t last = 0, i = 0;
    for (const PlanQuery* q = head; q; q = q->next, ++i)
        if (q != head && !q->union_all) last = i;
    return last;
}

int32_t member_index(const PlanQuery* head, const void* member) {
    int32_t i = 0;
    for (const PlanQuery* q = head; q; q = q->next, ++i)
        if (q == member) return i;
    return i;
}

// The output column (from 1) an ORDER BY expression of a chain names: an
// alias of the last block's select list, or a column that one of its items
// is; 0 when it names none.
int32_t output_column_of(const PlanQuery* last, const Node* expression) {
    if (!expression || expression->kind != PN_COLUMN_REF) return 0;
    const ColumnRefNode* ref = node_cast<ColumnRefNode>(expression);
    for (int32_t i = 0; i < last->select_count; ++i) {
        const PlanSelectItem* item = last->select_items[i];
        if (ref->select_item && ref->select_item == item) return i + 1;
        const Node* e = item && item->column ? item->column->expr : nullptr;
        if (!e || e->kind != PN_COLUMN_REF) continue;
        const ColumnRefNode* named = node_cast<ColumnRefNode>(e);
        if (named == ref) return i + 1;
        if (!named->source_query && !ref->source_query && !named->select_item && !ref->select_item &&
            named->table_position == ref->table_position && named->column_position == ref->column_position)
            return i + 1;
    }
    return 0;
}

// One ORDER BY entry: the cell it sorts by (an output column's, or the
// cell of its own expression after them) and its direction.
struct OrderKey {
    int32_t cell;
    int32_t flags;
};

struct ResultPlan {
    OrderKey* order;
    int32_t order_count;
    Node** expressions; // ORDER BY expressions with cells of their own
    int32_t expression_count;
    bool distinct;
    bool sequence; // a sequence cell follows the expressions' cells
};

// What the result sort orders by. An ORDER BY entry sorts by an output
// column when it names one; an expression of its own is evaluated for every
// row only in a query whose rows are its tables' rows: a UNION's come from
// several blocks and a DISTINCT query's stand for several rows.
int plan_result(Statement* stmt, mem_handle* mem, PlanQuery* head, const OutputCells* cells, ResultPlan* plan) {
    PlanQuery* last = last_member(head);
    List* order = last->order_keys;
    const int32_t order_count = ListCount(order);
    plan->distinct = chain_distinct(head);
    plan->sequence = false;
    if (plan->distinct) {
        int32_t members = 0;
        for (PlanQuery* q = head; q; q = q->next) ++members;
        plan->sequence = last_distinct_member(head) < members - 1;
    }
    const size_t n = static_cast<size_t>(order_count > 0 ? order_count : 1);
    plan->order = static_cast<OrderKey*>(tv_mem_alloc(mem, sizeof(OrderKey) * n));
    plan->expressions = static_cast<Node**>(tv_mem_alloc(mem, sizeof(Node*) * n));
    if (!plan->order || !plan->expressions) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    for (ListElement* e = ListFirst(order); e; e = ListNext(e)) {
        OrderItemNode* item = node_cast<OrderItemNode>(ListData(e));
        const int32_t flags = item->direction == 2 ? SORT_DESCENDING : 0;
        int32_t column = item->column_number > 0 ? item->column_number : output_column_of(last, item->expr);
        if (column > cells->count) {
            post_error(stmt->diag, diag_state::general, "ORDER BY column number out of range");
            return EXEC_ERROR;
        }
        if (column == 0 && head->next) {
            post_error(stmt->diag, diag_state::general, "ORDER BY items of a UNION must be columns of its result");
            return EXEC_ERROR;
        }
        if (column == 0 && head->distinct) {
            post_error(stmt->diag, diag_state::general,
                       "ORDER BY items of a SELECT DISTINCT must be columns of its result");
            return EXEC_ERROR;
        }
        if (column > 0) {
            plan->order[plan->order_count++] = OrderKey{column - 1, flags};
            continue;
        }
        plan->order[plan->order_count++] = OrderKey{cells->count + plan->expression_count, flags};
        plan->expressions[plan->expression_count++] = item->expr;
    }
    return 0;
}

// The current row of the chain into the stage.
int stage_result_row(Statement* stmt, PlanQuery* head, const ResultPlan& plan, int64_t* sequence) {
    OutputCells* cells = stmt->result_cells;
    if (stage_output_cells(stmt, cells) == -1) return EXEC_ERROR;
    for (int32_t i = 0; i < plan.expression_count; ++i) {
        Value* v = eval_value(plan.expressions[i], cells->own_memory, stmt);
        if (!v) return EXEC_ERROR;
        const int rc = stage_value(stmt, cells->stage, cells->count + i, v);
        release_value(v->owner ? v->owner : cells->own_memory, v);
        if (rc == -1) return EXEC_ERROR;
    }
    if (plan.sequence) {
        // The rows of blocks up to the last UNION without ALL share one
        // sequence number, and meet as duplicates; every later row has its
        // own, and meets none.
        Value number{};
        number.kind = NODE_VALUE;
        number.type = VT_BIGINT;
        const bool appended = member_index(head, stmt->current_plan) > last_distinct_member(head);
        number.data.bigint = appended ? ++*sequence : 0;
        if (stage_value(stmt, cells->stage, cells->count + plan.expression_count, &number) == -1) return EXEC_ERROR;
    }
    return 0;
}

// Fills the statement's result sort from the whole chain.
int fill_result_sort(Statement* stmt, PlanQuery* head, const char* open_failure) {
    // Everything the result sort holds goes with it, however often the
    // statement runs again (and whatever an execution that failed left).
    close_result_sort(stmt);
    if (stmt->sort_record) tv_mem_free(stmt->parse_memory, stmt->sort_record);
    stmt->sort_record = nullptr;
    stmt->sort_record_length = 0;
    owned_mem_handle owner(tv_mem_alloc_handle(stmt->parse_memory));
    mem_handle* mem = owner.get();
    OutputCells* cells = nullptr;
    if (!mem || open_output_cells(stmt, mem, &cells) != 0) {
        if (!mem) post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    cells->own_memory = owner.release();
    stmt->result_cells = cells;
    ResultPlan plan{};
    if (plan_result(stmt, mem, head, cells, &plan) != 0) return EXEC_ERROR;
    const int32_t cell_count = cells->count + plan.expression_count + (plan.sequence ? 1 : 0);
    if (stage_open(stmt, mem, cell_count, &cells->stage) != 0) return EXEC_ERROR;

    // The rows go into the stage: none reaches the application's buffers
    // until it comes back out of the sort.
    if (head->exec_node) head->exec_node->feeding = 1;
    int result = 0;
    int64_t sequence = 0;
    for (;;) {
        const int rc = next_union_row(stmt);
        if (rc == 100) break;
        if (rc == -1) return EXEC_ERROR;
        result = merge(result, rc);
        if (stage_result_row(stmt, head, plan, &sequence) == -1) return EXEC_ERROR;
    }

    const size_t n = static_cast<size_t>(cell_count > 0 ? cell_count : 1);
    int32_t* offsets = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * n));
    int32_t* lengths = static_cast<int32_t*>(tv_mem_alloc(mem, sizeof(int32_t) * n));
    const int32_t most = plan.order_count + (plan.distinct ? cells->count : 0) + (plan.sequence ? 1 : 0);
    SortKey* keys = static_cast<SortKey*>(tv_mem_alloc(mem, sizeof(SortKey) * static_cast<size_t>(most > 0 ? most : 1)));
    if (!offsets || !lengths || !keys) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    const int64_t end = stage_lay_out(stmt, cells->stage, 0, cell_count, 0, offsets, lengths);
    if (end < 0) return EXEC_ERROR;
    std::memcpy(cells->offsets, offsets, sizeof(int32_t) * static_cast<size_t>(cells->count));
    std::memcpy(cells->lengths, lengths, sizeof(int32_t) * static_cast<size_t>(cells->count));
    // ORDER BY keys first, in their order; then, when duplicates go, every
    // output column, so that only rows equal in all of them meet; then the
    // sequence cell.
    int32_t key_count = 0;
    for (int32_t i = 0; i < plan.order_count; ++i) {
        const int32_t c = plan.order[i].cell;
        keys[key_count++] = SortKey{0, offsets[c], lengths[c], plan.order[i].flags};
    }
    if (plan.distinct)
        for (int32_t c = 0; c < cells->count; ++c)
            if (!cells->stage->long_cells[c]) keys[key_count++] = SortKey{0, offsets[c], lengths[c], 0};
    if (plan.sequence) keys[key_count++] = SortKey{VT_BIGINT, offsets[cell_count - 1], lengths[cell_count - 1], 0};
    const int32_t length = static_cast<int32_t>(end > 0 ? end : 1);
    stmt->sort_record = static_cast<char*>(tv_mem_alloc(stmt->parse_memory, static_cast<size_t>(length)));
    if (!stmt->sort_record) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    stmt->sort_record_length = length;
    if (key_count == 0 ||
        sort_open(length, plan.distinct ? 1 : 0, key_count, keys, &stmt->sort, mem, stmt) != SORT_OK) {
        stmt->sort = nullptr;
        post_error(stmt->diag, diag_state::general, open_failure);
        return EXEC_ERROR;
    }
    if (sort_staged_rows(stmt, cells->stage, stmt->sort, stmt->sort_record, length, offsets) != 0) return EXEC_ERROR;
    return result;
}

} // namespace

int next_union_row(Statement* stmt) {
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (!query || !query->exec_node) return EXEC_NO_DATA;
    ExecNode* head = stmt->exec_node;
    const int32_t feeding = query->exec_node->feeding;
    int result = 0;
    int rc = query->exec_node->fetch_fn(stmt, query->exec_node);
    while (rc == 100 && query->next) {
        // The finished block's scans and sorts go before the next one opens.
        release_select_node(stmt, query);
        query = query->next;
        query->owner = stmt;
        stmt->current_plan = query;
        const int opened = setup_select(stmt, query);
        // The statement's executing node stays the chain's first block,
        // which the result-set cache and the fetch calls go through.
        stmt->exec_node = head;
        if (opened != 0 && opened != 1) return EXEC_ERROR;
        result = merge(result, opened);
        query->exec_node->feeding = feeding;
        rc = query->exec_node->fetch_fn(stmt, query->exec_node);
    }
    if (rc == -1 || rc == 100) return rc;
    return merge(result, rc);
}

int setup_union_sort(PlanQuery* query, Statement* stmt) {
    return fill_result_sort(stmt, query, "error in starting sort routine");
}

int setup_order_sort(PlanQuery* query, Statement* stmt) {
    return fill_result_sort(stmt, query, "error starting sort routine");
}

// Long values come back from the store beside the sort, as they were when
// the row was produced: a row is never read again from its table, so the
// value cannot be another row's or another table's.
int refetch_row_by_key(Statement* stmt, int32_t, int64_t) {
    if (!stmt->sort) return next_union_row(stmt);
    const int rc = sort_get(stmt->sort, stmt->sort_record);
    if (rc == SORT_END) return EXEC_NO_DATA;
    if (rc != SORT_OK) {
        post_sort_failure(stmt, stmt->sort, rc);
        return EXEC_ERROR;
    }
    if (get_output_cells(stmt, stmt->result_cells, stmt->sort_record) != 0) return EXEC_ERROR;
    Descriptor* ird = stmt->cur_ird;
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
    return transfer_bound_columns(stmt);
}

void close_result_sort(Statement* stmt) {
    if (stmt->sort) sort_close(stmt->sort);
    stmt->sort = nullptr;
    OutputCells* cells = stmt->result_cells;
    stmt->result_cells = nullptr;
    if (!cells) return;
    mem_handle* mem = cells->own_memory;
    close_output_cells(cells);
    if (mem) tv_mem_release_handle(mem);
}
