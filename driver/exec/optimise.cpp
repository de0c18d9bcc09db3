// The optimiser of a SELECT: the WHERE condition split into OR branches,
// branches that can deliver nothing, index information from the back-end's
// statistics, the restrictions each table can use under a join order, the
// choice of that order by estimated cost, and the order in which each
// table's restrictions are pushed down.
#include "select_exec.h"
#include "evaluate.h"
#include "execute.h"
#include "exec_services.h"
#include "mem_owner.h"
#include "validate.h"

#include <cstring>
#include <vector>

namespace {

join_order_observer order_observer = nullptr;

OperatorNode* as_operator(Node* n, int32_t op_class) {
    if (!n || n->kind != PN_OPERATOR) return nullptr;
    OperatorNode* o = node_cast<OperatorNode>(n);
    return o->op_class == op_class ? o : nullptr;
}

Node* make_operator_node(mem_handle* mem, int32_t op_class, int32_t op, Node* left, Node* right) {
    OperatorNode* o = static_cast<OperatorNode*>(newNode(sizeof(OperatorNode), PN_OPERATOR, mem));
    if (!o) return nullptr;
    o->op_class = op_class;
    o->op = op;
    o->left = left;
    o->right = right;
    return node_cast<Node>(o);
}

template <class T>
Node* negated_copy(mem_handle* mem, Node* n) {
    T* copy = static_cast<T*>(newNode(sizeof(T), n->kind, mem));
    if (!copy) return nullptr;
    std::memcpy(copy, n, sizeof(T));
    copy->negated = !copy->negated;
    return node_cast<Node>(copy);
}

// NOT moved down to the predicates (Kleene logic keeps De Morgan's laws and
// the inverse comparisons), so that the ORs it hides come up and the ones
// it negates do not count as alternatives. Null on allocation failure.
Node* push_not_down(mem_handle* mem, Node* n, bool negate) {
    if (!n) return n;
    if (OperatorNode* o = as_operator(n, OPC_NOT)) return push_not_down(mem, o->right, !negate);
    OperatorNode* a = as_operator(n, OPC_AND);
    OperatorNode* b = a ? nullptr : as_operator(n, OPC_OR);
    if (a || b) {
        OperatorNode* o = a ? a : b;
        Node* l = push_not_down(mem, o->left, negate);
        Node* r = push_not_down(mem, o->right, negate);
        if (!l || !r) return nullptr;
        if (!negate) {
            o->left = l;
            o->right = r;
            return n;
        }
        return make_operator_node(mem, a ? OPC_OR : OPC_AND, o->op, l, r);
    }
    if (!negate) return n;
    if (OperatorNode* c = as_operator(n, OPC_BINARY); c && c->op >= OP_LESS && c->op <= OP_NOT_EQUAL) {
        static const int32_t inverse[] = {0, 0, 0, 0, 0, 0, 0, OP_GREATER_EQUAL, OP_LESS_EQUAL, OP_LESS, OP_GREATER,
                                          OP_NOT_EQUAL, OP_EQUAL};
        return make_operator_node(mem, OPC_BINARY, inverse[c->op], c->left, c->right);
    }
    switch (n->kind) {
    case PN_LIKE: return negated_copy<LikeNode>(mem, n);
    case PN_IS_NULL: return negated_copy<IsNullNode>(mem, n);
    case PN_IN: return negated_copy<InNode>(mem, n);
    default: return make_operator_node(mem, OPC_NOT, 0, nullptr, n);
    }
}

// How many branches distribution would make, stopping once past the cap.
int64_t branch_estimate(Node* n) {
    if (OperatorNode* o = as_operator(n, OPC_OR)) {
        const int64_t s = branch_estimate(o->left) + branch_estimate(o->right);
        return s > MAX_OR_BRANCHES ? MAX_OR_BRANCHES + 1 : s;
    }
    if (OperatorNode* o = as_operator(n, OPC_AND)) {
        const int64_t p = branch_estimate(o->left) * branch_estimate(o->right);
        return p > MAX_OR_BRANCHES ? MAX_OR_BRANCHES + 1 : p;
    }
    return 1;
}

// AND over OR, along the AND and OR nodes from the top only: predicates
// inside functions or CASE are values, not alternatives. False on
// allocation failure.
bool distribute(mem_handle* mem, Node* n) {
    OperatorNode* o = as_operator(n, OPC_AND);
    if (!o) o = as_operator(n, OPC_OR);
    if (!o) return true;
    if (!distribute(mem, o->left) || !distribute(mem, o->right)) return false;
    if (o->op_class != OPC_AND) return true;
    OperatorNode* split = as_operator(o->left, OPC_OR);
    Node* shared = o->right;
    if (!split) {
        split = as_operator(o->right, OPC_OR);
        shared = o->left;
    }
    if (!split) return true;
    Node* first = make_operator_node(mem, OPC_AND, o->op, shared, split->left);
    Node* second = make_operator_node(mem, OPC_AND, o->op, shared, split->right);
    if (!first || !second) return false;
    o->op_class = OPC_OR;
    o->left = first;
    o->right = second;
    return distribute(mem, first) && distribute(mem, second);
}

void collect_or_operands(Node* n, List** list, mem_handle* mem) {
    if (OperatorNode* o = as_operator(n, OPC_OR)) {
        collect_or_operands(o->left, list, mem);
        collect_or_operands(o->right, list, mem);
        return;
    }
    *list = ListAppend(n, *list, mem);
}

bool plain_column_of_query(const Node* n) {
    if (!n || n->kind != PN_COLUMN_REF) return false;
    const ColumnRefNode* c = node_cast<ColumnRefNode>(n);
    return c->column_entry && !c->source_query && !c->outer_column && c->table_position >= 0 && !c->join_side;
}

// ---------------------------------------------------------------------------
// Restrictions of one table

struct Walk {
    int32_t table;
    RestrictionList* list;
    SelectBranch* branch;
    int32_t* position_of; // position of each table number under the order being judged
    mem_handle* mem;
    bool failed;
    bool usable;
};

bool direct_column_of(const Node* n, int32_t t) {
    return plain_column_of_query(n) && node_cast<ColumnRefNode>(n)->table_position == t;
}

void check_value_node(Node* n, void* argument) {
    Walk* w = static_cast<Walk*>(argument);
    switch (n->kind) {
    case PN_FUNCTION:
    case PN_LIKE:
    case PN_OPERATOR:
    case PN_VALUE:
    case PN_PARAMETER: return;
    case PN_COLUMN_REF: {
        ColumnRefNode* c = node_cast<ColumnRefNode>(n);
        // A column of an enclosing query is fixed while this query runs.
        if (c->outer_column || (c->source_query && c->column_entry)) return;
        if (!plain_column_of_query(n)) {
            w->usable = false;
            return;
        }
        // Only a table scanned outside this one holds still while this
        // scan runs. A column of this very table changes with every row:
        // pushed as a value it would be read before any row is (a = b + 1
        // sent as {a: 1}), so it stays the evaluator's to compare per row.
        if (w->position_of[c->table_position] <= w->position_of[w->table]) w->usable = false;
        return;
    }
    default: w->usable = false; return;
    }
}

bool check_restriction_value(Walk* w, Node* value) {
    w->usable = true;
    traverse_tree(value, check_value_node, w);
    return w->usable;
}

bool add_restriction(Walk* w, Node* column, int32_t cls, Node* value, Node* other) {
    ScanRestriction* r = static_cast<ScanRestriction*>(tv_mem_alloc(w->mem, sizeof(ScanRestriction)));
    if (!r) return false;
    std::memset(r, 0, sizeof *r);
    const ColumnRefNode* c = node_cast<ColumnRefNode>(column);
    r->column_number = c->column_position + 1;
    r->column_node = column;
    r->restriction_class = cls;
    r->value_expression = value;
    if (other) r->other_column_number = node_cast<ColumnRefNode>(other)->column_position + 1;
    w->list->list = ListAppend(r, w->list->list, w->mem);
    return w->list->list != nullptr;
}

// Each comparison operator with its restriction class and that class
// mirrored.
struct comparison_entry {
    int32_t op;
    int32_t cls;
    int32_t mirrored;
};

constexpr comparison_entry comparisons[] = {
    {OP_LESS, RESTRICT_LESS, RESTRICT_GREATER},
    {OP_GREATER, RESTRICT_GREATER, RESTRICT_LESS},
    {OP_GREATER_EQUAL, RESTRICT_GREATER_EQUAL, RESTRICT_LESS_EQUAL},
    {OP_LESS_EQUAL, RESTRICT_LESS_EQUAL, RESTRICT_GREATER_EQUAL},
    {OP_EQUAL, RESTRICT_EQUAL, RESTRICT_EQUAL},
    {OP_NOT_EQUAL, RESTRICT_NOT_EQUAL, RESTRICT_NOT_EQUAL},
};

// One conjunct of the branch condition. Only conjuncts restrict a table:
// a comparison under OR, NOT or CASE says nothing about every row.
bool extract_conjunct(Walk* w, Node* n) {
    if (!n) return true;
    if (OperatorNode* a = as_operator(n, OPC_AND)) return extract_conjunct(w, a->left) && extract_conjunct(w, a->right);
    int32_t cls = 0;
    Node* l = nullptr;
    Node* r = nullptr;
    OperatorNode* o = as_operator(n, OPC_BINARY);
    if (o && comparison_class(o->op)) {
        cls = comparison_class(o->op);
        l = o->left;
        r = o->right;
        if (!l || !r) return true;
    } else if (n->kind == PN_LIKE) {
        cls = RESTRICT_LIKE;
        l = node_cast<LikeNode>(n)->operand;
        r = n;
    } else if (n->kind == PN_IS_NULL) {
        cls = RESTRICT_IS_NULL;
        l = node_cast<IsNullNode>(n)->operand;
        r = n;
    } else if (n->kind == PN_IN && !node_cast<InNode>(n)->subquery) {
        cls = RESTRICT_IN;
        l = node_cast<InNode>(n)->operand;
        r = n;
    } else {
        return true;
    }
    const bool l_direct = direct_column_of(l, w->table);
    if (cls >= RESTRICT_LIKE) {
        // The predicate itself is the value: its negated form restricts
        // nothing the back-end or a key can use.
        const bool negated = n->kind == PN_LIKE   ? node_cast<LikeNode>(n)->negated
                             : n->kind == PN_IS_NULL ? node_cast<IsNullNode>(n)->negated
                                                     : node_cast<InNode>(n)->negated;
        if (!l_direct || negated) return true;
        // A list is handed over as its values when the scan starts: each
        // must hold still while the scan runs, as a comparison's value must.
        if (cls == RESTRICT_IN) {
            const ListNode* values = node_cast<InNode>(n)->values;
            if (!values || !values->list) return true;
            for (ListElement* e = values->list->first; e; e = e->next)
                if (!check_restriction_value(w, static_cast<Node*>(e->data))) return true;
        }
        return add_restriction(w, l, cls, r, nullptr);
    }
    const bool r_direct = direct_column_of(r, w->table);
    if (l_direct && r_direct) return add_restriction(w, l, cls, nullptr, r);
    if (l_direct) return check_restriction_value(w, r) ? add_restriction(w, l, cls, r, nullptr) : true;
    if (r_direct) return check_restriction_value(w, l) ? add_restriction(w, r, mirrored_class(cls), l, nullptr) : true;
    return true;
}

bool extract_restrictions(PlanQuery* query, SelectBranch* branch, int32_t t, int32_t* position_of, mem_handle* mem) {
    RestrictionList* list = &branch->restriction_lists[t];
    list->list = nullptr;
    list->count = 0;
    list->array = nullptr;
    Walk w{t, list, branch, position_of, mem, false, true};
    if (!extract_conjunct(&w, branch->condition)) return false;
    // A join operand read by key: its equality is the join's to evaluate
    // (on every row it pairs), the scan only takes it to the back-end.
    if (query->lookup_column && direct_column_of(query->lookup_column, t) &&
        !add_restriction(&w, query->lookup_column, RESTRICT_EQUAL, query->lookup_value, nullptr))
        return false;
    list->count = ListCount(list->list);
    return true;
}

// ---------------------------------------------------------------------------
// Index ranking and join order

int32_t combine_class(int32_t part, int32_t restriction) {
    const bool part_upper = part == RESTRICT_LESS || part == RESTRICT_LESS_EQUAL;
    const bool part_lower = part == RESTRICT_GREATER || part == RESTRICT_GREATER_EQUAL;
    const bool r_upper = restriction == RESTRICT_LESS || restriction == RESTRICT_LESS_EQUAL;
    const bool r_lower = restriction == RESTRICT_GREATER || restriction == RESTRICT_GREATER_EQUAL;
    if ((part_upper && r_lower) || (part_lower && r_upper)) return RESTRICT_RANGE;
    if (restriction == RESTRICT_EQUAL || part == RESTRICT_EQUAL) return RESTRICT_EQUAL;
    if (part == RESTRICT_NOT_EQUAL || part >= RESTRICT_LIKE) return restriction;
    return part;
}

int32_t rank_table_indexes(TableStatistics* s, RestrictionList* list, double* estimate, const IndexInfo** best_index) {
    *estimate = 0;
    *best_index = nullptr;
    if (!list->count || !s->indexes) return 0;
    for (ListElement* e = ListFirst(s->indexes); e; e = ListNext(e))
        for (ListElement* k = ListFirst(static_cast<IndexInfo*>(ListData(e))->parts); k; k = ListNext(k)) {
            IndexKeyPart* part = static_cast<IndexKeyPart*>(ListData(k));
            part->matched = 0;
            part->restriction_class = 0;
        }
    for (ListElement* re = ListFirst(list->list); re; re = ListNext(re)) {
        const ScanRestriction* r = static_cast<ScanRestriction*>(ListData(re));
        if (!r->column_number || !r->value_expression) continue;
        for (ListElement* e = ListFirst(s->indexes); e; e = ListNext(e))
            for (ListElement* k = ListFirst(static_cast<IndexInfo*>(ListData(e))->parts); k; k = ListNext(k)) {
                IndexKeyPart* part = static_cast<IndexKeyPart*>(ListData(k));
                if (part->column_number != r->column_number) continue;
                if (!part->matched) {
                    part->matched = 1;
                    part->restriction_class = r->restriction_class;
                } else {
                    part->restriction_class = combine_class(part->restriction_class, r->restriction_class);
                }
            }
    }
    const int32_t rows = s->rows;
    int32_t best_rank = 0;
    double best_f = 0.0;
    for (ListElement* e = ListFirst(s->indexes); e; e = ListNext(e)) {
        const IndexInfo* index = static_cast<IndexInfo*>(ListData(e));
        int32_t j = 0, i = 0, m = 0;
        double f = -1;
        bool leading = false;
        for (ListElement* k = ListFirst(index->parts); k; k = ListNext(k)) {
            const IndexKeyPart* part = static_cast<IndexKeyPart*>(ListData(k));
            ++j;
            if (part->matched) (part->unique ? i : m)++;
            if (j == 1 && part->matched) {
                leading = true;
                const int32_t card = part->cardinality;
                switch (part->restriction_class) {
                case 7: case 8: case 9: case 10: f = rows / 2; break;
                case 11: f = part->unique ? 1 : (card ? rows / card : rows); break;
                case 12: f = part->unique ? rows - 1 : (card ? rows - rows / card : rows); break;
                case 13: case 16: f = rows / 4; break;
                case 14: f = rows / 100; break;
                case 15: f = rows; break;
                default: f = -1; break;
                }
            }
        }
        int32_t rank = 0;
        if (j > 0 && i == j) rank = 5;
        else if (j > 0 && i + m == j) rank = 3;
        else if (i + m > 0 && leading) rank = 2;
        else if (i + m > 0 && !s->leading_part_only) rank = 1;
        if (rank > best_rank || (rank == best_rank && f < best_f)) {
            best_rank = rank;
            best_f = f;
            *best_index = rank > 0 ? index : *best_index;
        }
    }
    if (best_rank > 0) {
        *estimate = best_f < 0 ? 0 : best_f;
        return best_rank;
    }
    *best_index = nullptr;
    *estimate = rows;
    return 0;
}

struct OrderEntry {
    int32_t table;
    int32_t rank;
    int32_t restriction_count;
    double estimate;
    const IndexInfo* index;
};

struct Search {
    Statement* stmt;
    PlanQuery* query;
    SelectBranch* branch;
    std::vector<OrderEntry> best;
    double best_cost = 0;
    bool have_best = false;
    bool best_is_initial = false;
    bool first = true;
    int32_t evaluated = 0;
};

double order_cost(const std::vector<OrderEntry>& entries, bool first) {
    double running = 1, sum_inner = 0, sum_all = 0;
    const size_t n = entries.size();
    for (size_t k = 0; k < n; ++k) {
        double r = entries[k].estimate;
        if (first && r == 0) r = 10000;
        for (int32_t i = 0; i < entries[k].restriction_count; ++i) r *= 0.9;
        running = k == 0 ? r : running * r;
        if (k + 1 < n) sum_inner += running;
        sum_all += running;
    }
    return 10 * (1 + sum_inner) + sum_all;
}

// Costs one order (table numbers by position); false when its restrictions
// could not be made.
bool cost_order(Search* s, const std::vector<int32_t>& order, std::vector<OrderEntry>& candidate, double* cost) {
    const int32_t n = static_cast<int32_t>(order.size());
    std::vector<int32_t> position_of(n);
    for (int32_t p = 0; p < n; ++p) position_of[order[p]] = p;
    const owned_mem_handle temp_owner(tv_mem_alloc_handle(nullptr));
    mem_handle* temp = temp_owner.get();
    if (!temp) return false;
    candidate.assign(n, OrderEntry{});
    bool ok = true;
    for (int32_t p = 0; p < n && ok; ++p) {
        const int32_t t = order[p];
        OrderEntry& e = candidate[p];
        e.table = t;
        TableStatistics* st = &s->query->statistics[t];
        if (s->query->tables[t]->columns) {
            if (!extract_restrictions(s->query, s->branch, t, position_of.data(), temp)) {
                ok = false;
                break;
            }
            RestrictionList* list = &s->branch->restriction_lists[t];
            e.restriction_count = list->count;
            double estimate = 0;
            e.rank = rank_table_indexes(st, list, &estimate, &e.index);
            e.estimate = e.rank > 0 ? estimate
                                    : static_cast<double>(list->count ? st->rows / (list->count + 1) : st->rows);
        } else {
            e.rank = 0;
            e.estimate = 2.0 * st->rows;
        }
    }
    for (int32_t t = 0; t < n; ++t) s->branch->restriction_lists[t] = RestrictionList{};
    if (!ok) return false;
    *cost = order_cost(candidate, s->first);
    s->first = false;
    ++s->evaluated;
    return true;
}

// Keeps the order when it wins against the best so far.
void evaluate_order(Search* s, const std::vector<int32_t>& order) {
    const int32_t n = static_cast<int32_t>(order.size());
    std::vector<OrderEntry> candidate;
    double cost = 0;
    if (!cost_order(s, order, candidate, &cost)) return;
    bool replace = false;
    if (!s->have_best) {
        replace = true;
    } else {
        const double q = (cost > s->best_cost ? cost - s->best_cost : s->best_cost - cost) / (s->best_cost + cost);
        if (s->best_is_initial && q < 0.1) {
            replace = false;
        } else if (q < 0.07) {
            for (int32_t p = n - 1; p >= 0; --p) {
                if (candidate[p].rank > s->best[p].rank) {
                    replace = true;
                    break;
                }
            }
        } else {
            replace = cost < s->best_cost;
        }
    }
    if (replace) {
        s->best_is_initial = !s->have_best;
        s->have_best = true;
        s->best = candidate;
        s->best_cost = cost;
    }
}

void permute(Search* s, std::vector<int32_t>& order, std::vector<bool>& used, int32_t position) {
    const int32_t n = static_cast<int32_t>(order.size());
    if (position == n) {
        evaluate_order(s, order);
        return;
    }
    for (int32_t t = 0; t < n; ++t) {
        if (used[t]) continue;
        used[t] = true;
        order[position] = t;
        permute(s, order, used, position + 1);
        used[t] = false;
    }
}

// What the scans outside position `inner` cost (position n - 1 is the
// outermost): each runs once per row of the scans outside it.
double outer_cost(const std::vector<OrderEntry>& entries, size_t inner) {
    double rows = 1, cost = 0;
    for (size_t p = entries.size(); p-- > inner;) {
        double r = entries[p].estimate;
        for (int32_t i = 0; i < entries[p].restriction_count; ++i) r *= 0.9;
        cost += rows;
        rows *= r;
    }
    return cost + rows;
}

// Beyond a handful of tables n! orders cannot all be costed: the positions
// are filled from the outermost inwards, each with the table that costs
// least under the ones already outside it (the tables left go inside, where
// their restrictions cannot make the candidate cheaper). So a chain starts
// from the table a constant restricts and goes on along its keys, rather
// than reading that table once per row of another.
void greedy_order(Search* s, int32_t n) {
    std::vector<int32_t> fixed; // from the outermost position inwards
    std::vector<bool> used(n, false);
    for (int32_t step = 0; step < n; ++step) {
        int32_t chosen = -1;
        double chosen_cost = 0;
        for (int32_t t = 0; t < n; ++t) {
            if (used[t]) continue;
            std::vector<int32_t> order;
            for (int32_t u = 0; u < n; ++u)
                if (!used[u] && u != t) order.push_back(u);
            order.push_back(t);
            for (auto it = fixed.rbegin(); it != fixed.rend(); ++it) order.push_back(*it);
            std::vector<OrderEntry> entries;
            double cost = 0;
            if (!cost_order(s, order, entries, &cost)) continue;
            cost = outer_cost(entries, static_cast<size_t>(n - 1 - step));
            if (chosen < 0 || cost < chosen_cost) {
                chosen = t;
                chosen_cost = cost;
            }
        }
        if (chosen < 0) return;
        used[chosen] = true;
        fixed.push_back(chosen);
    }
    std::vector<int32_t> order(fixed.rbegin(), fixed.rend());
    evaluate_order(s, order);
}

int32_t restriction_rank(const ScanRestriction* r) {
    int32_t rank = r->restriction_class == RESTRICT_EQUAL ? 0 : r->restriction_class >= RESTRICT_LIKE ? 100 : 10;
    const int32_t vt = r->column ? sql_to_value_type(r->column->type.sql_type) : 0;
    switch (vt) {
    case VT_INTEGER: case VT_BIT: break;
    case VT_STRING: case VT_BINARY: rank += 1; break;
    case VT_DOUBLE: case VT_DATE: case VT_TIME: case VT_TIMESTAMP: rank += 2; break;
    case VT_NUMERIC: case VT_BIGINT: rank += 3; break;
    default: rank += 4; break;
    }
    return rank;
}

} // namespace

