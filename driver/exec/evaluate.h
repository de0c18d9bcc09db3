// The expression evaluator: the value of one expression tree for the current
// row of a statement, the lazy fetch of row values, the output columns that
// are computed only when asked for, and the operators of logic, comparison
// and arithmetic.
//
// Every result is a new Value in the evaluation's memory handle that the
// caller releases. Errors never return: they are posted on the context's
// statement and leave through its exit (an eval_exit thrown to the guard).
#pragma once

#include "dataio.h"
#include "handle_records.h"
#include "plan.h"

#include <string>
#include <string_view>
#include <type_traits>

// Flags of eval_expr.
enum : int32_t {
    EVAL_AND_SHORT_CUT = 1,    // the right operand of an AND may be skipped (row filters)
    EVAL_PREDICATES_UNKNOWN = 4, // LIKE and IS NULL give UNKNOWN unevaluated (pushed-down values)
};

// Truth values.
enum : int32_t {
    TRUTH_FALSE = 0,
    TRUTH_TRUE = 1,
    TRUTH_UNKNOWN = 2,
};

// Null in walk mode (a visitor given), else a new value.
Value* eval_expr(Node* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data, int32_t flags);

// The guarded entries (DriverServices slots 20 and 21). eval_condition: 0
// with *result 1 when TRUE, 0 when FALSE or UNKNOWN; -1 after an error.
int32_t eval_condition(int32_t* result, Node* expression, mem_handle* mem, Statement* statement);
Value* eval_value(Node* expression, mem_handle* mem, Statement* statement);

// Leaves through the context's exit after a failure whose diagnostic is
// already posted.
[[noreturn]] void leave_evaluation(eval_context* context);
// Posts `state` as an error on the context's statement, its format filled
// from args (texts and numbers only: they go through a printf format), and
// leaves.
template <typename... Args>
[[noreturn]] void raise_eval_error(eval_context* context, const DiagState& state, Args... args) {
    static_assert((std::is_scalar_v<Args> && ...), "a state's arguments are texts and numbers");
    const Statement* stmt = static_cast<const Statement*>(context->statement);
    if (stmt && stmt->diag) post_error(stmt->diag, state, args...);
    leave_evaluation(context);
}

// eval_expr with the context's statement switched to `statement` for the
// duration (none: unchanged), as an expression of another query level is
// evaluated for the statement that runs that level.
Value* eval_for_statement(Node* node, eval_context* context, Statement* statement, eval_visitor_fn visitor,
                          void* visitor_data, int32_t flags);
// The whole text of a LONG STRING value, read through the connection's
// long-buffer services; HY000 when the buffer cannot be read.
std::string long_string_text(eval_context* context, Value* value);

// Reads column `column` (from 1) of the back-end's current row into a row
// value of the table's scan: texts and binary data whole, numbers in the
// column's type or a wider one that holds them, NULL as NULL in every
// kind. Returns the back-end's result; KDX_ERROR has its diagnostic posted.
int32_t read_column_value(Value* value, DALIterator* it, int32_t column, PlanTable* table);
// VT_INTEGER, VT_BIGINT or VT_DOUBLE for a column described with a number
// type of those kinds, else 0.
int32_t declared_number_type(int32_t sql_type);
// read_column_value for a value the scan left pending; -1 on failure.
int fetch_column_value(Value* value);
int mark_deferred_columns(Statement* statement, PlanQuery* query);
// To be called wherever a record's pending mark is taken away or a NULL-row
// marking is asked of it outside mark_deferred_columns: a later row then
// renews the marks rather than taking the last renewal's as still standing.
void deferred_marks_changed();
Value* get_deferred_column(DescriptorRecord* record);
// A select item that is nothing but a column of the query's own row is read
// where the scan keeps the row's value: evaluating it would only copy that
// value, at every row and for every column read. This is that value (left
// pending when the scan reads on demand), or null for anything else: a
// reference to another query level, to an alias or to a bound outer value,
// and a long value (read piecewise through a buffer of its own). It stands
// for the record only while the record is pending and not NULL-marked: a
// stored row loaded into the record is the record's own value.
Value* plain_column_value(const DescriptorRecord* record);
// plain_column_value in two steps, for a caller that reads the same record
// at many rows: where the value is kept (false: the record is no plain
// column), which holds while the statement's current plan and the record's
// expression stay the same, and the value kept there now.
bool plain_column_place(const DescriptorRecord* record, PlanQuery** query, int32_t* table, int32_t* column);
Value* plain_column_at(const PlanQuery* query, int32_t table, int32_t column);
// The row's own value record of a plain column reference, its pending read
// done, lent (not shared) to a caller that only reads it before the next
// row; null for any other expression, which is evaluated as usual.
Value* lent_column_value(Node* expression, eval_context* context);
// The same loan of a plain column's record found beforehand (`v`, the
// query's record of the column, or null): null where that column's value is
// not lent now.
Value* lend_column_record(Value* v, eval_context* context);
// That record of an expression that is a plain column of the query's own
// tables, found once for many rows; null for any other expression.
Value* own_column_record(const PlanQuery* query, const Node* expression);
void set_item_null_row(PlanSelectItem* item, int32_t flag);

Value* eval_literal(Value* literal, mem_handle* mem, Statement* statement);
// What USER gives: the user name the statement's connection was opened
// with, null when it named none.
const char* statement_user(Statement* statement);
Value* eval_function(FunctionNode* node, eval_context* context, eval_visitor_fn visitor, void* visitor_data);

// The text of a STRING value: up to its terminator, never past its length
// (a row value keeps its area's size as its length).
std::string_view string_value_text(const Value* value);
// The whole text of a LONG STRING value, read from its long buffer (which
// is rewound after).
std::string long_value_text(const Value* value);

// The operators (eval_operators.cpp). eval_operator makes the result; null
// when it cannot be allocated. The operands stay the caller's.
Value* eval_operator(OperatorNode* node, Value* left, Value* right, eval_context* context);
// The truth (TRUTH_FALSE, TRUTH_TRUE or TRUTH_UNKNOWN) of the comparison
// `left op right`, op one of OP_LESS to OP_NOT_EQUAL, as the operator gives
// it. The operands stay the caller's.
int compare_truth(int32_t op, Value* left, Value* right, eval_context* context);
void compare_less(const Value* left, const Value* right, Value* result, eval_context* context);
void compare_greater(const Value* left, const Value* right, Value* result, eval_context* context);
void compare_greater_equal(const Value* left, const Value* right, Value* result, eval_context* context);
void compare_less_equal(const Value* left, const Value* right, Value* result, eval_context* context);
void compare_equal(const Value* left, const Value* right, Value* result, eval_context* context);
void compare_not_equal(const Value* left, const Value* right, Value* result, eval_context* context);
void arith_add(const Value* left, const Value* right, Value* result, eval_context* context);
void arith_subtract(const Value* left, const Value* right, Value* result, eval_context* context);
void arith_multiply(const Value* left, const Value* right, Value* result, eval_context* context);
void arith_divide(const Value* left, const Value* right, Value* result, eval_context* context);
void arith_negate(const Value* operand, Value* result, eval_context* context);
