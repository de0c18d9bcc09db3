// The matrix of allowed CASTs between SQL types.
#include "exec_services.h"
#include "typepromotion.h"

#include <sqlext.h>

namespace {

bool text_or_binary(int32_t t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY ||
           t == SQL_LONGVARBINARY;
}

bool bit_target(int32_t t) {
    switch (t) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return true;
    default: return text_or_binary(t);
    }
}

} // namespace

int check_cast(int32_t source, int32_t target) {
    switch (source) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return 1;
    case SQL_BIT: return bit_target(target);
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return bit_target(target) || (target >= SQL_INTERVAL_YEAR && target <= SQL_INTERVAL_SECOND);
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return text_or_binary(target) || target == SQL_DATE || target == SQL_TIMESTAMP || target == SQL_TYPE_DATE ||
               target == SQL_TYPE_TIMESTAMP;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return text_or_binary(target) || target == SQL_TIME || target == SQL_TIMESTAMP || target == SQL_TYPE_TIME ||
               target == SQL_TYPE_TIMESTAMP;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return text_or_binary(target) || target == SQL_TIMESTAMP || target == SQL_TYPE_TIMESTAMP;
    default: return 0;
    }
}

int cast_allowed(int32_t source, int32_t target) {
    const int32_t from = type_class(source);
    // A source of no type of its own (a NULL) is a NULL of any type.
    if (source == target || from == TYPE_CLASS_NONE) return 1;
    if (from != type_class(target)) return check_cast(source, target);
    // Within a class every type converts to every other, but a date has no
    // time of day and a time no date.
    const bool date = source == SQL_DATE || source == SQL_TYPE_DATE;
    const bool time = source == SQL_TIME || source == SQL_TYPE_TIME;
    const bool to_date = target == SQL_DATE || target == SQL_TYPE_DATE;
    const bool to_time = target == SQL_TIME || target == SQL_TYPE_TIME;
    return !((date && to_time) || (time && to_date));
}
