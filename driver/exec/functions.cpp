// The handlers of the scalar functions and their call.
#include "fn_handlers.h"
#include "scalar_calls.h"

// Finds the handler for a scalar function's numeric id and runs it on the caller's arguments.
// call_scalar_function takes the id from the function's entry, asks function_handler for the
// handler, and returns whatever that handler returns; neither keeps any state between calls. An id
// with no case gives null, which call_scalar_function must deal with before calling, so a new
// function needs its case here before it can run.
scalar_handler function_handler(int32_t id) {
    switch (id) {
    case FN_ID_ABS: return scalar_abs;
    case FN_ID_ACOS: return scalar_acos;
    case FN_ID_ASCII: return scalar_ascii;
    case FN_ID_ASIN: return scalar_asin;
    case FN_ID_ATAN: return scalar_atan;
    case FN_ID_ATAN2: return scalar_atan2;
    case FN_ID_BIT_LENGTH: return scalar_bit_length;
    case FN_ID_CCUR: return scalar_ccur;
    case FN_ID_CDATE: return scalar_cdate;
    case FN_ID_CEILING: return scalar_ceiling;
    case FN_ID_CHAR: return scalar_char;
    case FN_ID_CHARACTER_LENGTH: return scalar_character_length;
    case FN_ID_CONCAT: return scalar_concat;
    case FN_ID_COS: return scalar_cos;
    case FN_ID_COT: return scalar_cot;
    case FN_ID_CURDATE: return scalar_curdate;
    case FN_ID_CURTIME: return scalar_current_time;
    case FN_ID_CURRENT_TIMESTAMP: return scalar_current_timestamp;
    case FN_ID_DATABASE: return scalar_database;
    case FN_ID_DATEDIFF: return scalar_datediff;
    case FN_ID_DATEPART: return scalar_datepart;
    case FN_ID_DAYNAME: return scalar_dayname;
    case FN_ID_DAYOFMONTH: return scalar_dayofmonth;
    case FN_ID_DAYOFWEEK: return scalar_dayofweek;
    case FN_ID_DAYOFYEAR: return scalar_dayofyear;
    case FN_ID_DEGREES: return scalar_degrees;
    case FN_ID_DIFFERENCE: return scalar_difference;
    case FN_ID_EXP: return scalar_exp;
    case FN_ID_EXTRACT: return scalar_extract;
    case FN_ID_FLOOR: return scalar_floor;
    case FN_ID_FORMAT: return scalar_format;
    case FN_ID_HOUR: return scalar_hour;
    case FN_ID_IFNULL: return scalar_ifnull;
    case FN_ID_INSERT: return scalar_insert;
    case FN_ID_INT: return scalar_int;
    case FN_ID_ISNULL: return scalar_isnull;
    case FN_ID_LCASE: return scalar_lower;
    case FN_ID_LEFT: return scalar_left;
    case FN_ID_LENGTH: return scalar_length;
    case FN_ID_LOCATE: return scalar_locate;
    case FN_ID_LOG: return scalar_log;
    case FN_ID_LOG10: return scalar_log10;
    case FN_ID_LTRIM: return scalar_ltrim;
    case FN_ID_SUBSTRING: return scalar_substring;
    case FN_ID_MINUTE: return scalar_minute;
    case FN_ID_MOD: return scalar_mod;
    case FN_ID_MONTH: return scalar_month;
    case FN_ID_MONTHNAME: return scalar_monthname;
    // NOW runs the CURRENT_TIMESTAMP handler, so a change to that handler affects both.
    case FN_ID_NOW: return scalar_current_timestamp;
    case FN_ID_OCTET_LENGTH: return scalar_octet_length;
    case FN_ID_PI: return scalar_pi;
    case FN_ID_POSITION: return scalar_position;
    case FN_ID_POWER: return scalar_power;
    case FN_ID_QUARTER: return scalar_quarter;
    case FN_ID_RADIANS: return scalar_radians;
    case FN_ID_RAND: return scalar_rand;
    case FN_ID_REPEAT: return scalar_repeat;
    case FN_ID_REPLACE: return scalar_replace;
    case FN_ID_RIGHT: return scalar_right;
    case FN_ID_ROUND: return scalar_round;
    case FN_ID_RTRIM: return scalar_rtrim;
    case FN_ID_SECOND: return scalar_second;
    case FN_ID_SIGN: return scalar_sign;
    case FN_ID_SIN: return scalar_sin;
    case FN_ID_SOUNDEX: return scalar_soundex;
    case FN_ID_SPACE: return scalar_space;
    case FN_ID_SQRT: return scalar_sqrt;
    case FN_ID_STR: return scalar_str;
    case FN_ID_TAN: return scalar_tan;
    case FN_ID_TIMESTAMPADD: return scalar_timestampadd;
    case FN_ID_TIMESTAMPDIFF: return scalar_timestampdiff;
    case FN_ID_TRUNCATE: return scalar_truncate;
    case FN_ID_UCASE: return scalar_upper;
    case FN_ID_USER: return scalar_user;
    case FN_ID_VAL: return scalar_val;
    case FN_ID_WEEK: return scalar_week;
    case FN_ID_YEAR: return scalar_year;
    // The SQL-92 ids share the handlers of the FN_ID functions above, LOWER and UPPER those of
    // LCASE and UCASE. Both forms therefore give the same result unless a handler looks at the
    // entry it is passed.
    case FN_SQL92_BIT_LENGTH: return scalar_bit_length;
    case FN_SQL92_CHARACTER_LENGTH: return scalar_character_length;
    case FN_SQL92_LOWER: return scalar_lower;
    case FN_SQL92_OCTET_LENGTH: return scalar_octet_length;
    case FN_SQL92_POSITION: return scalar_position;
    case FN_SQL92_SUBSTRING: return scalar_substring;
    case FN_SQL92_UPPER: return scalar_upper;
    // Not an error in itself: the caller decides what an unknown id means.
    default: return nullptr;
    }
}

// The arguments go to the handler unchecked: testing count and NULLs is left to each handler,
// which can use fn_arg to get null for an argument past the count. A null result is passed back as
// it is.
Value* call_scalar_function(const ScalarFunction* entry, eval_context* context, int32_t count, void** arguments,
                            scalar_visitor visitor, void* visitor_data, const FunctionNode* call) {
    // A missing entry is treated like an unknown id, so the two tests below cover both.
    const scalar_handler handler = entry ? function_handler(entry->id) : nullptr;
    // Only scalar_ifnull is run with a visitor; with any other handler the call returns null and
    // raises nothing. This stands before the unknown-id test on purpose of order: a visitor call
    // with an unknown id also returns null quietly, where the next line would throw.
    if (visitor && handler != scalar_ifnull) return nullptr;
    // Does not return, so the handler is known to be set when it is called below.
    if (!handler) raise_function_error(context, diag_state::unexpected_expression);
    return handler(context, count, arguments, visitor, visitor_data, entry, call);
}
