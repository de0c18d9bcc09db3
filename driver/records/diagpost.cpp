// Posting the driver's diagnostics; see diagpost.h.
#include "diagpost.h"

#include "handle_records.h"

#include "unicode.h"

#include <cstdarg>
#include <string>

// VPostState gets the address of this call's own copy of the state, which lives until the return.
void post_diag(ErrorHeader* diag, DiagState state, ...) {
    va_list args;
    va_start(args, state);
    VPostState(diag, 0, &state, args);
    va_end(args);
}

void post_diag_native(ErrorHeader* diag, int32_t native_error, DiagState state, ...) {
    va_list args;
    va_start(args, state);
    VPostState(diag, native_error, &state, args);
    va_end(args);
}

// The result is -1 whatever the posting does, so a caller can return this call directly.
int16_t post_error(ErrorHeader* diag, DiagState state, ...) {
    SetReturnCode(diag, -1);
    va_list args;
    va_start(args, state);
    VPostState(diag, 0, &state, args);
    va_end(args);
    return -1;
}

int16_t post_warning(ErrorHeader* diag, DiagState state, ...) {
    SetReturnCode(diag, 1);
    va_list args;
    va_start(args, state);
    VPostState(diag, 0, &state, args);
    va_end(args);
    return 1;
}

bool refuse_ill_formed(ErrorHeader* diag, DiagState state, const char* what, const char* text, size_t n) {
    // An offset equal to n means no ill-formed byte was found. A null text passes as nothing to
    // refuse.
    if (!text || utf8_invalid_offset(text, n) == n) return false;
    // A variadic call cannot portably take a std::string, hence c_str(); the temporary lasts until
    // post_error returns.
    post_error(diag, state, (std::string(what) + " is not well-formed Unicode").c_str());
    return true;
}

std::string column_location(int32_t number, const char* name) {
    std::string where = " in column " + std::to_string(number);
    // A null and an empty name both leave out the parentheses.
    if (name && *name) where += std::string(" (") + name + ")";
    return where;
}

std::string parameter_location(int32_t number, int32_t set, bool array) {
    std::string where = " in parameter " + std::to_string(number);
    if (array) where += " of parameter set " + std::to_string(set);
    return where;
}

void locate_column_diagnostics(Statement* statement, int32_t from, int32_t row, int32_t column) {
    ErrorHeader* diag = statement ? statement->diag : nullptr;
    // With no record beyond the first `from`, the location text is never built.
    if (!diag || diag->record_count <= from) return;
    const Descriptor* ird = statement->cur_ird;
    // Record 0 is the bookmark's, so the column number indexes directly: with a count of 3, column
    // 3 reads records[3] and column 4 gets no name.
    const char* name = ird && ird->records && column >= 1 && column <= ird->count ? ird->records[column].name : nullptr;
    // The bookmark column has no result column's number to give.
    const std::string where = column >= 1 ? column_location(column, name) : std::string();
    LocateErrorsAfter(diag, from, row, column, where.c_str());
}

void locate_parameter_diagnostics(Statement* statement, int32_t from, int32_t number, int32_t set, bool array) {
    ErrorHeader* diag = statement ? statement->diag : nullptr;
    if (!diag || diag->record_count <= from) return;
    // The set goes in the row's place even when the text leaves it out: parameter 2 of set 3
    // passes row 3, column 2.
    LocateErrorsAfter(diag, from, set, number, parameter_location(number, set, array).c_str());
}
