// Type classes and the result types of operators over two SQL types.
#include "typepromotion.h"
#include "extended_type.h"
#include "sql92parse.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdint>

namespace {

// Decides what type an operator yields over two SQL types, or whether the two can only be
// compared. The public entry points reduce each operand to a small value record and hand both to
// promote, which picks one rule function by the type class of b. A rule returns a SQL type code,
// COMPARABLE or INCOMPATIBLE, and may note sizes in an adjustment. Only promote_type_info uses
// those notes: it looks up the catalogue row of the result type and overwrites the noted sizes in
// it. Nothing is kept between calls.
constexpr int32_t INCOMPATIBLE = PROMOTE_INCOMPATIBLE;
constexpr int32_t COMPARABLE = PROMOTE_COMPARABLE;
// The largest precision of an exact numeric value.
constexpr int64_t MAX_NUMERIC_PRECISION = 38;

bool is_arithmetic(int32_t op) { return op == OP_ADD || op == OP_SUBTRACT || op == OP_MULTIPLY || op == OP_DIVIDE; }
bool is_plus_or_minus(int32_t op) { return op == OP_ADD || op == OP_SUBTRACT; }
bool is_compare(int32_t op) { return is_comparison(op) != 0; }
// The long character types are left out, so in character_rule they miss the shortcut that compares
// a short string with an operand of another class.
bool is_short_character(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR; }
bool is_char_or_varchar(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR; }
bool is_approximate(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
// BIT is not in this set although integer_rank ranks it, so a BIT operand with a year-month
// interval is INCOMPATIBLE for arithmetic.
bool is_integer_type(int32_t t) {
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}
bool is_odbc3_datetime(int32_t t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }

// Rank of the narrow integer types: BIT < TINYINT < SMALLINT < INTEGER.
int32_t integer_rank(int32_t t) {
    switch (t) {
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 2;
    case SQL_SMALLINT: return 3;
    case SQL_INTEGER: return 4;
    default: return 0;
    }
}

// What the rules need of an operand; an absent record gives the defaults.
struct operand {
    int32_t type;
    // The sizes are 64 bits wide so that exact_rule can add two of them first and cut the sum to
    // the limit afterwards; to_int32 narrows them again on the way out.
    int64_t precision;
    int64_t scale;
    int64_t leading;
    int64_t fraction;
};

// The scale field of the record is read twice, as the scale of a number and as the
// fractional-seconds precision of an interval; each rule uses the one that fits its types. An
// absent record has type 0, which belongs to no class.
operand operand_of(const TypeInfo* t) {
    if (!t) return {0, 15, 0, 2, 6};
    return {t->sql_type, t->precision, t->scale, t->interval_precision, t->scale};
}

// What promotion adds to the result's catalogue row.
struct adjustment {
    bool precision_scale;
    int64_t precision;
    int64_t scale;
    bool interval_precision;
    int64_t leading;
    bool interval_scale;
    int64_t fraction;
};

int32_t character_rule(const operand& a, const operand& b, int32_t op) {
    if (op == OP_NEGATE) return INCOMPATIBLE;
    if (type_class(a.type) == TYPE_CLASS_DATETIME) return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    // For a short character b this accepts a comparison with an a of whatever class. A long
    // character b goes on, and is then comparable only with another character type.
    if (is_short_character(b.type) && is_compare(op)) return COMPARABLE;
    if (type_class(a.type) == TYPE_CLASS_CHARACTER) {
        if (op == OP_ADD || op == OP_CONCAT) {
            if (a.type == SQL_LONGVARCHAR || b.type == SQL_LONGVARCHAR) return INCOMPATIBLE;
            if (a.type == SQL_VARCHAR || b.type == SQL_VARCHAR) return SQL_VARCHAR;
            if (a.type == SQL_WVARCHAR || b.type == SQL_WVARCHAR) return SQL_WVARCHAR;
            return SQL_CHAR;
        }
        return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    }
    // Here a is not a character or datetime type, so the addition is read as string concatenation:
    // an INTEGER a with a CHAR b gives VARCHAR.
    return (op == OP_ADD || op == OP_CONCAT) ? SQL_VARCHAR : INCOMPATIBLE;
}

// The NUMERIC rule, and with exact = DECIMAL the DECIMAL rule.
int32_t exact_rule(const operand& a, const operand& b, int32_t op, int32_t exact, adjustment* adj) {
    // The operand of a negation is b, so a is not looked at here and its type may be 0.
    if (op == OP_NEGATE) return b.type;
    if (is_char_or_varchar(a.type)) {
        if (op == OP_ADD || op == OP_CONCAT) return SQL_VARCHAR;
        return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    }
    if (op == OP_CONCAT) return INCOMPATIBLE;
    const bool datetime_a = type_class(a.type) == TYPE_CLASS_DATETIME;
    if (datetime_a && !is_plus_or_minus(op)) return INCOMPATIBLE;
    if (!is_arithmetic(op)) return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    int32_t result;
    if (datetime_a) {
        result = is_odbc3_datetime(a.type) ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
    } else {
        // Picks the operand that is not of the exact type, which must be numeric too: NUMERIC with
        // INTEGER gives NUMERIC, while an interval or a parameter as a is INCOMPATIBLE.
        const int32_t other = a.type == exact ? b.type : a.type;
        if (a.type == b.type || type_class(other) == TYPE_CLASS_NUMERIC) result = exact;
        else return INCOMPATIBLE;
    }
    if (result == exact) {
        // Products and quotients add precisions and scales; past the largest
        // exact precision the value could not be held anyway.
        int64_t precision, scale;
        if (op == OP_DIVIDE) {
            // b is the dividend and a the divisor (the operand order of
            // promote_type_info). The quotient keeps the dividend's scale
            // and one more digit than the divisor has, and at least 6: a
            // small quotient (7.0 / 10000000) is no 0.
            scale = std::max(b.scale, std::min(std::max<int64_t>(6, b.scale + a.precision + 1), MAX_NUMERIC_PRECISION));
            // The integer digits of the dividend plus the scale of the divisor bound the integer
            // part of the quotient. For NUMERIC(10,2) / NUMERIC(5,1) the scale is max(6, 2 + 5 +
            // 1) = 8 and the precision 10 - 2 + 1 + 8 = 17.
            precision = b.precision - b.scale + a.scale + scale;
        } else if (op == OP_MULTIPLY) {
            precision = a.precision + b.precision;
            scale = a.scale + b.scale;
        } else {
            precision = std::max(a.precision, b.precision);
            scale = std::max(a.scale, b.scale);
        }
        // The precision is cut first because the scale is then held to it. A product of (20,4) and
        // (25,6) comes to (45,10) and becomes (38,10): the cut takes integer digits, and the scale
        // stays as long as it fits.
        precision = std::min(precision, MAX_NUMERIC_PRECISION);
        scale = std::min(scale, precision);
        adj->precision_scale = true;
        adj->precision = precision;
        adj->scale = scale;
    }
    return result;
}

// Arithmetic with an approximate operand is approximate, whatever the
// exact operand: the wider of the approximate types involved.
int32_t approximate_result(int32_t a, int32_t b) {
    if (a == SQL_DOUBLE || b == SQL_DOUBLE) return SQL_DOUBLE;
    if (a == SQL_FLOAT || b == SQL_FLOAT) return SQL_FLOAT;
    return SQL_REAL;
}

int32_t approximate_rule(const operand& a, const operand& b, int32_t op) {
    if (is_char_or_varchar(a.type)) {
        if (op == OP_ADD || op == OP_CONCAT) return SQL_VARCHAR;
        return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    }
    if (op == OP_CONCAT) return INCOMPATIBLE;
    if (type_class(a.type) == TYPE_CLASS_DATETIME && (op == OP_MULTIPLY || op == OP_DIVIDE || op == OP_NEGATE))
        return INCOMPATIBLE;
    if (op == OP_NEGATE) return b.type;
    if (is_arithmetic(op)) {
        if (type_class(a.type) == TYPE_CLASS_NUMERIC) return approximate_result(a.type, b.type);
        return b.type == SQL_FLOAT || b.type == SQL_REAL ? b.type : SQL_DOUBLE;
    }
    return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
}

int32_t integer_rule(const operand& a, const operand& b, int32_t op) {
    if (op == OP_NEGATE) return b.type;
    if (is_char_or_varchar(a.type)) {
        if (op == OP_ADD || op == OP_CONCAT) return SQL_VARCHAR;
        return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    }
    if (op == OP_CONCAT) return INCOMPATIBLE;
    const bool datetime_a = type_class(a.type) == TYPE_CLASS_DATETIME;
    if (is_compare(op)) return datetime_a ? INCOMPATIBLE : COMPARABLE;
    if (datetime_a && (op == OP_MULTIPLY || op == OP_DIVIDE)) return INCOMPATIBLE;
    if (!is_arithmetic(op)) return INCOMPATIBLE;
    // BIGINT is tested by name because it has no rank. When a is the BIGINT, its rank of 0 skips
    // the next test and a.type is returned, so BIGINT wins from either side.
    if (b.type == SQL_BIGINT) return SQL_BIGINT;
    const int32_t rank_a = integer_rank(a.type);
    // The higher rank wins: SMALLINT (3) with INTEGER (4) gives INTEGER. Equal ranks keep the
    // type, so INTEGER with INTEGER stays INTEGER.
    if (rank_a && integer_rank(b.type) > rank_a) return b.type;
    return a.type;
}

int32_t binary_rule(const operand& a, const operand& b, int32_t op) {
    // Equal binary types give that type itself, for a comparison as well, where other rules answer
    // COMPARABLE. Two different binary types are INCOMPATIBLE.
    if (a.type == b.type && op != OP_CONCAT && op != OP_NEGATE) return a.type;
    return INCOMPATIBLE;
}

// B a date, time or timestamp: which classes of A compare with it, and what
// + and - with a number or an interval give.
int32_t datetime_rule(const operand& a, const operand& b, int32_t op) {
    if (op == OP_NEGATE || op == OP_CONCAT) return INCOMPATIBLE;
    const int32_t b_class = datetime_class(b.type);
    const int32_t a_fine = datetime_class(a.type);
    const int32_t a_class = type_class(a.type);
    // In datetime_class terms TYPE_CLASS_DATETIME means a timestamp, so a timestamp or a string
    // compares with each datetime type. The next lines add the equal class for DATE and TIME, and
    // both of them for a timestamp; DATE against TIME stays INCOMPATIBLE.
    bool comparable = a_class == TYPE_CLASS_CHARACTER || a_fine == TYPE_CLASS_DATETIME;
    if (b_class == TYPE_CLASS_DATE) comparable = comparable || a_fine == TYPE_CLASS_DATE;
    else if (b_class == TYPE_CLASS_TIME) comparable = comparable || a_fine == TYPE_CLASS_TIME;
    else comparable = comparable || a_fine == TYPE_CLASS_DATE || a_fine == TYPE_CLASS_TIME;
    // A pair that can be compared has no arithmetic here, so adding or subtracting two dates ends
    // as INCOMPATIBLE.
    if (comparable) return is_compare(op) ? COMPARABLE : INCOMPATIBLE;
    if (a_class == TYPE_CLASS_NUMERIC || a_class == TYPE_CLASS_YEAR_MONTH || a_class == TYPE_CLASS_DAY_TIME) {
        if (!is_plus_or_minus(op)) return INCOMPATIBLE;
        if (b_class == TYPE_CLASS_DATETIME) return b.type;
        // A DATE or TIME b widens to a timestamp of its own code family: SQL_TYPE_DATE gives
        // SQL_TYPE_TIMESTAMP, and SQL_DATE gives SQL_TIMESTAMP.
        return is_odbc3_datetime(b.type) ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
    }
    return INCOMPATIBLE;
}

int32_t year_month_rule(const operand& a, const operand& b, int32_t op, adjustment* adj) {
    if (op == OP_CONCAT) return INCOMPATIBLE;
    if (op == OP_NEGATE) return b.type;
    if (is_compare(op)) return COMPARABLE;
    if (!is_arithmetic(op)) return INCOMPATIBLE;
    int32_t result;
    // An integer a keeps the interval type of b, and two equal single fields keep theirs: YEAR
    // with YEAR is YEAR. YEAR with MONTH needs both fields and becomes YEAR TO MONTH. A datetime a
    // returns at once, before interval sizes are noted.
    if (is_integer_type(a.type)) result = b.type;
    else if (is_odbc3_datetime(a.type)) return is_plus_or_minus(op) ? a.type : INCOMPATIBLE;
    else if (a.type == SQL_INTERVAL_YEAR) result = b.type == SQL_INTERVAL_YEAR ? b.type : SQL_INTERVAL_YEAR_TO_MONTH;
    else if (a.type == SQL_INTERVAL_MONTH)
        result = b.type == SQL_INTERVAL_MONTH ? b.type : SQL_INTERVAL_YEAR_TO_MONTH;
    else if (a.type == SQL_INTERVAL_YEAR_TO_MONTH) result = SQL_INTERVAL_YEAR_TO_MONTH;
    else return INCOMPATIBLE;
    adj->interval_precision = true;
    adj->leading = std::max(a.leading, b.leading);
    return result;
}

int32_t day_time_rule(const operand& a, const operand& b, int32_t op, adjustment* adj) {
    if (op == OP_CONCAT) return INCOMPATIBLE;
    if (op == OP_NEGATE) return b.type;
    if (is_compare(op)) return COMPARABLE;
    if (!is_arithmetic(op)) return INCOMPATIBLE;
    int32_t result;
    // An integer a keeps the interval type of b. Between two intervals the result reaches down to
    // seconds in each case, so HOUR with HOUR gives DAY TO SECOND. A year-month interval falls to
    // the default, as the two interval classes do not mix in arithmetic.
    switch (a.type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT: result = b.type; break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        if (!is_plus_or_minus(op)) return INCOMPATIBLE;
        adj->precision_scale = true;
        adj->precision = 0;
        adj->scale = 0;
        return a.type;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE: result = SQL_INTERVAL_DAY_TO_SECOND; break;
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND: result = SQL_INTERVAL_MINUTE_TO_SECOND; break;
    case SQL_INTERVAL_HOUR_TO_SECOND: result = SQL_INTERVAL_HOUR_TO_SECOND; break;
    default: return INCOMPATIBLE;
    }
    adj->interval_precision = true;
    // The larger leading and fractional precision of the two operands is kept, each on its own:
    // leading 2 and fraction 6 with leading 4 and fraction 3 give 4 and 6.
    adj->leading = std::max(a.leading, b.leading);
    adj->interval_scale = true;
    adj->fraction = std::max(a.fraction, b.fraction);
    return result;
}

// The operands are not interchangeable, because the class of b selects the rule. SQL_INTEGER as a
// with SQL_TYPE_DATE as b adds up to SQL_TYPE_TIMESTAMP; the other way round integer_rule returns
// SQL_TYPE_DATE.
int32_t promote(const operand& a, const operand& b, int32_t op, adjustment* adj) {
    switch (type_class(b.type)) {
    case TYPE_CLASS_CHARACTER: return character_rule(a, b, op);
    case TYPE_CLASS_NUMERIC:
        // Has to come before the exact tests, or NUMERIC times DOUBLE would be taken by exact_rule
        // and become NUMERIC. Comparisons are not caught here and go on to the rules below.
        if (type_class(a.type) == TYPE_CLASS_NUMERIC && is_arithmetic(op) &&
            (is_approximate(a.type) || is_approximate(b.type)))
            return approximate_result(a.type, b.type);
        // NUMERIC is tested before DECIMAL, so a mix of the two gives NUMERIC.
        if (a.type == SQL_NUMERIC || b.type == SQL_NUMERIC) return exact_rule(a, b, op, SQL_NUMERIC, adj);
        if (a.type == SQL_DECIMAL || b.type == SQL_DECIMAL) return exact_rule(a, b, op, SQL_DECIMAL, adj);
        if (is_approximate(b.type)) return approximate_rule(a, b, op);
        return integer_rule(a, b, op);
    case TYPE_CLASS_BINARY: return binary_rule(a, b, op);
    case TYPE_CLASS_DATETIME: return datetime_rule(a, b, op);
    case TYPE_CLASS_YEAR_MONTH: return year_month_rule(a, b, op, adj);
    case TYPE_CLASS_DAY_TIME: return day_time_rule(a, b, op, adj);
    // A b without a class, such as a parameter or an absent record, is INCOMPATIBLE whatever a is.
    default: return INCOMPATIBLE;
    }
}

int32_t to_int32(int64_t n) { return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)); }

} // namespace

