// The subqueries of a running query (EXISTS, IN, the quantified
// comparisons and the comparison with a scalar subquery): each runs on a
// statement of its own within the execution of the query around it, and
// its rows are kept as they are read (the first output column of each), so
// that a subquery that does not depend on the rows around it is read once
// per execution, and one that does is read again only when a value it
// depends on changed.
#pragma once

#include "handle_records.h"
#include "plan.h"

// Brings the subquery up to date for the current rows of the queries around
// it: the values of theirs it reads (its own and those of the subqueries
// nested in it) are evaluated and compared with the ones its rows were read
// for. Returns 1 when its rows will be read anew (its first use in this
// execution, or one of those values changed), else 0. Errors leave through
// the context's exit.
int refresh_subquery(eval_context* context, PlanQuery* subquery);

// The first output column of row `index` (from 0) of the subquery, read
// from it when first asked for; null when it has fewer rows. The value
// stays the subquery's: valid until the next refresh.
const Value* subquery_row(eval_context* context, PlanQuery* subquery, int32_t index);

// `left IN (subquery)` as SQL's OR of the comparisons left = row, over
// every row of the subquery: TRUTH_TRUE, TRUTH_FALSE or TRUTH_UNKNOWN.
// The rows are indexed once per read of the subquery (per execution for
// one that depends on no row around it), so that each test is a probe, not
// a pass over the rows.
int subquery_in_truth(eval_context* context, PlanQuery* subquery, Value* left);

// Ends the runs of the query's subqueries and of the subqueries nested in
// them: their scans closed, their rows and the values they were read for
// dropped, so that nothing of one execution serves the next.
void release_subqueries(PlanQuery* query);

// DriverServices slot 30: refresh_subquery under a guard of its own. 0, or
// -1 with the diagnostic posted on the statement.
int refresh_correlated_subquery(Statement* statement, Node* subquery);