int32_t comparison_class(int32_t op) {
    for (const comparison_entry& c : comparisons)
        if (c.op == op) return c.cls;
    return 0;
}

int32_t class_operator(int32_t cls) {
    for (const comparison_entry& c : comparisons)
        if (c.cls == cls) return c.op;
    return 0;
}

int32_t mirrored_class(int32_t cls) {
    for (const comparison_entry& c : comparisons)
        if (c.cls == cls) return c.mirrored;
    return cls;
}

void set_join_order_observer(join_order_observer observer) { order_observer = observer; }

bool unique_key_column(Statement* stmt, PlanQuery* query, Node* column, double* rows) {
    *rows = 0;
    if (query->table_count != 1 || !query->tables[0]->columns || !direct_column_of(column, 0)) return false;
    // Read before the query's set-up, whose array of statistics is made
    // afresh for each of its runs.
    TableStatistics own{};
    TableStatistics* const kept = query->statistics;
    query->statistics = &own;
    load_index_info(stmt, query, 0);
    query->statistics = kept;
    TableStatistics* s = &own;
    *rows = s->rows;
    ScanRestriction equal{};
    equal.column_number = node_cast<ColumnRefNode>(column)->column_position + 1;
    equal.restriction_class = RESTRICT_EQUAL;
    equal.value_expression = column; // stands for the value looked up
    RestrictionList list{};
    const owned_mem_handle temp(tv_mem_alloc_handle(nullptr));
    if (!temp.get()) return false;
    list.list = ListAppend(&equal, nullptr, temp.get());
    list.count = 1;
    if (!list.list) return false;
    double estimate = 0;
    const IndexInfo* index = nullptr;
    // Every part of a unique index restricted by equality: one row at most.
    return rank_table_indexes(s, &list, &estimate, &index) == 5;
}

