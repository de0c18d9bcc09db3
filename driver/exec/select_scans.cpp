// Table scans of a SELECT: the value records of a table's columns, the
// opening of a scan with the restrictions its back-end accepts, the fetch of
// rows with a thinning re-check of what was pushed down, and the marking of
// a row's values for reading on demand.
#include "select_exec.h"
#include "derived.h"
#include "evaluate.h"
#include "exec_services.h"
#include "like.h"
#include "predicates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool is_long_type(int32_t type) { return type == VT_LONG_STRING || type == VT_LONG_BINARY; }

// The rows of a scan whose restriction is checked again: 1-11, then 21, 31,
// ... 101, then every 100th up to 1001, then every 1000th (c counts from 0).
// A sample is enough because no answer rests on it: every joined row still
// passes the whole branch condition (next_joined_row), so a document the
// filter let through in excess (one of another BSON type, kept for the
// evaluator) is dropped there at the latest. The check only spares a join
// the inner scans of such rows, and a failure restarts the sample.
bool recheck_due(int32_t c) {
    if (c <= 10) return true;
    if (c <= 100) return c % 10 == 0;
    if (c <= 1000) return c % 100 == 0;
    return c % 1000 == 0;
}

bool rechecked_kind(const Node* expression) {
    if (!expression) return false;
    switch (expression->kind) {
    case PN_COLUMN_REF:
    case PN_LIKE:
    case PN_IN:
    case PN_OPERATOR:
    case PN_VALUE: return true;
    default: return false;
    }
}

Value* new_value(mem_handle* mem, int32_t type) {
    Value* v = NewValue(mem, 0);
    if (v) v->type = type;
    return v;
}

// A restriction on the LIKE's column by a text bound, made in mem.
ScanRestriction* text_bound(const ScanRestriction* like, int32_t cls, const char* text, int32_t length,
                            mem_handle* mem) {
    auto* r = static_cast<ScanRestriction*>(tv_mem_alloc(mem, sizeof(ScanRestriction)));
    Value* v = r ? NewValue(mem, length + 1) : nullptr;
    if (!v) return nullptr;
    *r = *like;
    r->restriction_class = cls;
    v->type = VT_STRING;
    v->length = length;
    std::memcpy(v->data.text, text, static_cast<size_t>(length));
    v->data.text[length] = '\0';
    r->value = v;
    return r;
}

// The values handed over with the restrictions of a scan, released once
// the back-end has taken them.
void release_values(ScanRestriction** pushed, int32_t n, mem_handle* mem) {
    for (int32_t j = 0; j < n; ++j) {
        ScanRestriction* r = pushed[j];
        if (r->value) release_value(mem, r->value);
        r->value = nullptr;
        for (int32_t i = 0; i < r->value_count; ++i) release_value(mem, r->values[i]);
        if (r->values) tv_mem_free(mem, r->values);
        r->values = nullptr;
        r->value_count = 0;
    }
}

