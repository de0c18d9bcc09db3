// A value an application read into a C buffer, as text a test compares:
// numbers as printf writes them, texts as "value#length" (wide texts with
// each non-ASCII unit as \uXXXX), timestamps with nine fraction digits,
// numerics as "precision,scale,sign,hex digits", NULL as "NULL".
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tv::testing {

// The widths are minimums that pad with zeros, so texts of four-digit years compare in time order.
// The fraction counts billionths of a second: 5000000 prints as .005000000.
inline std::string timestamp_text(long year, unsigned long month, unsigned long day, unsigned long hour,
                                  unsigned long minute, unsigned long second, unsigned long fraction) {
    char out[96];
    std::snprintf(out, sizeof out, "%04ld-%02lu-%02lu %02lu:%02lu:%02lu.%09lu", year, month, day, hour, minute, second,
                  fraction);
    return out;
}

inline std::string c_value_text(SQLSMALLINT c_type, const unsigned char* data, SQLLEN indicator) {
    // Tested before the buffer is touched, since a NULL leaves no value there to read.
    if (indicator == SQL_NULL_DATA) return "NULL";
    char out[128];
    switch (c_type) {
    // Copied out rather than read through a cast pointer, because a byte buffer need not be
    // aligned for the type.
    case SQL_C_SLONG: { SQLINTEGER v; std::memcpy(&v, data, sizeof v); return std::to_string(v); }
    case SQL_C_SSHORT: { SQLSMALLINT v; std::memcpy(&v, data, sizeof v); return std::to_string(v); }
    case SQL_C_STINYINT: return std::to_string(static_cast<int>(static_cast<signed char>(data[0])));
    case SQL_C_BIT: return std::to_string(static_cast<int>(data[0]));
    case SQL_C_SBIGINT: { SQLBIGINT v; std::memcpy(&v, data, sizeof v); return std::to_string(v); }
    case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, data, sizeof v);
        // Seventeen significant digits tell any two doubles apart; 0.1 reads 0.10000000000000001.
        std::snprintf(out, sizeof out, "%.17g", v);
        return out;
    }
    // The text stops at the terminator but the number is the indicator, so a truncated value can
    // show a length greater than its text.
    case SQL_C_CHAR: return std::string(reinterpret_cast<const char*>(data)) + "#" + std::to_string(indicator);
    case SQL_C_WCHAR: {
        std::string text;
        for (size_t i = 0;; i += 2) {
            const unsigned unit = data[i] | (data[i + 1] << 8);
            if (!unit) break;
            if (unit < 0x80) {
                text += static_cast<char>(unit);
            } else {
                std::snprintf(out, sizeof out, "\\u%04x", unit);
                text += out;
            }
        }
        // The indicator counts bytes, not units: a complete "ab" reads ab#4.
        return text + "#" + std::to_string(indicator);
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        std::memcpy(&n, data, sizeof n);
        std::string text = std::to_string(n.precision) + "," + std::to_string(n.scale) + "," + std::to_string(n.sign) + ",";
        // All the bytes in stored order, least significant first: 12.34 with precision 4 and scale
        // 2 is 1234, or 0x04d2, and reads 4,2,1,d204 followed by zeros.
        for (const unsigned char byte : n.val) {
            std::snprintf(out, sizeof out, "%02x", byte);
            text += out;
        }
        return text;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, data, sizeof t);
        return timestamp_text(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction);
    }
    default: return "?";
    }
}

} // namespace tv::testing