int prepare_or_branches(Statement* stmt, PlanQuery* query) {
    Node* w = query->select ? query->select->where : nullptr;
    mem_handle* mem = stmt->parse_memory;
    query->or_operands = nullptr;
    query->single_table_or = 0;
    if (!w) return 0;
    // IN lists stay whole: the back-end takes a list as one restriction of
    // its table at that table's level of the loop. Made into OR branches,
    // the lists of a join would multiply: every branch runs the whole join
    // again, each table of it read once per combination of values.
    w = push_not_down(mem, w, false);
    if (!w) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    query->select->where = w;
    if (query->joined) {
        query->or_operands = ListAppend(w, nullptr, mem);
        return 0;
    }
    if (query->table_count == 1 && query->tables[0]->columns) {
        KDXSupport support;
        if (DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal)) {
            DALGetInfo(it, &query->tables[0]->info, &support);
            DALCloseIterator(it);
        }
        // A key looked up joins the condition's branches by AND.
        if (support.single_query_or && !query->lookup_column && !as_operator(w, OPC_AND) && as_operator(w, OPC_OR)) {
            bool plain = true;
            traverse_tree(w, [](Node* n, void* a) {
                if (n->kind == PN_OPERATOR) {
                    const int32_t c = node_cast<OperatorNode>(n)->op_class;
                    if (c == OPC_AND || c == OPC_NOT) *static_cast<bool*>(a) = false;
                }
            }, &plain);
            if (plain) {
                query->single_table_or = 1;
                return 0;
            }
        }
    }
    // Too many branches would cost a scan each: the condition then stays
    // one branch, evaluated as written.
    if (branch_estimate(w) <= MAX_OR_BRANCHES && !distribute(mem, w)) {
        post_error(stmt->diag, diag_state::memory);
        return EXEC_ERROR;
    }
    if (as_operator(w, OPC_OR)) collect_or_operands(w, &query->or_operands, mem);
    return 0;
}

