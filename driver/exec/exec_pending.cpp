// Stand-ins; see exec_pending.h.
#include "exec_pending.h"
#include "evaluate.h"
#include "exec_services.h"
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
    {PN_CAST, "CAST", false},
    {PN_FUNCTION, "scalar functions", true},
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

// The first piece of the expression that only a stand-in evaluates, found
// by the shared walk, which reaches the operands of every predicate and of
// CASE and its kin (not those of subqueries: each is refused when it is set
// up).
void note_pending_piece(Node* node, void* argument) {
    const PendingPiece** found = static_cast<const PendingPiece**>(argument);
    if (*found) return;
    if (node->kind == PN_FUNCTION && node_cast<FunctionNode>(node)->id == FN_SQL92_TRIM) return;
    *found = pending_piece(node->kind);
}

const PendingPiece* find_pending_piece(Node* node) {
    const PendingPiece* found = nullptr;
    traverse_tree(node, note_pending_piece, &found);
    return found;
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


void close_catalog_node(Statement*, ExecNodeCatalog*) {}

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

Value* cast_value(CastNode*, eval_context* c, Value*) { raise_not_available(c, PN_CAST); }
Value* call_scalar_function(const ScalarFunction*, eval_context* c, int32_t, void**, eval_visitor_fn, void*) {
    raise_not_available(c, PN_FUNCTION);
}
