// SQLGetDiagField and SQLGetDiagFieldW.
#include "diagheader.h"
#include "entry.h"
#include "wide.h"

namespace {

// Reads one field of a handle's diagnostics, as narrow or wide text or as a number. Both entry
// points trace the call, have get_diag_field_internal do the reading, and trace the result. The
// wide form must also decide beforehand whether the field is text, because only text may be
// widened.
const char source[] = "getdiagfield";

// SQLSTATE needs its own test: in the ODBC numbering the integer SQL_DIAG_NATIVE (5) lies between
// it (4) and SQL_DIAG_MESSAGE_TEXT (6). The range then covers the string fields 6 to 11.
bool is_text_field(SQLSMALLINT identifier) {
    return identifier == SQL_DIAG_SQLSTATE ||
           (identifier >= SQL_DIAG_MESSAGE_TEXT && identifier <= SQL_DIAG_SERVER_NAME);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    TRACE_CALL(source, "SQLGetDiagField( %i, %h, %i, %i, %p, %i, %p )", HandleType, Handle, RecNumber, DiagIdentifier,
               DiagInfo, BufferLength, static_cast<void*>(StringLength));
    return TRACE_RETURN(source, "SQLGetDiagField",
                        get_diag_field_internal(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                                                StringLength));
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                   SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength) {
    TRACE_CALL(source, "SQLGetDiagFieldW( %i, %h, %i, %i, %p, %i, %p )", HandleType, Handle, RecNumber,
               DiagIdentifier, DiagInfo, BufferLength, static_cast<void*>(StringLength));
    // The buffer length counts bytes. A running statement's answer writes no
    // text. Reading diagnostics posts none.
    const int text_field = is_text_field(DiagIdentifier) && !diagnostics_running(HandleType, Handle);
    // The null header goes with posting nothing, since a warning added here would change the very
    // records being read. The 0 selects byte counting, where SQLGetDiagRecW passes 1 for
    // characters.
    SQLRETURN rc = wide_text_output(nullptr, DiagInfo, BufferLength, StringLength, 0, wide_answer::text_or_number,
                                    [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int* text) {
                                        *text = text_field;
                                        return get_diag_field_internal(HandleType, Handle, RecNumber, DiagIdentifier,
                                                                       out, out_length, length);
                                    });
    return TRACE_RETURN(source, "SQLGetDiagFieldW", rc);
}