void mark_false_branch(Statement* stmt, SelectBranch* branch) {
    Node* c = branch->condition;
    if (!c) return;
    int32_t flag = 1;
    if (c->kind != PN_VALUE) {
        OperatorNode* o = as_operator(c, OPC_BINARY);
        if (!o || !o->left || !o->right || o->left->kind != PN_VALUE || o->right->kind != PN_VALUE) {
            flag = 0;
        } else {
            int32_t truth = 0;
            if (eval_condition(&truth, c, stmt->parse_memory, stmt) != 0 || truth) flag = 0;
        }
    }
    branch->always_false = flag;
}

void load_index_info(Statement* stmt, PlanQuery* query, int32_t t) {
    TableStatistics* s = &query->statistics[t];
    PlanTable* table = query->tables[t];
    if (!table->columns) {
        s->rows = 10000;
        s->indexes = nullptr;
        return;
    }
    if (!s->rows) s->rows = 10000;
    // Index information only guides the plan: a back-end that has none
    // leaves no diagnostic on the statement.
    ErrorHeader* diag = stmt->diag;
    const int32_t kept = diag ? diag->record_count : 0;
    const int32_t return_code = diag ? diag->return_code : 0;
    DALIterator* it = DALOpenIterator(stmt, stmt->connection->dal);
    if (!it) {
        DiscardErrorsAfter(diag, kept, return_code);
        return;
    }
    KDXSupport support;
    DALGetInfo(it, &table->info, &support);
    s->leading_part_only = support.leading_part_only;
    CatalogArgs of_table{};
    of_table.catalog = {table->info.catalog, SQL_NTS};
    of_table.schema = {table->info.schema, SQL_NTS};
    of_table.table = {table->info.table, SQL_NTS};
    of_table.unique = 99;
    if (DALStatistics(it, of_table, table->info.driver) != 0) {
        s->indexes = nullptr;
        DALCloseIterator(it);
        DiscardErrorsAfter(diag, kept, return_code);
        return;
    }
    s->rows = 10000;
    s->indexes = nullptr;
    mem_handle* mem = stmt->parse_memory;
    while (DALFetch(it) == 0) {
        int32_t non_unique = 0, type = 0, ordinal = 0, cardinality = 0;
        char index_name[KDX_NAME_SIZE] = "", column_name[KDX_NAME_SIZE] = "";
        int64_t ind = 0, card_ind = 0;
        DALGetData(it, 4, SQL_C_LONG, &non_unique, 4, &ind);
        DALGetData(it, 6, SQL_C_CHAR, index_name, sizeof index_name, &ind);
        DALGetData(it, 7, SQL_C_LONG, &type, 4, &ind);
        DALGetData(it, 8, SQL_C_LONG, &ordinal, 4, &ind);
        DALGetData(it, 9, SQL_C_CHAR, column_name, sizeof column_name, &ind);
        DALGetData(it, 11, SQL_C_LONG, &cardinality, 4, &card_ind);
        if (type == 0) {
            s->rows = card_ind == SQL_NULL_DATA ? 10000 : cardinality;
            continue;
        }
        int32_t match = -1;
        for (int32_t c = 0; c < table->info.column_count && match < 0; ++c)
            if (!std::strcmp(table->columns[c].name, column_name)) match = c;
        if (match < 0) continue;
        IndexKeyPart* part = static_cast<IndexKeyPart*>(tv_mem_alloc(mem, sizeof(IndexKeyPart)));
        if (!part) break;
        std::memset(part, 0, sizeof *part);
        part->unique = non_unique == 0;
        part->column_number = match + 1;
        part->ordinal = ordinal;
        part->cardinality = card_ind == SQL_NULL_DATA ? s->rows / 10 : cardinality;
        IndexInfo* index = nullptr;
        for (ListElement* e = ListFirst(s->indexes); e && !index; e = ListNext(e))
            if (!std::strcmp(static_cast<IndexInfo*>(ListData(e))->name, index_name))
                index = static_cast<IndexInfo*>(ListData(e));
        if (!index) {
            index = static_cast<IndexInfo*>(tv_mem_alloc(mem, sizeof(IndexInfo)));
            if (!index) break;
            std::memset(index, 0, sizeof *index);
            copy_name(index->name, index_name);
            s->indexes = ListAppend(index, s->indexes, mem);
        }
        index->parts = ListAppend(part, index->parts, mem);
    }
    DALCloseIterator(it);
}

