// The scalar-function table and its look-ups.
#include "functions.h"

#include <cstring>

namespace {

// Sorted by name compared without regard to case (upper-cased, so "_"
// sorts after the letters); lookup_function's binary search relies on it.
const ScalarFunction main_table[] = {
    {"ABS", FN_ID_ABS, 1, FN_DOUBLE | FN_NODE, {FN_DOUBLE}},
    {"ACOS", FN_ID_ACOS, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"ASCII", FN_ID_ASCII, 1, FN_INTEGER, {FN_CHAR}},
    {"ASIN", FN_ID_ASIN, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"ATAN", FN_ID_ATAN, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"ATAN2", FN_ID_ATAN2, 2, FN_DOUBLE, {FN_DOUBLE, FN_DOUBLE}},
    {"BIT_LENGTH", FN_ID_BIT_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"CCUR", FN_ID_CCUR, 1, FN_DOUBLE | FN_NODE, {FN_DOUBLE}},
    {"CDATE", FN_ID_CDATE, 1, FN_TIMESTAMP, {FN_NODE}},
    {"CEILING", FN_ID_CEILING, 1, FN_INTEGER, {FN_DOUBLE}},
    {"CHAR", FN_ID_CHAR, 1, FN_CHAR1, {FN_INTEGER}},
    {"CHARACTER_LENGTH", FN_ID_CHARACTER_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"CHAR_LENGTH", FN_ID_CHARACTER_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"CONCAT", FN_ID_CONCAT, 2, FN_CHAR, {FN_CHAR, FN_CHAR}},
    {"CONVERT", FN_ID_CONVERT, 2, FN_NODE, {FN_NODE, FN_NODE}},
    {"COS", FN_ID_COS, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"COT", FN_ID_COT, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"CURDATE", FN_ID_CURDATE, 0, FN_DATE, {}},
    {"CURRENT_DATE", FN_ID_CURDATE, 0, FN_DATE, {}},
    {"CURRENT_TIME", FN_ID_CURTIME, 1, FN_TIME, {FN_INTEGER | FN_OPTIONAL}},
    {"CURRENT_TIMESTAMP", FN_ID_CURRENT_TIMESTAMP, 1, FN_TIMESTAMP, {FN_INTEGER | FN_OPTIONAL}},
    {"CURTIME", FN_ID_CURTIME, 0, FN_TIME, {}},
    {"DATABASE", FN_ID_DATABASE, 0, FN_CHAR, {}},
    {"DATEDIFF", FN_ID_DATEDIFF, 3, FN_INTEGER, {FN_KEYWORD, FN_DATETIME, FN_DATETIME}},
    {"DATEPART", FN_ID_DATEPART, 2, FN_INTEGER, {FN_KEYWORD, FN_DATETIME}},
    {"DAYNAME", FN_ID_DAYNAME, 1, FN_CHAR, {FN_DATED}},
    {"DAYOFMONTH", FN_ID_DAYOFMONTH, 1, FN_INTEGER, {FN_DATED}},
    {"DAYOFWEEK", FN_ID_DAYOFWEEK, 1, FN_INTEGER, {FN_DATED}},
    {"DAYOFYEAR", FN_ID_DAYOFYEAR, 1, FN_INTEGER, {FN_DATED}},
    {"DEGREES", FN_ID_DEGREES, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"DIFFERENCE", FN_ID_DIFFERENCE, 2, FN_INTEGER, {FN_CHAR, FN_CHAR}},
    {"EXP", FN_ID_EXP, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"EXTRACT", FN_ID_EXTRACT, 2, FN_INTEGER, {FN_KEYWORD, FN_DATETIME | FN_INTERVAL}},
    {"FLOOR", FN_ID_FLOOR, 1, FN_INTEGER, {FN_DOUBLE}},
    {"FORMAT", FN_ID_FORMAT, 2, FN_CHAR, {FN_NODE, FN_KEYWORD}},
    {"HOUR", FN_ID_HOUR, 1, FN_INTEGER, {FN_TIMED}},
    {"IFNULL", FN_ID_IFNULL, 2, FN_NODE, {FN_NODE, FN_NODE}},
    {"INSERT", FN_ID_INSERT, 4, FN_CHAR, {FN_CHAR, FN_INTEGER, FN_INTEGER, FN_CHAR}},
    {"INT", FN_ID_INT, 1, FN_INTEGER, {FN_NODE}},
    {"ISNULL", FN_ID_ISNULL, 1, FN_INTEGER, {FN_NODE}},
    {"LCASE", FN_ID_LCASE, 1, FN_CHAR, {FN_CHAR}},
    {"LEFT", FN_ID_LEFT, 2, FN_CHAR, {FN_CHAR, FN_INTEGER}},
    {"LEN", FN_ID_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"LENGTH", FN_ID_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"LOCATE", FN_ID_LOCATE, 3, FN_INTEGER, {FN_CHAR, FN_CHAR, FN_INTEGER | FN_OPTIONAL}},
    {"LOG", FN_ID_LOG, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"LOG10", FN_ID_LOG10, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"LOWER", FN_ID_LCASE, 1, FN_CHAR, {FN_CHAR}},
    {"LTRIM", FN_ID_LTRIM, 1, FN_CHAR, {FN_CHAR}},
    {"MID", FN_ID_SUBSTRING, 3, FN_CHAR, {FN_CHAR, FN_INTEGER, FN_INTEGER | FN_OPTIONAL}},
    {"MINUTE", FN_ID_MINUTE, 1, FN_INTEGER, {FN_TIMED}},
    {"MOD", FN_ID_MOD, 2, FN_INTEGER, {FN_INTEGER, FN_INTEGER}},
    {"MONTH", FN_ID_MONTH, 1, FN_INTEGER, {FN_DATED}},
    {"MONTHNAME", FN_ID_MONTHNAME, 1, FN_CHAR, {FN_DATED}},
    {"NOW", FN_ID_NOW, 0, FN_TIMESTAMP, {}},
    {"OCTET_LENGTH", FN_ID_OCTET_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"PI", FN_ID_PI, 0, FN_DOUBLE, {}},
    {"POSITION", FN_ID_POSITION, 2, FN_INTEGER, {FN_CHAR1, FN_CHAR1}},
    {"POWER", FN_ID_POWER, 2, FN_DOUBLE, {FN_DOUBLE, FN_INTEGER}},
    {"QUARTER", FN_ID_QUARTER, 1, FN_INTEGER, {FN_DATED}},
    {"RADIANS", FN_ID_RADIANS, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"RAND", FN_ID_RAND, 1, FN_DOUBLE, {FN_INTEGER | FN_OPTIONAL}},
    {"REPEAT", FN_ID_REPEAT, 2, FN_CHAR, {FN_CHAR, FN_INTEGER}},
    {"REPLACE", FN_ID_REPLACE, 3, FN_CHAR, {FN_CHAR, FN_CHAR, FN_CHAR}},
    {"RIGHT", FN_ID_RIGHT, 2, FN_CHAR, {FN_CHAR, FN_INTEGER}},
    {"ROUND", FN_ID_ROUND, 2, FN_DOUBLE, {FN_DOUBLE, FN_INTEGER}},
    {"RTRIM", FN_ID_RTRIM, 1, FN_CHAR, {FN_CHAR}},
    {"SECOND", FN_ID_SECOND, 1, FN_INTEGER, {FN_TIMED}},
    {"SIGN", FN_ID_SIGN, 1, FN_INTEGER, {FN_DOUBLE}},
    {"SIN", FN_ID_SIN, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"SOUNDEX", FN_ID_SOUNDEX, 1, FN_CHAR, {FN_CHAR}},
    {"SPACE", FN_ID_SPACE, 1, FN_CHAR, {FN_INTEGER}},
    {"SQRT", FN_ID_SQRT, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"STR", FN_ID_STR, 1, FN_CHAR, {FN_NODE}},
    {"SUBSTR", FN_ID_SUBSTRING, 3, FN_CHAR, {FN_CHAR, FN_INTEGER, FN_INTEGER}},
    {"SUBSTRING", FN_ID_SUBSTRING, 3, FN_CHAR, {FN_CHAR, FN_INTEGER, FN_INTEGER}},
    {"TAN", FN_ID_TAN, 1, FN_DOUBLE, {FN_DOUBLE}},
    {"TIMESTAMPADD", FN_ID_TIMESTAMPADD, 3, FN_TIMESTAMP, {FN_KEYWORD, FN_NUMBER, FN_DATETIME}},
    {"TIMESTAMPDIFF", FN_ID_TIMESTAMPDIFF, 3, FN_INTEGER, {FN_KEYWORD, FN_DATETIME, FN_DATETIME}},
    {"TRUNCATE", FN_ID_TRUNCATE, 2, FN_DOUBLE, {FN_DOUBLE, FN_INTEGER}},
    {"UCASE", FN_ID_UCASE, 1, FN_CHAR, {FN_CHAR}},
    {"UPPER", FN_ID_UCASE, 1, FN_CHAR, {FN_CHAR}},
    {"USER", FN_ID_USER, 0, FN_CHAR, {}},
    {"VAL", FN_ID_VAL, 1, FN_DOUBLE, {FN_CHAR}},
    {"WEEK", FN_ID_WEEK, 1, FN_INTEGER, {FN_DATED}},
    {"WEEKDAY", FN_ID_DAYOFWEEK, 1, FN_INTEGER, {FN_DATED}},
    {"YEAR", FN_ID_YEAR, 1, FN_INTEGER, {FN_DATED | FN_CHAR}},
};

// The SQL-92 forms; TRIM has no entry because the evaluator computes it
// itself.
const ScalarFunction sql92_forms[] = {
    {"BIT_LENGTH", FN_SQL92_BIT_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"CHARACTER_LENGTH", FN_SQL92_CHARACTER_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"CHAR_LENGTH", FN_SQL92_CHARACTER_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"LOWER", FN_SQL92_LOWER, 1, FN_CHAR, {FN_CHAR}},
    {"OCTET_LENGTH", FN_SQL92_OCTET_LENGTH, 1, FN_INTEGER, {FN_CHAR}},
    {"POSITION", FN_SQL92_POSITION, 2, FN_INTEGER, {FN_CHAR1, FN_CHAR1}},
    {"SUBSTRING", FN_SQL92_SUBSTRING, 3, FN_CHAR, {FN_CHAR, FN_INTEGER, FN_INTEGER}},
    {"UPPER", FN_SQL92_UPPER, 1, FN_CHAR, {FN_CHAR}},
};

// The counts come from the arrays themselves, so the search bounds follow when a row is added or
// removed.
constexpr int32_t main_count = sizeof main_table / sizeof main_table[0];
constexpr int32_t forms_count = sizeof sql92_forms / sizeof sql92_forms[0];
// A change in the number of rows stops the build until this line is changed too. It checks only
// the counts: a row put in the wrong place still compiles and can make the binary search miss
// names.
static_assert(main_count == 87 && forms_count == 8);

// Only the letters a to z are changed, independently of the locale, so the order always matches
// the one the tables are sorted in.
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Byte order after upper-casing both; a prefix sorts first.
int compare_names(const char* a, const char* b) {
    // Reading the bytes as unsigned makes those above 127 sort after ASCII whether or not plain
    // char is signed.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        int d = upper(*x) - upper(*y);
        // An equal pair whose first byte is zero means both names have ended, so neither pointer
        // runs past its terminator. LOG against LOG10 compares 0 with '1' and gives a negative
        // result. CHARACTER_LENGTH precedes CHAR_LENGTH because 'A' is less than '_'.
        if (d != 0 || !*x) return d;
    }
}

