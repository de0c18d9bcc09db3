// Exact numerics (SQL_NUMERIC_STRUCT), 64-bit integer arithmetic, and the
// error exit that expression evaluation carries down to this arithmetic.
#pragma once

#include <cstdint>
#include <sqltypes.h>

#ifndef TV_API
#define TV_API extern "C" __attribute__((visibility("default")))
#endif

struct Value;
struct mem_handle;

static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "numeric cells and values rely on the 19-byte layout");

// ---------------------------------------------------------------------------
// The error exit of evaluation

struct eval_context;

typedef void (*eval_visitor_fn)(void* column_node, void* argument);
typedef Value* (*eval_function_fn)(void* node, eval_context* context, eval_visitor_fn visitor,
                                void* visitor_data, int32_t flags);

// Made on the stack of whoever guards an evaluation. An error below the guard
// posts its diagnostic on the statement, sets status to -1 and throws
// eval_exit, which the guard catches and turns into -1.
struct eval_context {
    int32_t status;
    void* statement;       // the driver's Statement; its diagnostics header receives errors
    mem_handle* mem;       // every result Value of the evaluation is made here
    eval_function_fn evaluate;
};

// Thrown across the library boundary (support library to driver), so its
// type information must be visible to both.
struct __attribute__((visibility("default"))) eval_exit {
    int32_t result;
};

// Runs body under an error exit: 0 when it finished, -1 when an error left
// through the exit (its diagnostic already posted).
template <class F>
inline int32_t eval_guarded(eval_context* context, F&& body)
{
    try {
        body();
        return 0;
    } catch (const eval_exit& exit) {
        if (context)
            context->status = -1;
        return exit.result;
    }
}

// ---------------------------------------------------------------------------
// Result codes of this family: 0 success, 1 (double_to_numeric: not whole at
// a negative scale), -1 division by zero without a context, -2 overflow.

enum {
    TV_NUMERIC_OVERFLOW = -2,
};

// Operator codes of the arithmetic.
enum {
    TV_OP_ADD = 1,
    TV_OP_SUBTRACT = 2,
    TV_OP_CONCAT = 3,
    TV_OP_MULTIPLY = 4,
    TV_OP_DIVIDE = 5,
    TV_OP_NEGATE = 6,
    TV_OP_LESS = 7,
    TV_OP_GREATER = 8,
    TV_OP_GREATER_EQUAL = 9,
    TV_OP_LESS_EQUAL = 10,
    TV_OP_EQUAL = 11,
    TV_OP_NOT_EQUAL = 12,
};

// Conversions
TV_API int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale);
TV_API int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale);
TV_API int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision);
TV_API int bigint_to_numeric_noscale(int64_t value, SQL_NUMERIC_STRUCT* numeric, int32_t precision);
TV_API int numeric_to_int(const SQL_NUMERIC_STRUCT* numeric, int32_t* out);
TV_API int numeric_to_bigint(const SQL_NUMERIC_STRUCT* numeric, int64_t* out);
TV_API int numeric_to_double(const SQL_NUMERIC_STRUCT* numeric, double* out);
TV_API int double_to_numeric(double d, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale);
TV_API int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale);
TV_API int create_numeric(const char* text, SQL_NUMERIC_STRUCT* numeric, int32_t precision, int32_t scale);
TV_API int numeric_to_string(const SQL_NUMERIC_STRUCT* numeric, char* out, int32_t out_length,
                             int32_t* length_out);
// The text at the numeric's own scale: 1.50 at scale 2 is 1.50, not 1.5, as
// SQL writes an exact number as text and a Decimal128 keeps its exponent.
TV_API int numeric_to_scaled_string(const SQL_NUMERIC_STRUCT* numeric, char* out, int32_t out_length,
                                    int32_t* length_out);
TV_API int numeric_is_zero(const SQL_NUMERIC_STRUCT* numeric);
TV_API int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);

// Arithmetic in place on the first operand
TV_API int add_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
TV_API int subtract_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
TV_API int mult_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
TV_API int div_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, eval_context* context);

// Operators on values (one operand NUMERIC, or the operands read as BIGINT)
TV_API int numeric_operation(const Value* left, const Value* right, Value* result,
                             eval_context* context, int32_t op);
TV_API int bigint_operation(const Value* left, const Value* right, Value* result,
                            eval_context* context, int32_t op);

#ifdef TV_BUILDING_SUPPORT
struct DiagState;
// Posts one diagnostic on the context's statement and leaves through its exit.
[[noreturn]] void tv_raise(eval_context* context, const DiagState& state);
#endif
