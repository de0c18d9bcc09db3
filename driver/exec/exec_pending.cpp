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

int execute_select(Statement* s) { return not_available(s, "SELECT execution"); }
void free_select_state(PlanQuery* query, Statement* s) {
    if (query) query->exec_node = nullptr;
    if (s) s->exec_node = nullptr;
}
int global_optimise(Statement*, Node* plan, Node** out_plan) {
    *out_plan = plan;
    return 0;
}

void sort_close(SortControl*) {}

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

Value* eval_set_function(SetFunctionNode*, eval_context* c, eval_visitor_fn, void*) {
    raise_not_available(c, "set functions are");
}
Value* eval_case(CaseNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "CASE"); }
Value* eval_coalesce(CoalesceNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "COALESCE"); }
Value* eval_nullif(NullIfNode*, eval_context* c, eval_visitor_fn, void*) { raise_not_available(c, "NULLIF"); }
Value* eval_is_null(IsNullNode*, eval_context* c) { raise_not_available(c, "IS NULL"); }
Value* eval_like_predicate(LikeNode*, eval_context* c, eval_visitor_fn, void*, int32_t) {
    raise_not_available(c, "LIKE");
}
Value* eval_in(InNode*, eval_context* c) { raise_not_available(c, "IN"); }
Value* eval_exists(ExistsNode*, eval_context* c) { raise_not_available(c, "EXISTS"); }
Value* eval_quantified(QuantifiedNode*, eval_context* c) { raise_not_available(c, "ALL, ANY and SOME are"); }
Value* eval_subquery_comparison(Value*, OperatorNode*, eval_context* c) {
    raise_not_available(c, "comparison with a subquery");
}
Value* cast_value(CastNode*, eval_context* c, Value*) { raise_not_available(c, "CAST"); }
Value* call_scalar_function(const ScalarFunction*, eval_context* c, int32_t, void**, eval_visitor_fn, void*) {
    raise_not_available(c, "scalar functions are");
}
