// The evaluators eval_expr dispatches to for the set functions, the
// predicates (IS NULL, LIKE, IN, EXISTS, ALL / ANY / SOME, the comparison
// with a scalar subquery) and CASE, COALESCE and NULLIF. Each takes the
// node and the evaluation's context; with a visitor it only walks its
// operands (walk mode) and gives no value. Results are new values in the
// context's memory handle; truth values are INTEGER 0 or 1, or NULL for
// UNKNOWN. Errors leave through the context's exit.
#pragma once

#include "handle_records.h"
#include "plan.h"

Value* eval_set_function(SetFunctionNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
// A finished COUNT or SUM whose result eval_set_function gives as a plain
// number or NULL written into `out` (type, datum, null indicator; `out`
// otherwise as a fresh value): false, with `out` untouched, for any other
// function or result (NUMERIC, a described DOUBLE, a range error).
bool set_function_number(const SetFunctionNode* node, Value* out);
Value* eval_case(CaseNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_coalesce(CoalesceNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_nullif(NullIfNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_is_null(IsNullNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_like_predicate(LikeNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data,
                           int32_t flags);
Value* eval_in(InNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
// The truth eval_in gives (TRUTH_TRUE, TRUTH_FALSE or TRUTH_UNKNOWN, NOT
// applied), without a value to hold it.
int in_truth(InNode* node, eval_context* context);
// A literal list of two values or more gets its values in sorted form
// (kept at the node, made in mem, the memory its values live as long as):
// eval_in then finds a number or a text by search rather than by comparing
// it with every value, and gives the same truth. Made once per list;
// false on allocation failure. The IN expansion, which replaces a list,
// drops the form first.
bool prepare_in_list_set(InNode* node, mem_handle* mem);
void drop_in_list_set(InNode* node, mem_handle* mem);
// The integer a BIGINT, or a NUMERIC without a fraction within 64 bits,
// equals; false for any other value.
bool integral_value(const Value* v, int64_t* out);
Value* eval_exists(ExistsNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
Value* eval_quantified(QuantifiedNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);
// The comparison `left op (subquery)`: the subquery's one row, or NULL
// when it has none; more than one row is an error.
Value* eval_subquery_comparison(Value* left, OperatorNode* node, eval_context* context);

// Set functions. A group's value is built in three steps: the function is
// made ready for the group (init_set_function), each input row of the
// group is added to it (accumulate_set_function, which evaluates the
// argument for the statement's current row), and eval_set_function then
// gives the group's value. reset_set_function drops what the function
// holds, when the query's executor state goes.
//
// COUNT(x), SUM, AVG, MIN, MAX, FIRST and LAST pass over NULL arguments;
// COUNT(*) counts rows. Over no rows, or only NULLs, COUNT gives 0 and the
// others NULL. DISTINCT counts or adds each value once (texts that differ
// only in trailing blanks are one value, as they compare equal).
int init_set_function(PlanSetFunction* state, mem_handle* mem);
// `record`, where given, is the query's value record of the argument, a
// plain column of the query's own tables, found beforehand.
void accumulate_set_function(PlanSetFunction* state, eval_context* context, Value* record = nullptr);
void reset_set_function(PlanSetFunction* state);
// The running sums of SUM and AVG: exact while every value is an integer
// or NUMERIC, as a 128-bit count of units of 10^-exact_scale, which no run
// of 64-bit values overflows on the way to a total that fits; the double
// sum always.
// The exact sum is kept at a word's alignment, so that a group's states
// pack at 8 bytes; it is read and written whole, never through a pointer.
typedef __int128 set_sum_int128 __attribute__((aligned(8)));
struct SetSums {
    set_sum_int128 exact_sum = 0;
    double double_sum = 0;
    int32_t exact_scale = 0;
    bool exact = true;
};
// A function's state for one group, held apart from the function so that
// many groups can accumulate at once. COUNT, SUM and AVG without DISTINCT
// hold nothing that grows with the rows: their state is its sums and
// count alone, with no accumulation. The others (DISTINCT, kept values)
// have one, with a memory handle of its own. open_set_function_state makes
// a fresh group's state for the function (0, or -1 out of memory);
// give_set_function drops what the function holds and moves the state into
// it (0, or -1 out of memory); drop_set_function_state frees a state that
// is never given back. set_function_memory is what the function's state
// holds in bytes, roughly (DISTINCT values and kept values included).
// A group's state holds only the first set_function_state_bytes of it:
// COUNT and COUNT(*) without DISTINCT the count, the other fixed-size
// functions the count and sums; only a state that grows has the
// accumulation, which every step reads only for such a function.
struct SetFunctionState {
    int64_t count = 0;
    SetSums sums;
    struct SetAccumulation* accumulation = nullptr;
};
static_assert(alignof(SetFunctionState) == 8);
bool set_function_grows(const PlanSetFunction* state);
// The bytes of a group's state of the function: a multiple of
// alignof(SetFunctionState), at most its size.
size_t set_function_state_bytes(const PlanSetFunction* state);
int open_set_function_state(PlanSetFunction* state, mem_handle* mem, SetFunctionState* out);
int give_set_function(PlanSetFunction* state, SetFunctionState* taken, mem_handle* mem);
void drop_set_function_state(const PlanSetFunction* state, SetFunctionState* taken);
// What a state of a function that grows holds, roughly.
int64_t set_function_state_memory(const SetFunctionState* state);
int64_t set_function_memory(const PlanSetFunction* state);
// The three steps over every set function of a query (select list and
// HAVING): init over a fresh group; accumulate under an evaluation guard
// of its own for the statement's current row (0, or -1 with the error
// posted); reset when the query's state goes.
int init_query_set_functions(PlanQuery* query, mem_handle* mem);
int accumulate_query_set_functions(PlanQuery* query, Statement* statement, mem_handle* mem);
// The accumulate step over the given functions, in their order, as above,
// each with its argument's record from `records` (null where none), into
// one group's states, functions[i]'s at states + state_at[i], which the
// functions themselves do not hold meanwhile.
int accumulate_set_function_states(PlanSetFunction* const* functions, Value* const* records, char* states,
                                   const uint32_t* state_at, size_t count, Statement* statement, mem_handle* mem);
void reset_query_set_functions(PlanQuery* query);