// The tables are sorted by name, not by id, so this is a linear scan. Several names can share an
// id, and the first row in name order answers for all of them: FN_ID_LCASE gives LCASE, not LOWER,
// and FN_ID_SUBSTRING gives the MID row. Adding an alias that sorts earlier changes what the
// functions below return for that id.
const ScalarFunction* first_with_id(int32_t id) {
    for (const ScalarFunction& f : main_table)
        if (f.id == id) return &f;
    // The SQL-92 forms are searched only after the main table, so an id found in both would be
    // answered from the main one.
    for (const ScalarFunction& f : sql92_forms)
        if (f.id == id) return &f;
    return nullptr;
}

} // namespace

int32_t lookup_function(const char* name, int32_t forms) {
    if (!name) return FN_NOT_FOUND;
    // Any nonzero forms selects the SQL-92 table. The same name can have a different id in each:
    // UPPER is FN_ID_UCASE in the main table and FN_SQL92_UPPER here.
    const ScalarFunction* table = forms ? sql92_forms : main_table;
    int32_t low = 0, high = (forms ? forms_count : main_count) - 1;
    // The name, if present, is between low and high inclusive. Looking up substring among the
    // eight forms probes rows 3, 5 and 6, LOWER, POSITION and SUBSTRING, and matches on the third.
    // TRIM goes on to row 7, after which low passes high and the search ends.
    while (low <= high) {
        int32_t mid = low + (high - low) / 2;
        int d = compare_names(name, table[mid].name);
        // The id is returned, not the row, so which alias was written is lost: LEN and LENGTH give
        // the same answer.
        if (d == 0) return table[mid].id;
        if (d < 0) high = mid - 1;
        else low = mid + 1;
    }
    return FN_NOT_FOUND;
}

