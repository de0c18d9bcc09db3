// Reading back the diagnostics of any handle: the cores of SQLGetDiagRec and
// SQLGetDiagField and their wide forms. Neither clears the header, so
// diagnostics survive being read.
#pragma once

#include "odbc.h"

SQLRETURN get_diag_rec_internal(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number,
                                SQLCHAR* sqlstate, SQLINTEGER* native_error, SQLCHAR* message,
                                SQLSMALLINT buffer_length, SQLSMALLINT* text_length);
SQLRETURN get_diag_field_internal(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number,
                                  SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* string_length);

// A statement handle whose asynchronous job still runs: its header is the
// job's and is answered without being read.
bool diagnostics_running(SQLSMALLINT handle_type, SQLHANDLE handle);
