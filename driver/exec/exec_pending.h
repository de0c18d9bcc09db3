// Stand-ins for the pieces of the engine that the execution spine and the
// evaluator call and that are built elsewhere: the SELECT executor, the
// statement rewrites, the result-set cache, the data-change and definition
// executors and the predicates. Names and signatures are their owners' own,
// so that callers do not change when the real definitions replace these (a
// definition and its stand-in go together: delete the stand-in's line here
// and in exec_pending.cpp, and its entry among the pending pieces there).
// Each stand-in fails with a clear diagnostic, except where a no-op is what
// the real piece does with nothing to do.
#pragma once

#include "odbc.h"
#include "plan.h"
#include "rowset.h"

struct ScalarFunction;

// The SELECT executor and the statement rewrites.
int execute_select(Statement* statement);
void free_select_state(PlanQuery* query, Statement* statement);
int global_optimise(Statement* statement, Node* plan, Node** out_plan);

// A set function's state for a new group: 0, or -1 out of memory.
int init_set_function(PlanSetFunction* function, mem_handle* mem);

// Data changes, table definitions, transactions and users.
int exec_create_table(Statement* statement);
int exec_drop_table(Statement* statement);
int exec_drop_index(Statement* statement);
int exec_create_index(Statement* statement);
int exec_insert(Statement* statement);
int exec_delete(Statement* statement);
int exec_update(Statement* statement);
int exec_positioned_delete(Statement* statement);
int exec_positioned_update(Statement* statement);
int exec_grant(Statement* statement);
int exec_revoke(Statement* statement);
int exec_drop_column(Statement* statement);
int exec_add_column(Statement* statement);
int exec_create_view(Statement* statement);
int exec_drop_view(Statement* statement);
int exec_commit(Statement* statement);
int exec_rollback(Statement* statement);
int exec_call(Statement* statement);
int exec_create_user(Statement* statement);
int exec_drop_user(Statement* statement);

// 0 when every piece of the expression has its evaluator; else -1 with
// "General error: <piece> is not yet available" posted, so that a statement
// is refused when it is executed rather than failing row by row.
int refuse_pending_pieces(Statement* statement, Node* expression);

// Predicates and CASE and its kin.
Value* eval_set_function(SetFunctionNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_case(CaseNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_coalesce(CoalesceNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_nullif(NullIfNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_is_null(IsNullNode* node, eval_context* context);
Value* eval_like_predicate(LikeNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data,
                           int32_t flags);
Value* eval_in(InNode* node, eval_context* context);
Value* eval_exists(ExistsNode* node, eval_context* context);
Value* eval_quantified(QuantifiedNode* node, eval_context* context);
Value* eval_subquery_comparison(Value* left, OperatorNode* node, eval_context* context);
