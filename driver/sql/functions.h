// The scalar-function table: one read-only entry per function name, sorted
// by name, and a second small table of the SQL-92 forms (POSITION ... IN,
// SUBSTRING ... FROM and the like) that the grammar builds itself. The SQL
// compiler looks names up here while parsing, checks argument counts and
// prints names back; the evaluator calls the handlers of the ids
// (scalar_calls.h).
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

// Class bits, one vocabulary for results and arguments, and the unions the
// table names.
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
    FN_NUMBER = FN_INTEGER | FN_DOUBLE,
    FN_DATED = FN_DATE | FN_TIMESTAMP, // a value with a date
    FN_TIMED = FN_TIME | FN_TIMESTAMP, // a value with a time of day
    FN_DATETIME = FN_DATE | FN_TIME | FN_TIMESTAMP,
};

enum : int32_t {
    FN_MAX_ARGS = 11,
    FN_NOT_FOUND = -99,
};

// Function ids: synonyms share one (LOWER is LCASE's, SUBSTR and MID are
// SUBSTRING's). The SQL-92 forms have ids of their own, below 0.
enum FunctionId : int32_t {
    FN_ID_ABS = 0,
    FN_ID_ACOS = 1,
    FN_ID_ASCII = 2,
    FN_ID_ASIN = 3,
    FN_ID_ATAN = 4,
    FN_ID_ATAN2 = 5,
    FN_ID_BIT_LENGTH = 6,
    FN_ID_CEILING = 7,
    FN_ID_CHAR = 8,
    FN_ID_CHARACTER_LENGTH = 9,
    FN_ID_CONCAT = 10,
    FN_ID_CONVERT = 11,
    FN_ID_COS = 12,
    FN_ID_COT = 13,
    FN_ID_CURDATE = 14,
    FN_ID_CURTIME = 15,
    FN_ID_CURRENT_TIMESTAMP = 16,
    FN_ID_DATABASE = 17,
    FN_ID_DAYNAME = 18,
    FN_ID_DAYOFMONTH = 19,
    FN_ID_DAYOFWEEK = 20,
    FN_ID_DAYOFYEAR = 21,
    FN_ID_DEGREES = 22,
    FN_ID_DIFFERENCE = 23,
    FN_ID_EXP = 24,
    FN_ID_EXTRACT = 25,
    FN_ID_FLOOR = 26,
    FN_ID_HOUR = 27,
    FN_ID_IFNULL = 28,
    FN_ID_INSERT = 29,
    FN_ID_LCASE = 30,
    FN_ID_LEFT = 31,
    FN_ID_LENGTH = 32,
    FN_ID_LOCATE = 33,
    FN_ID_LOG = 34,
    FN_ID_LOG10 = 35,
    FN_ID_LTRIM = 36,
    FN_ID_MINUTE = 37,
    FN_ID_MOD = 38,
    FN_ID_MONTH = 39,
    FN_ID_MONTHNAME = 40,
    FN_ID_NOW = 41,
    FN_ID_OCTET_LENGTH = 42,
    FN_ID_PI = 43,
    FN_ID_POSITION = 44,
    FN_ID_POWER = 45,
    FN_ID_QUARTER = 46,
    FN_ID_RADIANS = 47,
    FN_ID_RAND = 48,
    FN_ID_REPEAT = 49,
    FN_ID_REPLACE = 50,
    FN_ID_RIGHT = 51,
    FN_ID_ROUND = 52,
    FN_ID_RTRIM = 53,
    FN_ID_SECOND = 54,
    FN_ID_SIGN = 55,
    FN_ID_SIN = 56,
    FN_ID_SOUNDEX = 57,
    FN_ID_SPACE = 58,
    FN_ID_SQRT = 59,
    FN_ID_SUBSTRING = 60,
    FN_ID_TAN = 61,
    FN_ID_TIMESTAMPADD = 62,
    FN_ID_TIMESTAMPDIFF = 63,
    FN_ID_TRUNCATE = 64,
    FN_ID_UCASE = 65,
    FN_ID_USER = 66,
    FN_ID_WEEK = 67,
    FN_ID_YEAR = 68,
    FN_ID_CCUR = 69,
    FN_ID_DATEDIFF = 70,
    FN_ID_VAL = 71,
    FN_ID_CDATE = 72,
    FN_ID_DATEPART = 73,
    FN_ID_FORMAT = 74,
    FN_ID_ISNULL = 75,
    FN_ID_INT = 76,
    FN_ID_STR = 77,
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

// For tests: the main table and the SQL-92 forms.
const ScalarFunction* function_table(int32_t forms, int32_t* count);
