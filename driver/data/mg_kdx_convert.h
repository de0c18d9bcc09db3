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
};

struct kdx_number {
    kdx_kind kind = kdx_kind::null;
    int64_t integer = 0;
    double real = 0;
};

kdx_number kdx_number_of(const bson_iter_t* value);

// The number in a C type when that type holds it exactly; false when the
// engine must read it in another type to keep it whole.
bool kdx_number_to_int32(const kdx_number& n, int32_t* out);
bool kdx_number_to_int64(const kdx_number& n, int64_t* out);
// Every number has a double, except an integer that a double would round.
bool kdx_number_to_double(const kdx_number& n, double* out);

// A number written as text: blanks around it, an optional sign, digits
// with an optional fraction and exponent; nothing else.
kdx_number kdx_number_from_text(const char* text, size_t size);

// A date and time written as text: "YYYY-MM-DD", optionally followed by a
// blank or "T", "hh:mm:ss", a fraction of up to nine digits and "Z".
bool kdx_timestamp_from_text(const char* text, size_t size, SQL_TIMESTAMP_STRUCT* out);