// The pointer leads into a constant table that lasts as long as the program, so callers neither
// free nor copy it. An id in neither table gives null.
const ScalarFunction* function_entry(int32_t id) { return first_with_id(id); }

const char* function_name(int32_t id) {
    const ScalarFunction* f = first_with_id(id);
    // The name is that of the first row with the id, which may not be the one the statement used:
    // LOWER looked up in the main table and turned back into a name gives LCASE.
    return f ? f->name : nullptr;
}

void function_arg_count(int32_t id, int32_t* required, int32_t* maximum) {
    // An unknown id reports 0 and 0, the same as a function without arguments such as PI, so this
    // call cannot tell whether an id exists.
    int32_t need = 0, most = 0;
    if (const ScalarFunction* f = first_with_id(id)) {
        most = f->arg_count;
        // Arguments without the FN_OPTIONAL flag are required. LOCATE has three, the last
        // optional, and gives 2 and 3; CURRENT_TIMESTAMP gives 0 and 1. For an id with several
        // names the counts are those of its first row.
        for (int32_t i = 0; i < f->arg_count; ++i)
            if (!(f->arg_classes[i] & FN_OPTIONAL)) ++need;
    }
    // Either pointer may be null when the caller wants only the other number.
    if (required) *required = need;
    if (maximum) *maximum = most;
}

const ScalarFunction* function_table(int32_t forms, int32_t* count) {
    // The count and the table are chosen by the same test on forms, so they belong together; the
    // rows carry no end marker and a caller has to stop at the count.
    if (count) *count = forms ? forms_count : main_count;
    return forms ? sql92_forms : main_table;
}