// The exact form in type `target` of a value of another type, as a
// restriction hands it over: its type and datum written into `out`, whose
// other members stay as they were. False, `out` untouched, when the value
// has none (a fraction for an integer column, an integer past a double's
// exact range).
bool exact_conversion(const Value* value, int32_t target, Value* out) {
    constexpr double exact_double_limit = 9007199254740992.0; // 2^53
    const auto put = [out](int32_t type) {
        out->type = type;
        return true;
    };
    switch (value->type) {
    case VT_INTEGER:
    case VT_BIT:
        if (target == VT_INTEGER) {
            out->data.integer = value->data.integer;
            return put(VT_INTEGER);
        }
        if (target == VT_BIGINT) {
            out->data.bigint = value->data.integer;
            return put(VT_BIGINT);
        }
        if (target == VT_DOUBLE) {
            out->data.dbl = value->data.integer;
            return put(VT_DOUBLE);
        }
        return false;
    case VT_DOUBLE: {
        const double d = value->data.dbl;
        if (!std::isfinite(d) || std::trunc(d) != d) return false; // 2.5 has no integer equal
        if (target == VT_INTEGER && d >= std::numeric_limits<int32_t>::min() &&
            d <= std::numeric_limits<int32_t>::max()) {
            out->data.integer = static_cast<int32_t>(d);
            return put(VT_INTEGER);
        }
        if (target == VT_BIGINT && std::fabs(d) <= exact_double_limit) {
            out->data.bigint = static_cast<int64_t>(d);
            return put(VT_BIGINT);
        }
        return false;
    }
    case VT_BIGINT:
    case VT_NUMERIC: {
        // An integer literal of more than six digits is an exact numeric:
        // one without a fraction has the integer equal a BIGINT has. (A
        // BIGINT column's own BIGINT was handed over above.)
        int64_t whole = 0;
        if (!integral_value(value, &whole)) return false; // a fraction, or past 64 bits
        if (target == VT_INTEGER && whole >= std::numeric_limits<int32_t>::min() &&
            whole <= std::numeric_limits<int32_t>::max()) {
            out->data.integer = static_cast<int32_t>(whole);
            return put(VT_INTEGER);
        }
        if (target == VT_BIGINT) {
            out->data.bigint = whole;
            return put(VT_BIGINT);
        }
        if (target == VT_DOUBLE && std::fabs(static_cast<double>(whole)) <= exact_double_limit) {
            out->data.dbl = static_cast<double>(whole);
            return put(VT_DOUBLE);
        }
        return false;
    }
    case VT_DATE:
        if (target != VT_TIMESTAMP) return false;
        out->data.timestamp = SQL_TIMESTAMP_STRUCT{};
        out->data.timestamp.year = value->data.date.year;
        out->data.timestamp.month = value->data.date.month;
        out->data.timestamp.day = value->data.date.day;
        return put(VT_TIMESTAMP);
    default: return false;
    }
}

// An IN list's values for the back-end: 1 when each value that is not NULL
// has an exact form in the column's type, 0 when one has none (the list
// then stays the evaluator's alone, as a comparison by such a value does),
// -1 on an error (posted).
int in_list_values(ScanRestriction* r, Statement* stmt, mem_handle* mem) {
    const InNode* in = node_cast<InNode>(r->value_expression);
    const int32_t count = in && in->values ? ListCount(in->values->list) : 0;
    if (count == 0 || !r->column) return 0;
    // The values converted to the column's type live after the list's
    // pointers, in the same block: a long list of literals of another type
    // (an integer of seven digits or more is an exact numeric) costs no
    // value block of its own per literal. Each holds one reference, the
    // list's, so that releasing it as any other value of the list leaves
    // it to the block, freed with the pointers.
    constexpr size_t align = alignof(Value);
    const size_t pointers = (sizeof(Value*) * static_cast<size_t>(count) + align - 1) / align * align;
    void* block = tv_mem_alloc(mem, pointers + sizeof(Value) * static_cast<size_t>(count));
    Value** values = static_cast<Value**>(block);
    Value* converted = block ? reinterpret_cast<Value*>(static_cast<char*>(block) + pointers) : nullptr;
    if (!values) {
        post_error(stmt->diag, diag_state::memory);
        return -1;
    }
    const int32_t target = sql_to_value_type(r->column->type.sql_type);
    int32_t kept = 0;
    int result = 1;
    for (ListElement* e = in->values->list->first; e && result == 1; e = e->next) {
        Node* item = static_cast<Node*>(e->data);
        // A literal that evaluates to itself (not CURRENT_DATE, USER and the
        // like) gives its exact form straight away, without a copy of its
        // own first: a long list is mostly such literals. One of the
        // column's own type is handed over itself, one more holder of the
        // statement's literal until the back-end has taken the list (the
        // statement runs on one thread at a time).
        if (item->kind == PN_VALUE) {
            Value* literal = node_cast<Value>(item);
            const int32_t type = literal->type;
            if ((type >= VT_INTEGER && type <= VT_INTERVAL_DS) || type == VT_LONG_STRING || type == VT_LONG_BINARY) {
                if (literal->null_indicator == 0) {
                    if (type == target && type != VT_NUMERIC && type != VT_BINARY && !literal->long_buffer &&
                        literal->retrieval_offset == 0) {
                        literal->refcount++;
                        values[kept++] = literal;
                        continue;
                    }
                    if (type != target) {
                        Value* slot = converted + kept;
                        *slot = Value{};
                        slot->kind = NODE_VALUE;
                        slot->owner = mem;
                        slot->refcount = 1;
                        if (exact_conversion(literal, target, slot)) values[kept++] = slot;
                        else result = 0;
                        continue;
                    }
                    Value* exact = exact_restriction_value(literal, r->column, mem);
                    if (exact) values[kept++] = exact;
                    else result = 0;
                }
                continue;
            }
        }
        Value* v = eval_value(item, mem, stmt);
        if (!v) {
            result = -1;
            break;
        }
        if (v->null_indicator == 0) {
            Value* exact = exact_restriction_value(v, r->column, mem);
            if (exact) values[kept++] = exact;
            else result = 0;
        }
        release_value(mem, v);
    }
    // A list of NULLs alone keeps no row: the back-end is given no value,
    // which selects nothing.
    if (result != 1) {
        for (int32_t i = 0; i < kept; ++i) release_value(mem, values[i]);
        tv_mem_free(mem, values);
        return result;
    }
    r->values = values;
    r->value_count = kept;
    return 1;
}

} // namespace

