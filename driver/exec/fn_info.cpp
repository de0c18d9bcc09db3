// The SQLGetInfo answers about functions and conversions, read from what
// the function table and the cast matrix hold, so that they name exactly
// what runs.
#include "exec_services.h"
#include "functions.h"
#include "scalar_calls.h"

#include <sqlext.h>

namespace {

// One row pairs a function name with the flag that reports it. mask_of walks a table of these rows
// and keeps the flags of the names that turn out to run.
struct function_bit {
    // The key given to lookup_function. A name the lookup does not know leaves its flag clear
    // without any error, so a misspelling here shows up as a missing function.
    const char* name;
    // The rows of one table must hold flags of one information type, because mask_of ORs them into
    // a single word and the ODBC families reuse the same bit values.
    uint32_t bit;
};

// The LOCATE row carries the flag of the three-argument form. The flag of the two-argument form
// has no row, because it depends on the argument count, which built_info_mask looks up.
constexpr function_bit string_bits[] = {
    {"CONCAT", SQL_FN_STR_CONCAT},
    {"INSERT", SQL_FN_STR_INSERT},
    {"LEFT", SQL_FN_STR_LEFT},
    {"LTRIM", SQL_FN_STR_LTRIM},
    {"LENGTH", SQL_FN_STR_LENGTH},
    {"LOCATE", SQL_FN_STR_LOCATE},
    {"LCASE", SQL_FN_STR_LCASE},
    {"REPEAT", SQL_FN_STR_REPEAT},
    {"REPLACE", SQL_FN_STR_REPLACE},
    {"RIGHT", SQL_FN_STR_RIGHT},
    {"RTRIM", SQL_FN_STR_RTRIM},
    {"SUBSTRING", SQL_FN_STR_SUBSTRING},
    {"UCASE", SQL_FN_STR_UCASE},
    {"ASCII", SQL_FN_STR_ASCII},
    {"CHAR", SQL_FN_STR_CHAR},
    {"DIFFERENCE", SQL_FN_STR_DIFFERENCE},
    {"SOUNDEX", SQL_FN_STR_SOUNDEX},
    {"SPACE", SQL_FN_STR_SPACE},
    {"BIT_LENGTH", SQL_FN_STR_BIT_LENGTH},
    {"CHAR_LENGTH", SQL_FN_STR_CHAR_LENGTH},
    {"CHARACTER_LENGTH", SQL_FN_STR_CHARACTER_LENGTH},
    {"OCTET_LENGTH", SQL_FN_STR_OCTET_LENGTH},
    {"POSITION", SQL_FN_STR_POSITION},
};

// The order of the rows has no effect on the answer, since their flags are ORed together.
constexpr function_bit numeric_bits[] = {
    {"ABS", SQL_FN_NUM_ABS},         {"ACOS", SQL_FN_NUM_ACOS},         {"ASIN", SQL_FN_NUM_ASIN},
    {"ATAN", SQL_FN_NUM_ATAN},       {"ATAN2", SQL_FN_NUM_ATAN2},       {"CEILING", SQL_FN_NUM_CEILING},
    {"COS", SQL_FN_NUM_COS},         {"COT", SQL_FN_NUM_COT},           {"EXP", SQL_FN_NUM_EXP},
    {"FLOOR", SQL_FN_NUM_FLOOR},     {"LOG", SQL_FN_NUM_LOG},           {"MOD", SQL_FN_NUM_MOD},
    {"SIGN", SQL_FN_NUM_SIGN},       {"SIN", SQL_FN_NUM_SIN},           {"SQRT", SQL_FN_NUM_SQRT},
    {"TAN", SQL_FN_NUM_TAN},         {"PI", SQL_FN_NUM_PI},             {"RAND", SQL_FN_NUM_RAND},
    {"DEGREES", SQL_FN_NUM_DEGREES}, {"LOG10", SQL_FN_NUM_LOG10},       {"POWER", SQL_FN_NUM_POWER},
    {"RADIANS", SQL_FN_NUM_RADIANS}, {"ROUND", SQL_FN_NUM_ROUND},       {"TRUNCATE", SQL_FN_NUM_TRUNCATE},
};

// CURDATE and CURRENT_DATE, like the other such pairs, are looked up as separate names, so one can
// be reported without the other.
constexpr function_bit timedate_bits[] = {
    {"NOW", SQL_FN_TD_NOW},
    {"CURDATE", SQL_FN_TD_CURDATE},
    {"DAYOFMONTH", SQL_FN_TD_DAYOFMONTH},
    {"DAYOFWEEK", SQL_FN_TD_DAYOFWEEK},
    {"DAYOFYEAR", SQL_FN_TD_DAYOFYEAR},
    {"MONTH", SQL_FN_TD_MONTH},
    {"QUARTER", SQL_FN_TD_QUARTER},
    {"WEEK", SQL_FN_TD_WEEK},
    {"YEAR", SQL_FN_TD_YEAR},
    {"CURTIME", SQL_FN_TD_CURTIME},
    {"HOUR", SQL_FN_TD_HOUR},
    {"MINUTE", SQL_FN_TD_MINUTE},
    {"SECOND", SQL_FN_TD_SECOND},
    {"TIMESTAMPADD", SQL_FN_TD_TIMESTAMPADD},
    {"TIMESTAMPDIFF", SQL_FN_TD_TIMESTAMPDIFF},
    {"DAYNAME", SQL_FN_TD_DAYNAME},
    {"MONTHNAME", SQL_FN_TD_MONTHNAME},
    {"CURRENT_DATE", SQL_FN_TD_CURRENT_DATE},
    {"CURRENT_TIME", SQL_FN_TD_CURRENT_TIME},
    {"CURRENT_TIMESTAMP", SQL_FN_TD_CURRENT_TIMESTAMP},
    {"EXTRACT", SQL_FN_TD_EXTRACT},
};

// The names are the function table's and differ from those of the ODBC flags: USER answers for
// SQL_FN_SYS_USERNAME and DATABASE for SQL_FN_SYS_DBNAME.
constexpr function_bit system_bits[] = {
    {"USER", SQL_FN_SYS_USERNAME},
    {"DATABASE", SQL_FN_SYS_DBNAME},
    {"IFNULL", SQL_FN_SYS_IFNULL},
};

// The SQL-92 forms that the grammar builds itself.
constexpr function_bit sql92_numeric_bits[] = {
    {"BIT_LENGTH", SQL_SNVF_BIT_LENGTH},     {"CHAR_LENGTH", SQL_SNVF_CHAR_LENGTH},
    {"CHARACTER_LENGTH", SQL_SNVF_CHARACTER_LENGTH}, {"OCTET_LENGTH", SQL_SNVF_OCTET_LENGTH},
    {"POSITION", SQL_SNVF_POSITION},
};

// These are looked up with forms set to 1, so LOWER and UPPER are judged apart from the LCASE and
// UCASE rows of string_bits, which use 0.
constexpr function_bit sql92_string_bits[] = {
    {"LOWER", SQL_SSF_LOWER},
    {"UPPER", SQL_SSF_UPPER},
    {"SUBSTRING", SQL_SSF_SUBSTRING},
};

// A function runs when its entry has a handler.
bool built(const char* name, int32_t forms) {
    // The lookup and the table fetched below must get the same forms value, or the id would be
    // sought in a table it was not looked up for.
    const int32_t id = lookup_function(name, forms);
    if (id == FN_NOT_FOUND) return false;
    int32_t count = 0;
    const ScalarFunction* table = function_table(forms, &count);
    // An id that the lookup knows but the table does not hold counts as not built. The first row
    // with the id decides.
    for (int32_t i = 0; i < count; ++i)
        if (table[i].id == id) return function_handler(table[i].id) != nullptr;
    return false;
}

// N is deduced from the array, so a table can grow without a count to maintain. If IFNULL had no
// handler, for example, system_bits would give SQL_FN_SYS_USERNAME | SQL_FN_SYS_DBNAME.
template <size_t N>
uint32_t mask_of(const function_bit (&bits)[N], int32_t forms = 0) {
    uint32_t mask = 0;
    for (const function_bit& b : bits)
        if (built(b.name, forms)) mask |= b.bit;
    return mask;
}

// The targets that CONVERT can name, with their bits.
struct convert_bit {
    // Signed, because ODBC type codes such as SQL_BIGINT are negative.
    int32_t sql_type;
    // Not unique to a row: the interval kinds of one family share a flag.
    uint32_t bit;
};

// A shared interval flag is set as soon as a cast to one kind of the family is allowed. The wide
// character types and GUID have no row, so no source reports them as targets.
constexpr convert_bit convert_targets[] = {
    {SQL_CHAR, SQL_CVT_CHAR},
    {SQL_NUMERIC, SQL_CVT_NUMERIC},
    {SQL_DECIMAL, SQL_CVT_DECIMAL},
    {SQL_INTEGER, SQL_CVT_INTEGER},
    {SQL_SMALLINT, SQL_CVT_SMALLINT},
    {SQL_FLOAT, SQL_CVT_FLOAT},
    {SQL_REAL, SQL_CVT_REAL},
    {SQL_DOUBLE, SQL_CVT_DOUBLE},
    {SQL_VARCHAR, SQL_CVT_VARCHAR},
    {SQL_LONGVARCHAR, SQL_CVT_LONGVARCHAR},
    {SQL_BINARY, SQL_CVT_BINARY},
    {SQL_VARBINARY, SQL_CVT_VARBINARY},
    {SQL_BIT, SQL_CVT_BIT},
    {SQL_TINYINT, SQL_CVT_TINYINT},
    {SQL_BIGINT, SQL_CVT_BIGINT},
    {SQL_TYPE_DATE, SQL_CVT_DATE},
    {SQL_TYPE_TIME, SQL_CVT_TIME},
    {SQL_TYPE_TIMESTAMP, SQL_CVT_TIMESTAMP},
    {SQL_LONGVARBINARY, SQL_CVT_LONGVARBINARY},
    {SQL_INTERVAL_YEAR, SQL_CVT_INTERVAL_YEAR_MONTH},
    {SQL_INTERVAL_MONTH, SQL_CVT_INTERVAL_YEAR_MONTH},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_CVT_INTERVAL_YEAR_MONTH},
    {SQL_INTERVAL_DAY, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_HOUR, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_MINUTE, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_SECOND, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_DAY_TO_HOUR, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_DAY_TO_MINUTE, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_HOUR_TO_MINUTE, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_HOUR_TO_SECOND, SQL_CVT_INTERVAL_DAY_TIME},
    {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_CVT_INTERVAL_DAY_TIME},
};