int32_t type_class(int32_t sql_type) {
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return TYPE_CLASS_CHARACTER;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT: return TYPE_CLASS_NUMERIC;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return TYPE_CLASS_BINARY;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return TYPE_CLASS_DATETIME;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH: return TYPE_CLASS_YEAR_MONTH;
    default:
        // SQL_INTERVAL_YEAR_TO_MONTH (107) lies inside this range of 103 to 113, so it must keep
        // its own case above; without it, it would count as a day-time interval.
        if (sql_type >= SQL_INTERVAL_DAY && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return TYPE_CLASS_DAY_TIME;
        return TYPE_CLASS_NONE;
    }
}

bool is_exact_integer_type(int32_t sql_type) { return integer_rank(sql_type) > 0 || sql_type == SQL_BIGINT; }

// Splits the datetime class in three. Only DATE and TIME are singled out, so a TYPE_CLASS_DATETIME
// from here means a timestamp, and other types keep their type_class.
int32_t datetime_class(int32_t sql_type) {
    switch (sql_type) {
    case SQL_DATE:
    case SQL_TYPE_DATE: return TYPE_CLASS_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return TYPE_CLASS_TIME;
    default: return type_class(sql_type);
    }
}

// Relies on the six arithmetic codes being contiguous from OP_ADD to OP_NEGATE. Any code outside
// that range counts as a comparison, so a new non-comparison operator has to be excluded here.
int32_t is_comparison(int32_t op) { return (op >= OP_ADD && op <= OP_NEGATE) ? 0 : 1; }

