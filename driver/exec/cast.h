// CAST: one evaluated value brought to an SQL type.
#pragma once

#include "evaluate.h"

// The value of a CAST node for an evaluated operand (the caller keeps and
// releases the operand). Errors, a failed allocation among them (HY001),
// leave through the context's exit.
Value* cast_value(CastNode* node, eval_context* context, Value* source);

// The same to a type given as a data type node (kind 134), for a caller
// outside an evaluation (DriverServices cast_value): null after an error
// posted on the statement or when memory runs out. The result is made in
// the statement's parse memory.
Value* service_cast_value(Value* value, const DataTypeNode* cast_target, Statement* statement);
