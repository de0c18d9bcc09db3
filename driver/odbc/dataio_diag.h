// The diagnostics the converters post on their statement. A converter called
// without a statement (a caller that only wants the text form) posts nothing
// and still returns the code.
#pragma once

#include "odbc.h"

inline int conversion_error(Statement* statement, const char* sqlstate, const char* message) {
    if (statement) post_error(statement->diag, diag_state::iso(sqlstate), message);
    return -1;
}

inline int restricted_type(Statement* statement) {
    return conversion_error(statement, "07006", "restricted data type attribute violation");
}

inline int out_of_range(Statement* statement) {
    return conversion_error(statement, "22003", "Numeric value out of range");
}

inline int right_truncated(Statement* statement) {
    if (statement) post_warning(statement->diag, diag_state::truncated);
    return 1;
}

// Only the interval converter's 01S07 marks the header's return code.
inline int fractional_truncation(Statement* statement, bool mark_return_code) {
    if (statement && statement->diag) {
        if (mark_return_code) SetReturnCode(statement->diag, 1);
        post_diag(statement->diag, diag_state::fractional_truncation);
    }
    return 1;
}
