// The diagnostics the converters post on their statement. A converter called
// without a statement (a caller that only wants the text form) posts nothing
// and still returns the code.
#pragma once

#include "handle_records.h"

inline int conversion_error(Statement* statement, const DiagState& state) {
    if (statement) post_error(statement->diag, state);
    return -1;
}

inline int restricted_type(Statement* statement) { return conversion_error(statement, diag_state::restricted_type); }

inline int out_of_range(Statement* statement) { return conversion_error(statement, diag_state::numeric_range); }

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
