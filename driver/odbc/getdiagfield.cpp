// SQLGetDiagField and SQLGetDiagFieldW.
#include "diagheader.h"
#include "entry.h"
#include "wide.h"

namespace {

const char source[] = "getdiagfield";

bool is_text_field(SQLSMALLINT identifier) {
    return identifier == SQL_DIAG_SQLSTATE ||
           (identifier >= SQL_DIAG_MESSAGE_TEXT && identifier <= SQL_DIAG_SERVER_NAME);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    return unlocked_entry(ODBC_CALL("SQLGetDiagField", SQL_API_SQLGETDIAGFIELD, "( %i, %h, %i, %i, %p, %i, %p )",
                                    HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                                    static_cast<void*>(StringLength)),
                          [&] {
                              return get_diag_field_internal(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo,
                                                             BufferLength, StringLength);
                          });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                   SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength) {
    return unlocked_entry(ODBC_CALL("SQLGetDiagFieldW", SQL_API_SQLGETDIAGFIELD, "( %i, %h, %i, %i, %p, %i, %p )",
                                    HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                                    static_cast<void*>(StringLength)),
                          [&] {
                              // The buffer length counts bytes: the core gets half of it, so
                              // that its text still fits once every byte has become two.
                              SQLRETURN rc = get_diag_field_internal(HandleType, Handle, RecNumber, DiagIdentifier,
                                                                     DiagInfo,
                                                                     static_cast<SQLSMALLINT>(BufferLength / 2),
                                                                     StringLength);
                              // A running statement's answer writes no text, so there is none to widen.
                              if (SQL_SUCCEEDED(rc) && is_text_field(DiagIdentifier) &&
                                  !diagnostics_running(HandleType, Handle))
                                  rc = static_cast<SQLRETURN>(
                                      widen_result(DiagInfo, BufferLength, StringLength, rc, 0));
                              return rc;
                          });
}