// The source type of each SQL_CONVERT_ information type; an interval
// family stands for its every kind, which convert alike.
constexpr struct {
    // The key that built_info_mask compares with the caller's information type once its switch has
    // found no case for it.
    uint16_t info_type;
    // The type whose casts are tested against the targets. The day-time family is tested as
    // SQL_INTERVAL_DAY_TO_SECOND, the year-month family as SQL_INTERVAL_YEAR_TO_MONTH.
    int32_t source;
} convert_sources[] = {
    {SQL_CONVERT_BIGINT, SQL_BIGINT},
    {SQL_CONVERT_BINARY, SQL_BINARY},
    {SQL_CONVERT_BIT, SQL_BIT},
    {SQL_CONVERT_CHAR, SQL_CHAR},
    {SQL_CONVERT_DATE, SQL_TYPE_DATE},
    {SQL_CONVERT_DECIMAL, SQL_DECIMAL},
    {SQL_CONVERT_DOUBLE, SQL_DOUBLE},
    {SQL_CONVERT_FLOAT, SQL_FLOAT},
    {SQL_CONVERT_INTEGER, SQL_INTEGER},
    {SQL_CONVERT_LONGVARCHAR, SQL_LONGVARCHAR},
    {SQL_CONVERT_NUMERIC, SQL_NUMERIC},
    {SQL_CONVERT_REAL, SQL_REAL},
    {SQL_CONVERT_SMALLINT, SQL_SMALLINT},
    {SQL_CONVERT_TIME, SQL_TYPE_TIME},
    {SQL_CONVERT_TIMESTAMP, SQL_TYPE_TIMESTAMP},
    {SQL_CONVERT_TINYINT, SQL_TINYINT},
    {SQL_CONVERT_VARBINARY, SQL_VARBINARY},
    {SQL_CONVERT_VARCHAR, SQL_VARCHAR},
    {SQL_CONVERT_LONGVARBINARY, SQL_LONGVARBINARY},
    {SQL_CONVERT_WCHAR, SQL_WCHAR},
    {SQL_CONVERT_WLONGVARCHAR, SQL_WLONGVARCHAR},
    {SQL_CONVERT_WVARCHAR, SQL_WVARCHAR},
    {SQL_CONVERT_INTERVAL_DAY_TIME, SQL_INTERVAL_DAY_TO_SECOND},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_INTERVAL_YEAR_TO_MONTH},
    {SQL_CONVERT_GUID, SQL_GUID},
};