Value* exact_restriction_value(Value* value, const KDXColumnInfo* column, mem_handle* mem) {
    if (!value || !column || value->null_indicator != 0) return nullptr;
    const int32_t target = sql_to_value_type(column->type.sql_type);
    if (value->type == target) {
        // A text longer than the column's described length is handed over
        // whole: a row's text is read whole too, whatever that length says.
        if (target == VT_NUMERIC || target == VT_BINARY) return nullptr;
        return duplicate_value_ex(mem, value);
    }
    Value converted{};
    if (!exact_conversion(value, target, &converted)) return nullptr;
    Value* out = new_value(mem, converted.type);
    if (out) out->data = converted.data;
    return out;
}

int create_column_values(ExecNodeSelect* node, PlanQuery* query, int32_t t, Statement* stmt) {
    PlanTable* table = query->tables[t];
    const int32_t count = table->info.column_count;
    Value** values = static_cast<Value**>(tv_mem_alloc(node->mem, sizeof(Value*) * (count > 0 ? count : 1)));
    if (!values) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    query->column_values[t] = values;
    registry_handle* config = stmt->environment ? stmt->environment->config : nullptr;
    for (int32_t c = 0; c < count; ++c) {
        const TypeInfo& type = table->columns[c].type;
        const int32_t vt = sql_to_value_type(type.sql_type);
        const bool area = vt == VT_STRING || vt == VT_BINARY;
        const int32_t size = type.column_size > 0 ? type.column_size : 0;
        Value* v = NewValue(node->mem, area ? size + (vt == VT_STRING ? 2 : 1) : 0);
        if (!v) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        v->type = vt;
        v->length = area ? size : type.column_size;
        v->precision = type.precision;
        v->scale = type.scale;
        if (vt == VT_INTERVAL_YM || vt == VT_INTERVAL_DS)
            v->leading_precision = type.precision > 0 ? type.precision : 2;
        v->fetch_column = c + 1;
        v->fetch_info = table;
        if (is_long_type(vt)) {
            const bool text = vt == VT_LONG_STRING;
            v->long_buffer = allocate_long_buffer(node->mem, t, c, config, text ? -1 : -4);
            if (!v->long_buffer) {
                post_error(stmt->diag, diag_state::general,
                           text ? "Unable to open working file for LONGVARCHAR field"
                                : "Unable to open working file for LONGVARBINARY field");
                return EXEC_ERROR;
            }
        }
        values[c] = v;
    }
    Value* key = NewValue(node->mem, 0);
    if (!key) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    key->type = VT_INTEGER;
    query->key_values[t] = key;
    return 0;
}

