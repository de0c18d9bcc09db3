// The scalar functions' handlers by function id, their call, and what
// SQLGetInfo says of the functions built.
#pragma once

#include "functions.h"

// The handler of a function id (synonyms share one); null for an unknown id
// and for the functions the evaluator computes itself (CONVERT).
scalar_handler function_handler(int32_t id);

// Runs the entry's handler. In walk mode (a visitor given) only IFNULL's
// handler runs, as it alone evaluates an argument of its own; the others
// give null at once. An entry without a handler is an error (HY000).
Value* call_scalar_function(const ScalarFunction* entry, eval_context* context, int32_t count, void** arguments,
                            scalar_visitor visitor, void* visitor_data, const FunctionNode* call = nullptr);

// The SQLGetInfo answer of a function or conversion information type
// (SQL_STRING_FUNCTIONS, SQL_CONVERT_CHAR, ...) from what is built; false
// for any other information type.
bool built_info_mask(uint16_t info_type, uint32_t* mask);
