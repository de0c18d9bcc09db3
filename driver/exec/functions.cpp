// The scalar-function table, its look-ups and the call of a handler.
#include "functions.h"
#include "fn_handlers.h"

#include <cstring>

namespace {

// Sorted by name compared without regard to case (upper-cased, so "_"
// sorts after the letters); lookup_function's binary search relies on it.
const ScalarFunction main_table[] = {
    {"ABS", 0, 1, scalar_abs, 0x208, {8}},
    {"ACOS", 1, 1, scalar_acos, 8, {8}},
    {"ASCII", 2, 1, scalar_ascii, 2, {1}},
    {"ASIN", 3, 1, scalar_asin, 8, {8}},
    {"ATAN", 4, 1, scalar_atan, 8, {8}},
    {"ATAN2", 5, 2, scalar_atan2, 8, {8, 8}},
    {"BIT_LENGTH", 6, 1, scalar_bit_length, 2, {1}},
    {"CCUR", 69, 1, scalar_ccur, 0x208, {8}},
    {"CDATE", 72, 1, scalar_cdate, 0x40, {0x200}},
    {"CEILING", 7, 1, scalar_ceiling, 2, {8}},
    {"CHAR", 8, 1, scalar_char, 4, {2}},
    {"CHARACTER_LENGTH", 9, 1, scalar_character_length, 2, {1}},
    {"CHAR_LENGTH", 9, 1, scalar_character_length, 2, {1}},
    {"CONCAT", 10, 2, scalar_concat, 1, {1, 1}},
    {"CONVERT", 11, 2, nullptr, 0x200, {0x200, 0x200}},
    {"COS", 12, 1, scalar_cos, 8, {8}},
    {"COT", 13, 1, scalar_cot, 8, {8}},
    {"CURDATE", 14, 0, scalar_curdate, 0x10, {}},
    {"CURRENT_DATE", 14, 0, scalar_curdate, 0x10, {}},
    {"CURRENT_TIME", 15, 1, scalar_current_time, 0x20, {0x802}},
    {"CURRENT_TIMESTAMP", 16, 1, scalar_current_timestamp, 0x40, {0x802}},
    {"CURTIME", 15, 0, scalar_current_time, 0x20, {}},
    {"DATABASE", 17, 0, scalar_database, 1, {}},
    {"DATEDIFF", 70, 3, scalar_datediff, 2, {0x100, 0x70, 0x70}},
    {"DATEPART", 73, 2, scalar_datepart, 2, {0x100, 0x70}},
    {"DAYNAME", 18, 1, scalar_dayname, 1, {0x50}},
    {"DAYOFMONTH", 19, 1, scalar_dayofmonth, 2, {0x50}},
    {"DAYOFWEEK", 20, 1, scalar_dayofweek, 2, {0x50}},
    {"DAYOFYEAR", 21, 1, scalar_dayofyear, 2, {0x50}},
    {"DEGREES", 22, 1, scalar_degrees, 8, {8}},
    {"DIFFERENCE", 23, 2, scalar_difference, 2, {1, 1}},
    {"EXP", 24, 1, scalar_exp, 8, {8}},
    {"EXTRACT", 25, 2, scalar_extract, 2, {0x100, 0xf0}},
    {"FLOOR", 26, 1, scalar_floor, 2, {8}},
    {"FORMAT", 74, 2, scalar_format, 1, {0x200, 0x100}},
    {"HOUR", 27, 1, scalar_hour, 2, {0x60}},
    {"IFNULL", 28, 2, scalar_ifnull, 0x200, {0x200, 0x200}},
    {"INSERT", 29, 4, scalar_insert, 1, {1, 2, 2, 1}},
    {"INT", 76, 1, scalar_int, 2, {0x200}},
    {"ISNULL", 75, 1, scalar_isnull, 2, {0x200}},
    {"LCASE", 30, 1, scalar_lower, 1, {1}},
    {"LEFT", 31, 2, scalar_left, 1, {1, 2}},
    {"LEN", 32, 1, scalar_length, 2, {1}},
    {"LENGTH", 32, 1, scalar_length, 2, {1}},
    {"LOCATE", 33, 3, scalar_locate, 2, {1, 1, 0x802}},
    {"LOG", 34, 1, scalar_log, 8, {8}},
    {"LOG10", 35, 1, scalar_log10, 8, {8}},
    {"LOWER", 30, 1, scalar_lower, 1, {1}},
    {"LTRIM", 36, 1, scalar_ltrim, 1, {1}},
    {"MID", 60, 3, scalar_substring, 1, {1, 2, 0x802}},
    {"MINUTE", 37, 1, scalar_minute, 2, {0x60}},
    {"MOD", 38, 2, scalar_mod, 2, {2, 2}},
    {"MONTH", 39, 1, scalar_month, 2, {0x50}},
    {"MONTHNAME", 40, 1, scalar_monthname, 1, {0x50}},
    {"NOW", 41, 0, scalar_current_timestamp, 0x40, {}},
    {"OCTET_LENGTH", 42, 1, scalar_octet_length, 2, {1}},
    {"PI", 43, 0, scalar_pi, 8, {}},
    {"POSITION", 44, 2, scalar_position, 2, {4, 4}},
    {"POWER", 45, 2, scalar_power, 8, {8, 2}},
    {"QUARTER", 46, 1, scalar_quarter, 2, {0x50}},
    {"RADIANS", 47, 1, scalar_radians, 8, {8}},
    {"RAND", 48, 1, scalar_rand, 8, {0x802}},
    {"REPEAT", 49, 2, scalar_repeat, 1, {1, 2}},
    {"REPLACE", 50, 3, scalar_replace, 1, {1, 1, 1}},
    {"RIGHT", 51, 2, scalar_right, 1, {1, 2}},
    {"ROUND", 52, 2, scalar_round, 8, {8, 2}},
    {"RTRIM", 53, 1, scalar_rtrim, 1, {1}},
    {"SECOND", 54, 1, scalar_second, 2, {0x60}},
    {"SIGN", 55, 1, scalar_sign, 2, {8}},
    {"SIN", 56, 1, scalar_sin, 8, {8}},
    {"SOUNDEX", 57, 1, scalar_soundex, 1, {1}},
    {"SPACE", 58, 1, scalar_space, 1, {2}},
    {"SQRT", 59, 1, scalar_sqrt, 8, {8}},
    {"STR", 77, 1, scalar_str, 1, {0x200}},
    {"SUBSTR", 60, 3, scalar_substring, 1, {1, 2, 2}},
    {"SUBSTRING", 60, 3, scalar_substring, 1, {1, 2, 2}},
    {"TAN", 61, 1, scalar_tan, 8, {8}},
    {"TIMESTAMPADD", 62, 3, scalar_timestampadd, 0x40, {0x100, 0xa, 0x70}},
    {"TIMESTAMPDIFF", 63, 3, scalar_timestampdiff, 2, {0x100, 0x70, 0x70}},
    {"TRUNCATE", 64, 2, scalar_truncate, 8, {8, 2}},
    {"UCASE", 65, 1, scalar_upper, 1, {1}},
    {"UPPER", 65, 1, scalar_upper, 1, {1}},
    {"USER", 66, 0, scalar_user, 1, {}},
    {"VAL", 71, 1, scalar_val, 8, {1}},
    {"WEEK", 67, 1, scalar_week, 2, {0x50}},
    {"WEEKDAY", 20, 1, scalar_dayofweek, 2, {0x50}},
    {"YEAR", 68, 1, scalar_year, 2, {0x51}},};

// The SQL-92 forms; TRIM has no entry because the evaluator computes it
// itself.
const ScalarFunction sql92_forms[] = {
    {"BIT_LENGTH", -6, 1, scalar_bit_length, 2, {1}},
    {"CHARACTER_LENGTH", -1, 1, scalar_character_length, 2, {1}},
    {"CHAR_LENGTH", -1, 1, scalar_character_length, 2, {1}},
    {"LOWER", -7, 1, scalar_lower, 1, {1}},
    {"OCTET_LENGTH", -2, 1, scalar_octet_length, 2, {1}},
    {"POSITION", -3, 2, scalar_position, 2, {4, 4}},
    {"SUBSTRING", -4, 3, scalar_substring, 1, {1, 2, 2}},
    {"UPPER", -8, 1, scalar_upper, 1, {1}},};

constexpr int32_t main_count = sizeof main_table / sizeof main_table[0];
constexpr int32_t forms_count = sizeof sql92_forms / sizeof sql92_forms[0];
static_assert(main_count == 87 && forms_count == 8);

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Byte order after upper-casing both; a prefix sorts first.
int compare_names(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        int d = upper(*x) - upper(*y);
        if (d != 0 || !*x) return d;
    }
}