int open_table_scan(TableScan* scan, RestrictionList* list, Statement* stmt, ExecNodeSelect* node) {
    scan->at_end = 0;
    PlanTable* table = scan->table;
    if (is_query_table(table)) return open_query_table(scan, stmt, node) == 0 ? KDX_SUCCESS : KDX_ERROR;
    if (!table->columns) {
        post_error(stmt->diag, diag_state::general, "Internal Error");
        return EXEC_ERROR;
    }
    if (scan->iterator) {
        DALResetIterator(scan->iterator);
    } else {
        scan->iterator = DALOpenIterator(stmt, stmt->connection->dal);
        if (!scan->iterator) return EXEC_ERROR;
        KDXSupport support;
        DALGetInfo(scan->iterator, &table->info, &support);
        table->deferred_read = support.values_on_demand;
    }
    // The back-end passes the time left on to the server, rounded up so
    // that the server never stops a query the statement would still wait for.
    const int64_t left_ms = tv_timeout_left_ms(&stmt->timeout);
    DALSetTimeout(scan->iterator, static_cast<int32_t>(std::min<int64_t>((left_ms + 999) / 1000, INT32_MAX)));
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    if (!list || list->count == 0)
        return DALStartQuery(scan->iterator, &table->info, table->columns, table->key_positions, 0, nullptr);

    PushedRestrictions pushed;
    if (push_restrictions(table, scan->iterator, list, stmt, node, &pushed) != 0) return EXEC_ERROR;
    const int32_t count = query && query->single_table_or ? -pushed.count : pushed.count;
    const int32_t rc =
        DALStartQuery(scan->iterator, &table->info, table->columns, table->key_positions, count, pushed.array);
    release_pushed(node, &pushed);
    return rc;
}

int push_restrictions(PlanTable* table, DALIterator* iterator, RestrictionList* list, Statement* stmt,
                      ExecNodeSelect* node, PushedRestrictions* out) {
    *out = PushedRestrictions{};
    if (!list || list->count == 0) return 0;
    if (!table->pushable_asked) {
        KDXSupport support;
        DALGetInfo(iterator, &table->info, &support);
        table->pushable_bits = support.restriction_kinds;
        table->pushable_asked = 1;
    }
    const int32_t bits = table->pushable_bits;
    ScanRestriction** pushed =
        static_cast<ScanRestriction**>(tv_mem_alloc(node->mem, sizeof(ScanRestriction*) * 3 * list->count));
    if (!pushed) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    int32_t n = 0;
    auto fail = [&] {
        release_values(pushed, n, node->mem);
        tv_mem_free(node->mem, pushed);
        return EXEC_ERROR;
    };
    for (int32_t i = 0; i < list->count; ++i) {
        ScanRestriction* r = list->array[i];
        r->recheck_count = 0;
        r->value = nullptr;
        r->values = nullptr;
        r->value_count = 0;
        const int32_t cls = r->restriction_class;
        if (cls == RESTRICT_IN) {
            const int listed = in_list_values(r, stmt, node->mem);
            if (listed == -1) return fail();
            if (listed == 1) pushed[n++] = r;
            continue;
        }
        if (cls == RESTRICT_LIKE && !(bits & KDX_TAKES_LIKE)) {
            // A back-end that cannot match the pattern is given the range of
            // texts that begin with its literal prefix: only a prefix that
            // every matching text begins with byte for byte (like_prefix_low
            // stops at a letter, which matches in either case), so that the
            // range holds every matching row. One that takes a case-blind
            // prefix (KDX_TAKES_LIKE_PREFIX) is also given the whole literal
            // prefix, letters and all, as a restriction of class LIKE whose
            // value is that text. The evaluator still matches each row it
            // gets.
            char low[256], high[256], literal[256];
            const LikeNode* like = node_cast<LikeNode>(r->value_expression);
            if (!r->column) continue;
            const int32_t low_length = like_prefix_low(like, low, sizeof low);
            const int32_t literal_length =
                bits & KDX_TAKES_LIKE_PREFIX ? like_literal_prefix(like, literal, sizeof literal) : 0;
            const int32_t high_length = low_length ? like_prefix_high(like, high, sizeof high) : 0;
            ScanRestriction* from =
                low_length ? text_bound(r, RESTRICT_GREATER_EQUAL, low, low_length, node->mem) : nullptr;
            ScanRestriction* below = high_length ? text_bound(r, RESTRICT_LESS, high, high_length, node->mem) : nullptr;
            ScanRestriction* prefix = literal_length > low_length
                                          ? text_bound(r, RESTRICT_LIKE, literal, literal_length, node->mem)
                                          : nullptr;
            if ((low_length && !from) || (high_length && !below) || (literal_length > low_length && !prefix)) {
                post_error(stmt->diag, diag_state::memory);
                return fail();
            }
            if (from) pushed[n++] = from;
            if (below) pushed[n++] = below;
            if (prefix) pushed[n++] = prefix;
            continue;
        }
        if (cls == RESTRICT_IS_NULL && !(bits & KDX_TAKES_IS_NULL)) continue;
        if (!r->value_expression) {
            if (bits & KDX_TAKES_COLUMN_PAIRS) pushed[n++] = r;
            continue;
        }
        if (class_operator(cls)) {
            Value* v = eval_value(r->value_expression, node->mem, stmt);
            if (!v) return fail();
            // Only a value the column's type holds exactly is handed over: a
            // rounded one would move the boundary (an integer column < 2.5
            // pushed as < 2 loses the rows holding 2), and the evaluator
            // still applies the condition to every row it gets.
            Value* exact = r->column ? exact_restriction_value(v, r->column, node->mem) : nullptr;
            release_value(node->mem, v);
            if (!exact) continue;
            r->value = exact;
        }
        pushed[n++] = r;
    }
    out->array = pushed;
    out->count = n;
    return 0;
}

