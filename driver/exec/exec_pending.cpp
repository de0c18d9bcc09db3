// Stand-ins; see exec_pending.h.
#include "exec_pending.h"
#include "evaluate.h"

#include <cstdio>

namespace {

int not_available(Statement* statement, const char* piece) {
    if (statement && statement->diag) {
        SetReturnCode(statement->diag, -1);
        PostError(statement->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s is not yet available",
                  piece);
    }
    return -1;
}

[[noreturn]] void raise_not_available(eval_context* context, const char* piece) {
    char message[128];
    std::snprintf(message, sizeof message, "%s is not yet available", piece);
    raise_eval_error(context, "HY000", message);
}

} // namespace

// Weak, so that a real definition takes a stand-in's place wherever both are
// linked, and a test can put a fake of its own there.
#define STAND_IN __attribute__((weak))

STAND_IN int global_optimise(Statement*, Node* plan, Node** out_plan) {
    *out_plan = plan;
    return 0;
}

STAND_IN void sort_close(SortControl*) {}

STAND_IN void close_catalog_node(Statement*, ExecNodeCatalog*) {}

STAND_IN int exec_create_table(Statement* s) { return not_available(s, "CREATE TABLE"); }
STAND_IN int exec_drop_table(Statement* s) { return not_available(s, "DROP TABLE"); }
STAND_IN int exec_drop_index(Statement* s) { return not_available(s, "DROP INDEX"); }
STAND_IN int exec_create_index(Statement* s) { return not_available(s, "CREATE INDEX"); }
STAND_IN int exec_insert(Statement* s) { return not_available(s, "INSERT"); }
STAND_IN int exec_delete(Statement* s) { return not_available(s, "DELETE"); }
STAND_IN int exec_update(Statement* s) { return not_available(s, "UPDATE"); }
STAND_IN int exec_positioned_delete(Statement* s) { return not_available(s, "positioned DELETE"); }
STAND_IN int exec_positioned_update(Statement* s) { return not_available(s, "positioned UPDATE"); }
STAND_IN int exec_grant(Statement* s) { return not_available(s, "GRANT"); }
STAND_IN int exec_revoke(Statement* s) { return not_available(s, "REVOKE"); }
STAND_IN int exec_drop_column(Statement* s) { return not_available(s, "ALTER TABLE DROP COLUMN"); }
STAND_IN int exec_add_column(Statement* s) { return not_available(s, "ALTER TABLE ADD"); }
STAND_IN int exec_create_view(Statement* s) { return not_available(s, "CREATE VIEW"); }
STAND_IN int exec_drop_view(Statement* s) { return not_available(s, "DROP VIEW"); }
STAND_IN int exec_commit(Statement* s) { return not_available(s, "COMMIT"); }
STAND_IN int exec_rollback(Statement* s) { return not_available(s, "ROLLBACK"); }
STAND_IN int exec_call(Statement* s) { return not_available(s, "CALL"); }
STAND_IN int exec_create_user(Statement* s) { return not_available(s, "CREATE USER"); }
STAND_IN int exec_drop_user(Statement* s) { return not_available(s, "DROP USER"); }

STAND_IN Value* eval_set_function(SetFunctionNode*, eval_context* c, eval_visitor_fn, void*) {
    raise_not_available(c, "set functions are");
}
STAND_IN Value* eval_case(CaseNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "CASE"); }
STAND_IN Value* eval_coalesce(CoalesceNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "COALESCE"); }
STAND_IN Value* eval_nullif(NullIfNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "NULLIF"); }
STAND_IN Value* eval_is_null(IsNullNode*, eval_context* c) { raise_not_available(c, "IS NULL"); }
STAND_IN Value* eval_like_predicate(LikeNode*, eval_context* c, eval_visitor_fn, void*, int32_t) {
    raise_not_available(c, "LIKE");
}
STAND_IN Value* eval_in(InNode*, eval_context* c) { raise_not_available(c, "IN"); }
STAND_IN Value* eval_exists(ExistsNode*, eval_context* c) { raise_not_available(c, "EXISTS"); }
STAND_IN Value* eval_quantified(QuantifiedNode*, eval_context* c) { raise_not_available(c, "ALL, ANY and SOME are"); }
STAND_IN Value* eval_subquery_comparison(Value*, OperatorNode*, eval_context* c) {
    raise_not_available(c, "comparison with a subquery");
}
STAND_IN Value* cast_value(CastNode*, eval_context* c, Value*) { raise_not_available(c, "CAST"); }
STAND_IN Value* call_scalar_function(const ScalarFunction*, eval_context* c, int32_t, void**, eval_visitor_fn, void*) {
    raise_not_available(c, "scalar functions are");
}
