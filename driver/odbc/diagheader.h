// The diagnostics header of any handle, for the diagnostic read-back calls.
#pragma once

#include "odbc.h"

// The header of a handle of the given type, or null when the handle is
// null or not of that type.
inline ErrorHeader* diag_header(SQLSMALLINT handle_type, SQLHANDLE handle) {
    switch (handle_type) {
    case SQL_HANDLE_ENV: { if (Environment* e = as_env(handle)) return e->diag; break; }
    case SQL_HANDLE_DBC: { if (Connection* c = as_dbc(handle)) return c->diag; break; }
    case SQL_HANDLE_STMT: { if (Statement* s = as_stmt(handle)) return s->diag; break; }
    case SQL_HANDLE_DESC: { if (Descriptor* d = as_desc(handle)) return d->diag; break; }
    }
    return nullptr;
}