int optimise_query(Statement* stmt, PlanQuery* query, SelectBranch* branch, ExecNodeSelect* node) {
    const int32_t n = query->table_count;
    std::vector<int32_t> order(n);
    for (int32_t t = 0; t < n; ++t) order[t] = t;
    std::vector<const char*> index_names(n, "");
    if (n >= 2 && branch->condition) {
        for (int32_t t = 0; t < n; ++t)
            if (!query->statistics[t].fetched) {
                load_index_info(stmt, query, t);
                query->statistics[t].fetched = 1;
            }
        Search search;
        search.stmt = stmt;
        search.query = query;
        search.branch = branch;
        if (n <= MAX_EXHAUSTIVE_JOIN_TABLES) {
            std::vector<int32_t> perm(n);
            std::vector<bool> used(n, false);
            permute(&search, perm, used, 0);
        } else {
            greedy_order(&search, n);
        }
        if (!search.have_best) return EXEC_ERROR;
        for (int32_t p = 0; p < n; ++p) {
            order[p] = search.best[p].table;
            if (search.best[p].index) index_names[p] = search.best[p].index->name;
        }
    }
    std::vector<int32_t> position_of(n);
    for (int32_t p = 0; p < n; ++p) {
        position_of[order[p]] = p;
        branch->scan_order[p] = &branch->table_scans[order[p]];
        branch->restriction_order[p] = &branch->restriction_lists[order[p]];
    }
    for (int32_t t = 0; t < n; ++t) {
        PlanTable* table = query->tables[t];
        RestrictionList* list = &branch->restriction_lists[t];
        *list = RestrictionList{};
        if (!table->columns) continue;
        if (!extract_restrictions(query, branch, t, position_of.data(), node->mem)) {
            post_error(stmt->diag, diag_state::memory_engine);
            return EXEC_ERROR;
        }
        if (list->count == 0) continue;
        list->array = static_cast<ScanRestriction**>(tv_mem_alloc(node->mem, sizeof(ScanRestriction*) * list->count));
        if (!list->array) {
            post_error(stmt->diag, diag_state::memory);
            return EXEC_ERROR;
        }
        int32_t i = 0;
        for (ListElement* e = ListFirst(list->list); e; e = ListNext(e)) {
            ScanRestriction* r = static_cast<ScanRestriction*>(ListData(e));
            r->column = &table->columns[r->column_number - 1];
            if (r->other_column_number) r->other_column = &table->columns[r->other_column_number - 1];
            list->array[i++] = r;
        }
        // A stable insertion sort: the order of equal ranks does not matter
        // to the back-end, but stays the written order.
        for (int32_t a = 1; a < list->count; ++a) {
            ScanRestriction* r = list->array[a];
            int32_t b = a;
            while (b > 0 && restriction_rank(list->array[b - 1]) > restriction_rank(r)) {
                list->array[b] = list->array[b - 1];
                --b;
            }
            list->array[b] = r;
        }
    }
    if (order_observer) order_observer(order.data(), n, index_names.data());
    return 0;
}
