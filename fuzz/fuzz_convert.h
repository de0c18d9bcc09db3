// One value into every C type the engine hands values out in, each into a
// buffer that holds it and into one that is too small (the character types
// piece by piece as SQLGetData gives them), and its text form.
#pragma once

#include "dataio.h"

#include <cstring>

inline void fuzz_convert_all(Value* value, int32_t small_size) {
    // Room for any fixed type and a long text; filled so that what a
    // converter leaves unwritten is not mistaken for its output.
    alignas(16) static unsigned char buffer[1 << 16];
    SQLLEN length = 0;
    using fixed = int (*)(Statement*, void*, int32_t, SQLLEN*, const Value*);
    static const fixed fixed_converters[] = {
        value_to_c_long,   value_to_c_ulong,  value_to_c_short, value_to_c_ushort, value_to_c_tinyint,
        value_to_c_utinyint, value_to_c_bigint, value_to_c_float, value_to_c_double, value_to_c_bit,
        value_to_c_date,   value_to_c_time,   value_to_c_timestamp,
    };
    for (fixed convert : fixed_converters) {
        std::memset(buffer, 0xA5, 64);
        convert(nullptr, buffer, 64, &length, value);
    }
    for (int32_t c_type = SQL_C_INTERVAL_YEAR; c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND; ++c_type)
        value_to_c_interval(nullptr, c_type, buffer, sizeof(SQL_INTERVAL_STRUCT), &length, value);
    const int32_t scales[][2] = {{38, 0}, {10, 2}, {1, 0}, {38, 38}};
    for (const auto& [precision, scale] : scales)
        value_to_c_numeric(nullptr, buffer, sizeof(SQL_NUMERIC_STRUCT), &length, value, precision, scale);

    using variable = int (*)(Statement*, void*, int32_t, SQLLEN*, Value*);
    // Text as a DOUBLE's and as a REAL's, whichever the value is.
    static const variable variable_converters[] = {
        [](Statement* s, void* t, int32_t n, SQLLEN* l, Value* v) { return value_to_c_char(s, t, n, l, v); },
        [](Statement* s, void* t, int32_t n, SQLLEN* l, Value* v) { return value_to_c_char(s, t, n, l, v, true); },
        [](Statement* s, void* t, int32_t n, SQLLEN* l, Value* v) { return value_to_c_wchar(s, t, n, l, v); },
        value_to_c_binary};
    for (variable convert : variable_converters) {
        value->retrieval_offset = 0;
        convert(nullptr, buffer, sizeof buffer, &length, value);
        // Piece by piece into a small buffer, as long as the converter says
        // there is more; bounded in case it never says it is done.
        value->retrieval_offset = 0;
        for (int piece = 0; piece < 16; ++piece) {
            if (convert(nullptr, buffer, small_size, &length, value) != 1) break;
        }
        value->retrieval_offset = 0;
    }
}
