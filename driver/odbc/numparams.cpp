// SQLNumParams.
#include "entry.h"
#include "sql92parse.h"
#include "statetransitions.h"

namespace {
const char source[] = "numparams";
}

// The parameter markers of the statement's current text; 0 without one.
int32_t statement_marker_count(const Statement* stmt) {
    // The null test comes first because a statement may have no parse context, and reading
    // marker_count through the null pointer would crash.
    return stmt->parse_context ? stmt->parse_context->marker_count : 0;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // A negative result ends the call before the output is written, so the caller's variable
        // keeps its old value when the state refuses the function.
        if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLNUMPARAMS) < 0)
            return SQL_ERROR;
        // A null pointer is accepted: the call still succeeds and reports no count.
        if (ParameterCountPtr) *ParameterCountPtr = static_cast<SQLSMALLINT>(statement_marker_count(stmt));
        return SQL_SUCCESS;
    };
    return stmt_entry(ODBC_CALL("SQLNumParams", SQL_API_SQLNUMPARAMS, "( %h, %p )", StatementHandle,
                                static_cast<void*>(ParameterCountPtr)), StatementHandle, core);
}
