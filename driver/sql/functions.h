// The scalar-function table: one read-only entry per function name, sorted
// by name, and a second small table of the SQL-92 forms (POSITION ... IN,
// SUBSTRING ... FROM and the like) that the grammar builds itself. The SQL
// compiler looks names up here while parsing, checks argument counts and
// prints names back; the evaluator calls the handlers.
#pragma once

#include "tvsupp.h"

struct eval_context;
struct Value;
struct ScalarFunction;
struct FunctionNode;

// The evaluator's walk-mode visitor, called with each column reference.
typedef void (*scalar_visitor)(void* node, void* visitor_data);

// A handler gets evaluated Values in its argument slots, except slots whose
// class is FN_KEYWORD or FN_NODE: those hold the unevaluated parse node.
// call is the call being evaluated (its typing may decide the result type;
// null when there is no call node).
typedef Value* (*scalar_handler)(eval_context* context, int32_t count, void** arguments,
                                 scalar_visitor visitor, void* visitor_data,
                                 const ScalarFunction* entry, const FunctionNode* call);

// Class bits, one vocabulary for results and arguments.
enum : int32_t {
    FN_CHAR = 0x1,
    FN_INTEGER = 0x2,
    FN_CHAR1 = 0x4,
    FN_DOUBLE = 0x8,
    FN_DATE = 0x10,
    FN_TIME = 0x20,
    FN_TIMESTAMP = 0x40,
    FN_INTERVAL = 0x80,
    FN_KEYWORD = 0x100,  // passed to the handler as the parse node itself
    FN_NODE = 0x200,     // any expression, evaluated by the handler
    FN_OPTIONAL = 0x800, // the argument may be left out
};

enum : int32_t {
    FN_MAX_ARGS = 11,
    FN_NOT_FOUND = -99,
    FN_ID_CONVERT = 11,
    FN_ID_EXTRACT = 25,
    FN_ID_POSITION = 44,
    FN_ID_TIMESTAMPADD = 62,
    // The SQL-92 forms.
    FN_SQL92_CHARACTER_LENGTH = -1,
    FN_SQL92_OCTET_LENGTH = -2,
    FN_SQL92_POSITION = -3,
    FN_SQL92_SUBSTRING = -4,
    FN_SQL92_TRIM = -5,
    FN_SQL92_BIT_LENGTH = -6,
    FN_SQL92_LOWER = -7,
    FN_SQL92_UPPER = -8,
};

struct ScalarFunction {
    const char* name; // upper case
    int32_t id;       // synonyms share one
    int32_t arg_count;
    scalar_handler handler;
    int32_t result_class;
    int32_t arg_classes[FN_MAX_ARGS];
};

// The function id of a name (case-insensitive), from the main table
// (forms 0) or from the SQL-92 forms (forms non-zero); FN_NOT_FOUND if absent.
int32_t lookup_function(const char* name, int32_t forms);
// The first entry with an id, searching the main table and then the SQL-92
// forms; null when no entry has it.
const ScalarFunction* function_entry(int32_t id);
const char* function_name(int32_t id);
// Required (arguments without FN_OPTIONAL) and maximum argument counts of
// the first entry with the id; 0 and 0 for an unknown id.
void function_arg_count(int32_t id, int32_t* required, int32_t* maximum);

// Runs the entry's handler. In walk mode (a visitor given) only IFNULL's
// handler runs, as it alone evaluates an argument of its own; the others
// give null at once. An entry without a handler is an error (HY000).
Value* call_scalar_function(const ScalarFunction* entry, eval_context* context, int32_t count, void** arguments,
                            scalar_visitor visitor, void* visitor_data, const FunctionNode* call = nullptr);

// The SQLGetInfo answer of a function or conversion information type
// (SQL_STRING_FUNCTIONS, SQL_CONVERT_CHAR, ...) from what is built; false
// for any other information type.
bool built_info_mask(uint16_t info_type, uint32_t* mask);

// For tests: the main table and the SQL-92 forms.
const ScalarFunction* function_table(int32_t forms, int32_t* count);