void release_pushed(ExecNodeSelect* node, PushedRestrictions* pushed) {
    release_values(pushed->array, pushed->count, node->mem);
    if (pushed->array) tv_mem_free(node->mem, pushed->array);
    *pushed = PushedRestrictions{};
}

namespace {

// The conditions an AND of the branch condition holds together.
int32_t conjunct_count(const Node* n) {
    if (!n) return 0;
    if (n->kind == PN_OPERATOR) {
        const OperatorNode* o = node_cast<OperatorNode>(const_cast<Node*>(n));
        if (o->op_class == OPC_AND) return conjunct_count(o->left) + conjunct_count(o->right);
    }
    return 1;
}

// The COUNT(*) of a node that is nothing but that: one base table, one
// branch, one select item that is COUNT(*) itself, no grouping, DISTINCT,
// HAVING, UNION, join or parameter sets, not a subquery; null otherwise.
PlanSetFunction* plain_count(const Statement* stmt, const PlanQuery* query, const ExecNodeSelect* node) {
    if (node->table_count != 1 || node->branch_count != 1 || query->table_count != 1 || query->joined) return nullptr;
    if (query->distinct || query->group_count > 0 || query->having || ListCount(query->having_set_functions) > 0 ||
        query->next || query->previous || query->enclosing || query->subquery || query->for_update ||
        query->single_table_or || stmt->param_sets > 1)
        return nullptr;
    if (query->select_count != 1 || ListCount(query->select_set_functions) != 1 || node->item_count != 1)
        return nullptr;
    auto* function = static_cast<PlanSetFunction*>(ListData(ListFirst(query->select_set_functions)));
    const Node* item = node->item_expressions ? node->item_expressions[0] : nullptr;
    if (!function || !function->node || function->node->function != SF_COUNT_ALL || !item ||
        item->kind != PN_SET_FUNCTION || node_cast<SetFunctionNode>(const_cast<Node*>(item)) != function->node)
        return nullptr;
    const PlanTable* table = query->tables[0];
    if (!table->columns || is_query_table(table)) return nullptr;
    const SelectBranch& branch = node->branches[0];
    if (branch.always_false || !branch.scan_order || !branch.scan_order[0]->iterator) return nullptr;
    return function;
}

} // namespace

