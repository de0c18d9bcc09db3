// Posting the driver's diagnostics; see diagpost.h.
#include "diagpost.h"

#include "unicode.h"

#include <cstdarg>
#include <string>

// Each variadic form sets the return code where it has one to set, then passes its arguments to
// VPostState, which gets native error 0 except from post_diag_native.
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
    // Null text is accepted, and an offset equal to n means that no bad byte was found. Empty text
    // therefore passes too.
    if (!text || utf8_invalid_offset(text, n) == n) return false;
    post_error(diag, state, (std::string(what) + " is not well-formed Unicode").c_str());
    return true;
}