const ScalarFunction* first_with_id(int32_t id) {
    for (const ScalarFunction& f : main_table)
        if (f.id == id) return &f;
    for (const ScalarFunction& f : sql92_forms)
        if (f.id == id) return &f;
    return nullptr;
}

} // namespace

int32_t lookup_function(const char* name, int32_t forms) {
    if (!name) return FN_NOT_FOUND;
    const ScalarFunction* table = forms ? sql92_forms : main_table;
    int32_t low = 0, high = (forms ? forms_count : main_count) - 1;
    while (low <= high) {
        int32_t mid = low + (high - low) / 2;
        int d = compare_names(name, table[mid].name);
        if (d == 0) return table[mid].id;
        if (d < 0) high = mid - 1;
        else low = mid + 1;
    }
    return FN_NOT_FOUND;
}

const ScalarFunction* function_entry(int32_t id) { return first_with_id(id); }

const char* function_name(int32_t id) {
    const ScalarFunction* f = first_with_id(id);
    return f ? f->name : nullptr;
}

void function_arg_count(int32_t id, int32_t* required, int32_t* maximum) {
    int32_t need = 0, most = 0;
    if (const ScalarFunction* f = first_with_id(id)) {
        most = f->arg_count;
        for (int32_t i = 0; i < f->arg_count; ++i)
            if (!(f->arg_classes[i] & FN_OPTIONAL)) ++need;
    }
    if (required) *required = need;
    if (maximum) *maximum = most;
}

Value* call_scalar_function(const ScalarFunction* entry, eval_context* context, int32_t count, void** arguments,
                            scalar_visitor visitor, void* visitor_data, const FunctionNode* call) {
    if (visitor && (!entry || entry->handler != scalar_ifnull)) return nullptr;
    if (!entry || !entry->handler) raise_function_error(context, diag_state::unexpected_expression);
    return entry->handler(context, count, arguments, visitor, visitor_data, entry, call);
}

const ScalarFunction* function_table(int32_t forms, int32_t* count) {
    if (count) *count = forms ? forms_count : main_count;
    return forms ? sql92_forms : main_table;
}