int32_t promote_sql_types(int32_t a, int32_t b, int32_t op) {
    adjustment adj{};
    TypeInfo ta{}, tb{};
    ta.sql_type = a;
    tb.sql_type = b;
    // No rule's result code depends on the sizes that bare codes lack.
    return promote(operand_of(&ta), operand_of(&tb), op, &adj);
}

// The returned code and the record are separate results: out stays untouched for INCOMPATIBLE, for
// COMPARABLE and when the catalogue lookup fails, though the code is still returned. The operands
// are copied before out is written, so out may be the same record as a or b.
int32_t promote_type_info(const TypeInfo* a, const TypeInfo* b, int32_t op, TypeInfo* out) {
    adjustment adj{};
    const int32_t result = promote(operand_of(a), operand_of(b), op, &adj);
    if (!out || result == INCOMPATIBLE || result == COMPARABLE) return result;
    TypeInfo row{};
    if (type_info_for_sql_type(&row, result) != 0) return result;
    if (adj.precision_scale) {
        row.precision = to_int32(adj.precision);
        row.scale = to_int32(adj.scale);
        // Runs after precision and scale are set, since the row is its only input.
        if (result == SQL_NUMERIC || result == SQL_DECIMAL) apply_type_sizes(&row);
    }
    if (adj.interval_precision) row.interval_precision = to_int32(adj.leading);
    // The fractional-seconds precision goes into scale, the field operand_of reads it from, so a
    // result can serve as an operand of the next promotion.
    if (adj.interval_scale) row.scale = to_int32(adj.fraction);
    *out = row;
    return result;
}
