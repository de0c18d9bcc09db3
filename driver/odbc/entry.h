// The calling pattern every exported ODBC function follows: trace the call,
// check the handle's kind, clear its diagnostics, do the work, trace the
// return code. The state checks live in statetransitions.
#pragma once

#include "async.h"
#include "odbc.h"

#define TRACE_CALL(source, ...) log_message(source, __LINE__, TV_TRACE_ENTRY, __VA_ARGS__)

// Traces the return code (mask 4 on success, 8 on failure) and passes it on.
inline SQLRETURN trace_return(const char* source, int line, const char* function, SQLRETURN rc) {
    bool ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA ||
              rc == SQL_NEED_DATA || rc == SQL_STILL_EXECUTING;
    log_message(source, line, ok ? TV_TRACE_ENTRY : TV_TRACE_RETURN_FAIL, "%s returns %e", function,
                static_cast<int32_t>(rc));
    return rc;
}
#define TRACE_RETURN(source, function, rc) trace_return(source, __LINE__, function, rc)

// One ODBC call on one handle: the checked cast and the clearing of the
// handle's diagnostics (not those of a statement whose job owns them). A
// null or foreign handle leaves `record` null and the call must return
// SQL_INVALID_HANDLE without posting anything.
template <typename Record, int32_t Kind>
struct odbc_call {
    Record* record;
    explicit odbc_call(SQLHANDLE handle, int32_t function_code = 0)
        : record(handle_cast<Record, Kind>(handle)) {
        if (!record) return;
        if constexpr (Kind == NODE_STATEMENT) setup_statement_diag(record, function_code);
        else SetupErrorHeader(record->diag, function_code);
    }
    explicit operator bool() const { return record != nullptr; }
    Record* operator->() const { return record; }
};
using env_call = odbc_call<Environment, NODE_ENVIRONMENT>;
using dbc_call = odbc_call<Connection, NODE_CONNECTION>;
using stmt_call = odbc_call<Statement, NODE_STATEMENT>;
using desc_call = odbc_call<Descriptor, NODE_DESCRIPTOR>;