int count_on_backend(Statement* stmt, PlanQuery* query, ExecNodeSelect* node, int64_t* count) {
    *count = 0;
    PlanSetFunction* function = plain_count(stmt, query, node);
    if (!function) return 0;
    SelectBranch* branch = &node->branches[0];
    TableScan* scan = branch->scan_order[0];
    RestrictionList* list = branch->restriction_order[0];
    const int32_t listed = list ? list->count : 0;
    // Every condition of the WHERE must reach the back-end as itself: one
    // left to the evaluator (an expression, a second column, a value the
    // column's type does not hold exactly), or sent as something wider
    // (a LIKE's prefix range), would have the back-end count rows the
    // engine drops.
    if (conjunct_count(branch->condition) != listed) return 0;
    for (int32_t i = 0; i < listed; ++i) {
        const ScanRestriction* r = list->array[i];
        if (!class_operator(r->restriction_class) || !r->value_expression) return 0;
    }
    // An iterator of its own, so that the scan stays as it was opened for
    // the rows to be read after all where the back-end does not count.
    DALIterator* counter = DALOpenIterator(stmt, stmt->connection->dal);
    if (!counter) return EXEC_ERROR;
    const int64_t left_ms = tv_timeout_left_ms(&stmt->timeout);
    DALSetTimeout(counter, static_cast<int32_t>(std::min<int64_t>((left_ms + 999) / 1000, INT32_MAX)));
    PushedRestrictions pushed;
    int32_t rc = KDX_NO_DATA;
    if (push_restrictions(scan->table, counter, list, stmt, node, &pushed) != 0) rc = KDX_ERROR;
    else if (pushed.count == listed) rc = DALCountRows(counter, &scan->table->info, pushed.count, pushed.array, count);
    release_pushed(node, &pushed);
    DALCloseIterator(counter);
    if (rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND) return EXEC_ERROR;
    if (rc != KDX_SUCCESS && rc != KDX_SUCCESS_WITH_INFO) {
        *count = 0;
        return 0;
    }
    return 1;
}

int read_row_values(Statement* stmt, PlanQuery* query, SelectBranch* branch) {
    for (int32_t t = 0; t < query->table_count; ++t) {
        TableScan* scan = &branch->table_scans[t];
        if (!scan->values_pending) continue;
        scan->values_pending = 0;
        PlanTable* table = scan->table;
        // A keyset (a cursor's, or the rows a data change finds) addresses
        // a row the back-end tells apart by itself with the key read here.
        const TableRowWork* work = query->exec_node ? query->exec_node->table_work : nullptr;
        if (query->keyset && (!work || work[t].backend_keys) && read_backend_keys(query, t, scan->iterator) == -1)
            return EXEC_ERROR;
        Value** values = query->column_values[t];
        if (!values || !table->columns) continue;
        // Every column is marked: a column used only through a select
        // item's expression costs nothing until it is read, and reading
        // on demand is how values of this system's back-ends arrive. A
        // value record's column and table are its own from its creation
        // (create_column_values): a row sets only its iterator. The bounds
        // are held in locals, which the stores through the records would
        // otherwise make the compiler read again at every column.
        DALIterator* const source = scan->iterator;
        const int32_t count = table->info.column_count;
        for (int32_t c = 0; c < count; ++c) {
            Value* v = values[c];
            if (!v) continue;
            v->fetch_pending = 1;
            v->fetch_source = source;
        }
        if (table->deferred_read) continue;
        const KDXColumnInfo* const columns = table->columns;
        for (int32_t c = 0; c < count; ++c)
            if (values[c] && columns[c].used && fetch_column_value(values[c]) == -1) return EXEC_ERROR;
    }
    return 0;
}

int next_table_row(TableScan* scan, RestrictionList* list, Statement* stmt, SelectBranch* branch,
                   ExecNodeSelect* node) {
    if (scan->at_end || branch->always_false) return KDX_NO_DATA;
    // A base table has columns; only a table without them can be a query's.
    if (!scan->table->columns && is_query_table(scan->table)) return next_query_table_row(scan, stmt, node);
    PlanQuery* query = node_cast<PlanQuery>(stmt->current_plan);
    const bool recheck = list && list->count > 0 && !(query && query->single_table_or);
    int result = KDX_SUCCESS;
    for (;;) {
        const int32_t rc = DALFetch(scan->iterator);
        if (rc == KDX_ERROR || rc == KDX_TABLE_NOT_FOUND) return KDX_ERROR;
        if (rc == KDX_NO_DATA) {
            scan->at_end = 1;
            return KDX_NO_DATA;
        }
        if (rc == KDX_SUCCESS_WITH_INFO) result = KDX_SUCCESS_WITH_INFO;
        scan->values_pending = 1;
        const int read = read_row_values(stmt, query, branch);
        if (read == -1) return KDX_ERROR;
        if (!recheck) return result;
        bool rejected = false;
        for (int32_t i = 0; i < list->count && !rejected; ++i) {
            ScanRestriction* r = list->array[i];
            if (!rechecked_kind(r->value_expression) || !r->column_node) continue;
            if (!recheck_due(r->recheck_count)) {
                r->recheck_count++;
                continue;
            }
            Node* check = r->value_expression;
            OperatorNode comparison{};
            if (r->restriction_class != RESTRICT_LIKE && r->restriction_class != RESTRICT_IN) {
                comparison.kind = PN_OPERATOR;
                comparison.op_class = OPC_BINARY;
                comparison.op = class_operator(r->restriction_class);
                comparison.left = r->column_node;
                comparison.right = r->value_expression;
                check = node_cast<Node>(&comparison);
            }
            Value* truth = eval_value(check, node->mem, stmt);
            if (!truth) return KDX_ERROR;
            const int t = truth->null_indicator ? TRUTH_UNKNOWN : get_trivalue_from_value(truth);
            release_value(node->mem, truth);
            if (t == TRUTH_FALSE) {
                r->recheck_count = 0;
                rejected = true;
            } else {
                r->recheck_count++;
            }
        }
        if (!rejected) return result;
    }
}