// Builds the answer for one source type by asking cast_allowed about each target row. A result of
// 0 is a real answer, meaning no conversions, and the caller still reports the information type as
// known.
uint32_t convert_mask(int32_t source) {
    // CONVERT is compiled into a CAST.
    // A GUID converts to nothing.
    if (lookup_function("CONVERT", 0) == FN_NOT_FOUND || source == SQL_GUID) return 0;
    uint32_t mask = 0;
    for (const convert_bit& t : convert_targets)
        if (cast_allowed(source, t.sql_type)) mask |= t.bit;
    return mask;
}

} // namespace

// Returns true when the information type belongs to this code, with the answer in mask. It returns
// false for other types and leaves mask unwritten, so a caller must test the result before reading
// the mask.
bool built_info_mask(uint16_t info_type, uint32_t* mask) {
    switch (info_type) {
    case SQL_STRING_FUNCTIONS:
        *mask = mask_of(string_bits);
        // LOCATE with two arguments as well as three.
        if (*mask & SQL_FN_STR_LOCATE) {
            // This runs after the LOCATE flag is set, so the name is known to resolve. A required
            // count of 2 means the start position may be left out.
            int32_t required = 0, maximum = 0;
            function_arg_count(lookup_function("LOCATE", 0), &required, &maximum);
            if (required == 2) *mask |= SQL_FN_STR_LOCATE_2;
        }
        return true;
    case SQL_NUMERIC_FUNCTIONS: *mask = mask_of(numeric_bits); return true;
    case SQL_TIMEDATE_FUNCTIONS: *mask = mask_of(timedate_bits); return true;
    case SQL_SYSTEM_FUNCTIONS: *mask = mask_of(system_bits); return true;
    // The CAST flag is unconditional. CONVERT is judged by its name alone and not by a handler,
    // since it runs as a CAST.
    case SQL_CONVERT_FUNCTIONS:
        *mask = SQL_FN_CVT_CAST | (lookup_function("CONVERT", 0) != FN_NOT_FOUND ? SQL_FN_CVT_CONVERT : 0);
        return true;
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS: {
        // One handler decides for all the units at once: either the full list is reported or
        // nothing. The list is fixed here, so a change to the units the functions accept has to be
        // repeated in it.
        const char* name = info_type == SQL_TIMEDATE_ADD_INTERVALS ? "TIMESTAMPADD" : "TIMESTAMPDIFF";
        *mask = built(name, 0) ? SQL_FN_TSI_FRAC_SECOND | SQL_FN_TSI_SECOND | SQL_FN_TSI_MINUTE | SQL_FN_TSI_HOUR |
                                     SQL_FN_TSI_DAY | SQL_FN_TSI_WEEK | SQL_FN_TSI_MONTH | SQL_FN_TSI_QUARTER |
                                     SQL_FN_TSI_YEAR
                               : 0;
        return true;
    }
    // EXTRACT is looked up with forms 0, as in timedate_bits, while the other names use 1, so it
    // cannot be a row of sql92_numeric_bits.
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
        *mask = mask_of(sql92_numeric_bits, 1) | (built("EXTRACT", 0) ? SQL_SNVF_EXTRACT : 0);
        return true;
    case SQL_SQL92_STRING_FUNCTIONS:
        // TRIM is the evaluator's own.
        *mask = mask_of(sql92_string_bits, 1) | SQL_SSF_TRIM_BOTH | SQL_SSF_TRIM_LEADING | SQL_SSF_TRIM_TRAILING;
        return true;
    default: break;
    }
    // Reached through the default case alone, so a type handled in the switch must not get a row
    // in convert_sources: the row would be ignored.
    for (const auto& c : convert_sources) {
        if (c.info_type != info_type) continue;
        *mask = convert_mask(c.source);
        return true;
    }
    return false;
}
