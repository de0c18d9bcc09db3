// Statement rewrites before a SELECT runs. The back-ends of this system
// offer no pass-through, so the only rewrite that acts is the IN expansion
// (connection switch in_expansion): an IN subquery of the WHERE condition
// that does not depend on the rows around it becomes the list of its values
// (at most 101 distinct ones), and a subquery on the right of an operator
// that gives exactly one row becomes that value, so that the optimiser can
// hand the condition to the back-end.
//
// A conversion holds for one execution only: the values are those of the
// documents when the statement ran, and the next execution of a prepared
// statement puts the subqueries back before converting them again.
#include "derived.h"
#include "evaluate.h"
#include "exec_pending.h"
#include "mem_owner.h"
#include "predicates.h"
#include "subquery.h"

#include <cstring>
#include <vector>

struct Expansion {
    Node* node; // the IN or operator node changed in place
    QuerySpecNode* subquery;
    ListNode* values; // of an IN: its list before the conversion (none)
    Value* value;     // of an operator: the value put in the subquery's place
    Expansion* next;
};

namespace {

constexpr int32_t max_in_values = 101;

bool null_value(const Value* v) { return v->null_indicator != 0; }

bool same_value(const Value* a, const Value* b) {
    if (null_value(a) || null_value(b)) return null_value(a) && null_value(b);
    return compare_values(a, b) == 0;
}

// A subquery of the rows around it, or one with parameters when the
// statement runs for several parameter sets, has no single set of values.
bool convertible(const Statement* statement, QuerySpecNode* spec) {
    PlanQuery* q = spec ? spec->plan_query : nullptr;
    if (!q || q->has_outer_reference || query_reads_outside(q)) return false;
    return statement->cur_apd->array_size <= 1 || ListCount(q->parameters) == 0;
}

void restore(PlanQuery* query, mem_handle* mem) {
    for (Expansion* e = query->expansions; e;) {
        Expansion* next = e->next;
        if (e->node->kind == PN_IN) {
            InNode* in = node_cast<InNode>(e->node);
            drop_in_list_set(in, mem);
            for (ListElement* l = in->values ? ListFirst(in->values->list) : nullptr; l; l = ListNext(l))
                release_value(mem, static_cast<Value*>(ListData(l)));
            in->values = e->values;
            in->subquery = e->subquery;
            in->reserved1 = nullptr;
        } else {
            node_cast<OperatorNode>(e->node)->right = node_cast<Node>(e->subquery);
            release_value(mem, e->value);
        }
        tv_mem_free(mem, e);
        e = next;
    }
    query->expansions = nullptr;
}

struct Expander {
    Statement* statement;
    PlanQuery* query;
    mem_handle* mem; // the statement's parse memory, where the values stay
    eval_context* context;
};

Expansion* note(Expander* x, Node* node, QuerySpecNode* subquery) {
    auto* e = static_cast<Expansion*>(tv_mem_alloc(x->mem, sizeof(Expansion)));
    if (!e) raise_eval_error(x->context, diag_state::memory_engine);
    std::memset(e, 0, sizeof *e);
    e->node = node;
    e->subquery = subquery;
    e->next = x->query->expansions;
    x->query->expansions = e;
    return e;
}

void expand_in(Expander* x, InNode* in) {
    PlanQuery* sub = in->subquery->plan_query;
    std::vector<const Value*> distinct;
    for (int32_t i = 0;; ++i) {
        const Value* v = subquery_row(x->context, sub, i);
        if (!v) break;
        bool seen = false;
        for (const Value* d : distinct) seen = seen || same_value(d, v);
        if (seen) continue;
        if (static_cast<int32_t>(distinct.size()) == max_in_values) return; // too many: keep the subquery
        distinct.push_back(v);
    }
    auto* list = static_cast<ListNode*>(newNode(sizeof(ListNode), PN_LIST, x->mem));
    if (!list) raise_eval_error(x->context, diag_state::memory_engine);
    for (const Value* d : distinct) {
        Value* copy = duplicate_value(x->mem, d);
        List* grown = copy ? ListAppend(copy, list->list, x->mem) : nullptr;
        if (!grown) raise_eval_error(x->context, diag_state::memory_engine);
        list->list = grown;
    }
    Expansion* e = note(x, node_cast<Node>(in), in->subquery);
    drop_in_list_set(in, x->mem);
    e->values = in->values;
    in->values = list;
    in->subquery = nullptr;
    // Marks the list as this execution's: the optimiser leaves it one
    // predicate rather than rewriting the condition around its values.
    in->reserved1 = e;
}

void expand_operand(Expander* x, OperatorNode* o) {
    QuerySpecNode* spec = node_cast<QuerySpecNode>(o->right);
    PlanQuery* sub = spec->plan_query;
    const Value* first = subquery_row(x->context, sub, 0);
    if (!first || subquery_row(x->context, sub, 1)) return;
    Value* copy = duplicate_value(x->mem, first);
    if (!copy) raise_eval_error(x->context, diag_state::memory_engine);
    Expansion* e = note(x, node_cast<Node>(o), spec);
    e->value = copy;
    o->right = node_cast<Node>(copy);
}

// Along the condition's operators; nothing under NOT is converted, since
// the optimiser's negated copies of a predicate would keep its values.
void expand(Expander* x, Node* node, int depth) {
    if (!node || depth > 10000) return;
    if (node->kind == PN_IN) {
        InNode* in = node_cast<InNode>(node);
        if (in->subquery && convertible(x->statement, in->subquery)) expand_in(x, in);
        return;
    }
    if (node->kind != PN_OPERATOR) return;
    OperatorNode* o = node_cast<OperatorNode>(node);
    if (o->op_class == OPC_NOT) return;
    expand(x, o->left, depth + 1);
    if (o->right && o->right->kind == PN_QUERY_SPEC) {
        if (o->op_class == OPC_BINARY && convertible(x->statement, node_cast<QuerySpecNode>(o->right)))
            expand_operand(x, o);
        return;
    }
    expand(x, o->right, depth + 1);
}

} // namespace

int global_optimise(Statement* statement, Node* plan, Node** out_plan) {
    *out_plan = plan;
    if (!plan || plan->kind != PLAN_QUERY || !statement) return 0;
    PlanQuery* query = node_cast<PlanQuery>(plan);
    mem_handle* mem = statement->parse_memory;
    restore(query, mem);
    Node* where = query->select ? query->select->where : nullptr;
    if (!where || !statement->connection || !statement->connection->in_expansion) return 0;
    const owned_mem_handle scratch_owner(tv_mem_alloc_handle(statement->memory));
    mem_handle* scratch = scratch_owner.get();
    if (!scratch) return 0;
    // The subqueries run here on a copy of the statement with diagnostics of
    // its own: one that fails is kept, and fails again, with its
    // diagnostic, only where the statement evaluates it.
    Statement* quiet = statement_copy(statement, scratch);
    auto* diag = static_cast<ErrorHeader*>(tv_mem_alloc(scratch, sizeof(ErrorHeader)));
    if (!quiet || !diag) return 0;
    std::memset(diag, 0, sizeof *diag);
    diag->kind = statement->diag ? statement->diag->kind : 0;
    diag->odbc_version = statement->diag ? statement->diag->odbc_version : 3;
    diag->mem = scratch;
    quiet->diag = diag;
    eval_context context{0, quiet, scratch, nullptr};
    Expander x{quiet, query, mem, &context};
    eval_guarded(&context, [&] { expand(&x, where, 0); });
    // The rows read here are not the execution's: its subqueries start
    // afresh.
    release_subqueries(query);
    return 0;
}
