// Posting the driver's diagnostics; see diagpost.h.
#include "diagpost.h"

#include "unicode.h"

#include <cstdarg>
#include <string>

namespace {

struct OriginPair {
    int32_t class_flag; // 1 reports the class origin "ODBC 3.0", any other "ISO 9075"
    const char* subclass_origin;
};

OriginPair origins_of(DiagOrigin origin) {
    switch (origin) {
    case DiagOrigin::iso: return {2, "ISO 9075"};
    case DiagOrigin::odbc: return {1, "ODBC 3.0"};
    case DiagOrigin::engine: return {1, "ODBC3.0"};
    case DiagOrigin::iso_class_odbc: return {2, "ODBC 3.0"};
    case DiagOrigin::odbc_class_iso: return {1, "ISO 9075"};
    }
    return {2, "ISO 9075"};
}

void vpost(ErrorHeader* diag, int32_t native_error, const DiagState& state, va_list args) {
    if (!diag) return;
    const OriginPair o = origins_of(state.origin);
    VPostError(diag, o.class_flag, 0, nullptr, native_error, 0, o.subclass_origin, state.sqlstate, state.format,
               args);
}

} // namespace

void post_diag(ErrorHeader* diag, DiagState state, ...) {
    va_list args;
    va_start(args, state);
    vpost(diag, 0, state, args);
    va_end(args);
}

void post_diag_native(ErrorHeader* diag, int32_t native_error, DiagState state, ...) {
    va_list args;
    va_start(args, state);
    vpost(diag, native_error, state, args);
    va_end(args);
}

int16_t post_error(ErrorHeader* diag, DiagState state, ...) {
    SetReturnCode(diag, -1);
    va_list args;
    va_start(args, state);
    vpost(diag, 0, state, args);
    va_end(args);
    return -1;
}

int16_t post_warning(ErrorHeader* diag, DiagState state, ...) {
    SetReturnCode(diag, 1);
    va_list args;
    va_start(args, state);
    vpost(diag, 0, state, args);
    va_end(args);
    return 1;
}

bool refuse_ill_formed(ErrorHeader* diag, DiagState state, const char* what, const char* text, size_t n) {
    if (!text || utf8_invalid_offset(text, n) == n) return false;
    post_error(diag, state, (std::string(what) + " is not well-formed Unicode").c_str());
    return true;
}
