// Stand-ins; see exec_pending.h.
#include "exec_pending.h"
#include "evaluate.h"
#include "functions.h"

#include <cstdio>

namespace {

int not_available(Statement* statement, const char* piece) {
    if (statement && statement->diag) {
        post_error(statement->diag, diag_state::not_available, piece);
    }
    return -1;
}

// The pieces of an expression that only a stand-in below evaluates, with
// the verb their names take. A real evaluator replaces its stand-in, and
// its entry here goes with it.
struct PendingPiece {
    int32_t kind;
    const char* name;
    bool plural;
};

constexpr PendingPiece pending_pieces[] = {
    {PN_SET_FUNCTION, "set functions", true},
    {PN_CASE, "CASE", false},
    {PN_COALESCE, "COALESCE", false},
    {PN_NULLIF, "NULLIF", false},
    {PN_IS_NULL, "IS NULL", false},
    {PN_LIKE, "LIKE", false},
    {PN_IN, "IN", false},
    {PN_EXISTS, "EXISTS", false},
    {PN_QUANTIFIED, "ALL, ANY and SOME", true},
    {PN_QUERY_SPEC, "comparison with a subquery", false},
};

const PendingPiece* pending_piece(int32_t kind) {
    for (const PendingPiece& p : pending_pieces)
        if (p.kind == kind) return &p;
    return nullptr;
}

[[noreturn]] void raise_not_available(eval_context* context, int32_t kind) {
    const PendingPiece* piece = pending_piece(kind);
    char message[128];
    std::snprintf(message, sizeof message, "%s %s not yet available", piece->name, piece->plural ? "are" : "is");
    raise_eval_error(context, "HY000", message);
}

// Only operators, function calls, CAST and TRIM are built around other
// pieces, so the search descends through those alone; any other pending
// kind is found where it stands (the shared walk passes over CASE and its
// kin without a visit).
const PendingPiece* find_pending_piece(Node* node) {
    if (!node) return nullptr;
    switch (node->kind) {
    case PN_OPERATOR: {
        OperatorNode* o = node_cast<OperatorNode>(node);
        if (const PendingPiece* p = find_pending_piece(o->left)) return p;
        return find_pending_piece(o->right);
    }
    case PN_FUNCTION: {
        FunctionNode* f = node_cast<FunctionNode>(node);
        for (Node* operand : {f->operand1, f->operand2, f->operand3})
            if (const PendingPiece* p = find_pending_piece(operand)) return p;
        for (ListElement* e = f->args ? ListFirst(f->args->list) : nullptr; e; e = ListNext(e))
            if (const PendingPiece* p = find_pending_piece(static_cast<Node*>(ListData(e)))) return p;
        return nullptr;
    }
    case PN_CAST: return find_pending_piece(node_cast<CastNode>(node)->operand);
    case PN_TRIM: {
        TrimNode* t = node_cast<TrimNode>(node);
        if (const PendingPiece* p = find_pending_piece(t->character)) return p;
        return find_pending_piece(t->source);
    }
    default: return pending_piece(node->kind);
    }
}

} // namespace

int refuse_pending_pieces(Statement* statement, Node* expression) {
    const PendingPiece* found = find_pending_piece(expression);
    if (!found) return 0;
    char piece[96];
    std::snprintf(piece, sizeof piece, "%s %s", found->name, found->plural ? "are" : "is");
    if (statement && statement->diag) {
        post_error(statement->diag, diag_state::pieces_not_available, piece);
    }
    return -1;
}

int global_optimise(Statement*, Node* plan, Node** out_plan) {
    *out_plan = plan;
    return 0;
}

// Nothing to prepare while no set function is evaluated (they are refused
// before a statement runs).
int init_set_function(PlanSetFunction*, mem_handle*) { return 0; }

int exec_create_table(Statement* s) { return not_available(s, "CREATE TABLE"); }
int exec_drop_table(Statement* s) { return not_available(s, "DROP TABLE"); }
int exec_drop_index(Statement* s) { return not_available(s, "DROP INDEX"); }
int exec_create_index(Statement* s) { return not_available(s, "CREATE INDEX"); }
int exec_insert(Statement* s) { return not_available(s, "INSERT"); }
int exec_delete(Statement* s) { return not_available(s, "DELETE"); }
int exec_update(Statement* s) { return not_available(s, "UPDATE"); }
int exec_positioned_delete(Statement* s) { return not_available(s, "positioned DELETE"); }
int exec_positioned_update(Statement* s) { return not_available(s, "positioned UPDATE"); }
int exec_grant(Statement* s) { return not_available(s, "GRANT"); }
int exec_revoke(Statement* s) { return not_available(s, "REVOKE"); }
int exec_drop_column(Statement* s) { return not_available(s, "ALTER TABLE DROP COLUMN"); }
int exec_add_column(Statement* s) { return not_available(s, "ALTER TABLE ADD"); }
int exec_create_view(Statement* s) { return not_available(s, "CREATE VIEW"); }
int exec_drop_view(Statement* s) { return not_available(s, "DROP VIEW"); }
int exec_commit(Statement* s) { return not_available(s, "COMMIT"); }
int exec_rollback(Statement* s) { return not_available(s, "ROLLBACK"); }
int exec_call(Statement* s) { return not_available(s, "CALL"); }
int exec_create_user(Statement* s) { return not_available(s, "CREATE USER"); }
int exec_drop_user(Statement* s) { return not_available(s, "DROP USER"); }

Value* eval_set_function(SetFunctionNode*, eval_context* c, eval_visitor_fn, void*) {
    raise_not_available(c, PN_SET_FUNCTION);
}
Value* eval_case(CaseNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, PN_CASE); }
Value* eval_coalesce(CoalesceNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, PN_COALESCE); }
Value* eval_nullif(NullIfNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, PN_NULLIF); }
Value* eval_is_null(IsNullNode*, eval_context* c) { raise_not_available(c, PN_IS_NULL); }
Value* eval_like_predicate(LikeNode*, eval_context* c, eval_visitor_fn, void*, int32_t) {
    raise_not_available(c, PN_LIKE);
}
Value* eval_in(InNode*, eval_context* c) { raise_not_available(c, PN_IN); }
Value* eval_exists(ExistsNode*, eval_context* c) { raise_not_available(c, PN_EXISTS); }
Value* eval_quantified(QuantifiedNode*, eval_context* c) { raise_not_available(c, PN_QUANTIFIED); }
Value* eval_subquery_comparison(Value*, OperatorNode*, eval_context* c) {
    raise_not_available(c, PN_QUERY_SPEC);
}
