// Stand-ins for the pieces of the engine that the execution spine and the
// evaluator call and that are built elsewhere: the SELECT executor, the
// statement rewrites, the result-set cache and the data-change and
// definition executors. Names and signatures are their owners' own, so that
// callers do not change when the real definitions replace these (a
// definition and its stand-in go together: delete the stand-in's line here
// and in exec_pending.cpp).
// Each stand-in fails with a clear diagnostic, except where a no-op is what
// the real piece does with nothing to do.
#pragma once

#include "handle_records.h"
#include "plan.h"
#include "rowset.h"

struct ScalarFunction;
struct param_set_tally;

// The SELECT executor and the statement rewrites.
int execute_select(Statement* statement);
void free_select_state(PlanQuery* query, Statement* statement);
// The statement rewrites (in_expansion.cpp): every execution of a SELECT plan
// first undoes the previous execution's and then makes its own.
int global_optimise(Statement* statement, Node* plan, Node** out_plan);


// Data changes, table definitions, transactions and users.
int exec_insert(Statement* statement);
// Whether the sets of an INSERT ... VALUES parameter array are queued on
// the table's back-end and sent together (insert_param_sets) rather than
// run one by one.
bool insert_sets_queue(Statement* statement);
// Runs every set of the array, telling each to the tally; returns the sets
// processed (all of them, unless a failed send ended the array).
int32_t insert_param_sets(Statement* statement, param_set_tally* tally);
int exec_delete(Statement* statement);
int exec_update(Statement* statement);
int exec_positioned_delete(Statement* statement);
int exec_positioned_update(Statement* statement);
int exec_call(Statement* statement);