void load_long_columns(Statement*, PlanQuery* query, SelectBranch* branch, int32_t positions) {
    const ExecNodeSelect* node = query->exec_node;
    if (!node || !node->any_long_column) return;
    // By scan position: the scans below the level that found a row hold new
    // rows, and their table numbers need not be their positions.
    for (int32_t p = 0; p < positions && p < query->table_count; ++p) {
        TableScan* scan = branch->scan_order[p];
        const int32_t t = static_cast<int32_t>(scan - branch->table_scans);
        const int32_t* longs = node->table_work[t].long_columns;
        Value** values = query->column_values ? query->column_values[t] : nullptr;
        if (!longs || !values || !scan->iterator) continue;
        for (; *longs >= 0; ++longs) {
            Value* v = values[*longs];
            if (v && v->fetch_pending) fetch_column_value(v);
        }
    }
}

int prepare_row_work(ExecNodeSelect* node, PlanQuery* query, Statement* stmt) {
    const int32_t n = query->table_count;
    node->set_functions = ListCount(query->select_set_functions) > 0 ? 1 : 0;
    node->any_long_column = 0;
    node->table_work = static_cast<TableRowWork*>(tv_mem_alloc(node->mem, sizeof(TableRowWork) * (n > 0 ? n : 1)));
    const int32_t items = query->select_count > 0 ? query->select_count : 0;
    node->item_expressions = static_cast<Node**>(tv_mem_alloc(node->mem, sizeof(Node*) * (items > 0 ? items : 1)));
    if (!node->table_work || !node->item_expressions) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    for (int32_t i = 0; i < items; ++i) {
        const PlanSelectItem* item = query->select_items[i];
        node->item_expressions[i] = item && item->column ? item->column->expr : nullptr;
    }
    node->item_count = items;
    // The back-end's row identities are read only where a row is addressed
    // again: a cursor other than forward-only keeps its rows' keys, a
    // forward-only one needs its row's key for a positioned change.
    const bool rows_addressed = query->for_update || stmt->cursor_type != SQL_CURSOR_FORWARD_ONLY;
    for (int32_t t = 0; t < n; ++t) {
        TableRowWork& work = node->table_work[t];
        work = TableRowWork{};
        const PlanTable* table = query->tables[t];
        for (int32_t k = 0; rows_addressed && table->key_positions && k < table->info.key_count; ++k)
            if (table->key_positions[k] < 0) work.backend_keys = 1;
        Value** values = query->column_values ? query->column_values[t] : nullptr;
        if (!values || !table->columns) continue;
        auto loaded_early = [&](int32_t c) {
            return values[c] && is_long_type(values[c]->type) && table->columns[c].used;
        };
        int32_t count = 0;
        for (int32_t c = 0; c < table->info.column_count; ++c) count += loaded_early(c) ? 1 : 0;
        if (count == 0) continue;
        int32_t* list = static_cast<int32_t*>(tv_mem_alloc(node->mem, sizeof(int32_t) * (count + 1)));
        if (!list) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        int32_t k = 0;
        for (int32_t c = 0; c < table->info.column_count; ++c)
            if (loaded_early(c)) list[k++] = c;
        list[k] = -1;
        work.long_columns = list;
        node->any_long_column = 1;
    }
    return 0;
}
