// A scanned value as a number or a timestamp, whatever BSON type the
// document holds it in. The sample that described a column saw only its
// first documents: a later one may hold an Int64 where the column says
// INTEGER, a double or a numeric text, or a value with no number in it.
#pragma once

#include <bson/bson.h>
#include <sqltypes.h>

#include <cstdint>

enum class kdx_kind : int32_t {
    null,       // BSON null or undefined
    integer,    // `integer` holds it exactly
    real,       // `real` holds it
    not_number, // a text that does not read as a number
    no_form,    // a type without a number form: a date, a document, an ObjectId...
    // A Decimal128 that no 64-bit integer holds: `numeric` holds it exactly
    // when `exact`, else `real` when `real_kept`; with neither it has no
    // form the engine computes with.
    decimal,
};

struct kdx_number {
    kdx_kind kind = kdx_kind::null;
    int64_t integer = 0;
    double real = 0;
    SQL_NUMERIC_STRUCT numeric{};
    bool exact = false;
    bool real_kept = false;
};

kdx_number kdx_number_of(const bson_iter_t* value);

// The number in a C type when that type holds it exactly; false when the
// engine must read it in another type to keep it whole.
bool kdx_number_to_int32(const kdx_number& n, int32_t* out);
bool kdx_number_to_int64(const kdx_number& n, int64_t* out);
// Every number has a double, except an integer that a double would round
// and a Decimal128 whose digits a double would not keep or that an exact
// numeric holds: a decimal is read exactly wherever it can be.
bool kdx_number_to_double(const kdx_number& n, double* out);
// An integer or a Decimal128 as an exact numeric at its own scale (1.10
// keeps its two places); false for a double, which has no exact digits.
bool kdx_number_to_numeric(const kdx_number& n, SQL_NUMERIC_STRUCT* out);

// A number written as text: blanks around it, an optional sign, digits
// with an optional fraction and exponent; nothing else.
kdx_number kdx_number_from_text(const char* text, size_t size);

// A date and time written as text: "YYYY-MM-DD", optionally followed by a
// blank or "T", "hh:mm:ss", a fraction of up to nine digits and "Z".
bool kdx_timestamp_from_text(const char* text, size_t size, SQL_TIMESTAMP_STRUCT* out);
