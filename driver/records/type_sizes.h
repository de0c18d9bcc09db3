// The sizes ODBC defines for each SQL type: column size, decimal digits,
// radix, display size and transfer octet length. Every description the
// driver gives (result columns, parameters, catalog rows, the type list,
// the information schema) takes them from here, so that no two of them
// disagree about one column.
#pragma once

#include <sqlext.h>

#include <cstdint>

struct TypeSizes {
    int32_t column_size;
    int32_t decimal_digits; // -1 where the type has none (a catalog row's NULL)
    int32_t radix;          // 0 where the type has none
    int32_t display_size;
    int32_t octet_length; // bytes of the value in its default C type
};

// A timestamp holds milliseconds: "yyyy-mm-dd hh:mm:ss.fff".
constexpr int32_t TYPE_TIMESTAMP_SIZE = 23;
constexpr int32_t TYPE_TIMESTAMP_DIGITS = 3;

constexpr int32_t type_size_limit(int64_t n) { return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// length is the declared characters (octets for binary types) of a
// character or binary type; precision and scale those of NUMERIC and
// DECIMAL, precision the fractional digits of a TIMESTAMP. Approximate numbers are sized in decimal digits, as the column
// size ODBC gives them is. ok is false for a code that is none of these
// (intervals, C types), whose sizes the caller keeps.
constexpr TypeSizes type_sizes(int32_t sql_type, int64_t length, int32_t precision, int32_t scale, bool* ok = nullptr) {
    if (ok) *ok = true;
    const int32_t n = type_size_limit(length);
    switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: return {n, -1, 0, n, n};
    // A wide type's characters are code points, one or two UTF-16 units
    // each: n of them take up to 4n bytes in the default C type.
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return {n, -1, 0, n, type_size_limit(4 * int64_t{n})};
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return {n, -1, 0, type_size_limit(2 * int64_t{n}), n};
    case SQL_BIT: return {1, 0, 10, 1, 1};
    case SQL_TINYINT: return {3, 0, 10, 4, 1};
    case SQL_SMALLINT: return {5, 0, 10, 6, 2};
    case SQL_INTEGER: return {10, 0, 10, 11, 4};
    case SQL_BIGINT: return {19, 0, 10, 20, 8};
    // Sign, digits, point, E, sign and exponent digits.
    case SQL_REAL: return {7, -1, 10, 14, 4};
    case SQL_FLOAT:
    case SQL_DOUBLE: return {15, -1, 10, 24, 8};
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        // Sign and point besides the digits, in the text that is the
        // default C form.
        const int32_t p = precision > 0 ? precision : 1;
        return {p, scale < 0 ? 0 : scale, 10, p + 2, p + 2};
    }
    case SQL_DATE:
    case SQL_TYPE_DATE: return {10, -1, 0, 10, 6};
    case SQL_TIME:
    case SQL_TYPE_TIME: return {8, 0, 0, 8, 6};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: {
        // A declared fractional precision (TIMESTAMP(6)) is its digits;
        // none is the milliseconds a stored date holds.
        const int32_t digits = precision > 0 ? (precision < 9 ? precision : 9) : TYPE_TIMESTAMP_DIGITS;
        return {20 + digits, digits, 0, 20 + digits, 16};
    }
    default:
        if (ok) *ok = false;
        return {length > 0 ? n : 0, -1, 0, n, n};
    }
}

// The decimal digits where a function answers with a number rather than
// NULL (SQLDescribeCol, SQLDescribeParam): 0 for none.
constexpr int32_t described_digits(const TypeSizes& s) { return s.decimal_digits < 0 ? 0 : s.decimal_digits; }
