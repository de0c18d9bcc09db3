// SQLNumResultCols.
#include "entry.h"
#include "statetransitions.h"

namespace {
const char source[] = "numresultcols";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
    TRACE_CALL(source, "SQLNumResultCols( %h, %p )", StatementHandle, static_cast<void*>(ColumnCountPtr));
    stmt_call stmt(StatementHandle);
    if (!stmt) return TRACE_RETURN(source, "SQLNumResultCols", SQL_INVALID_HANDLE);
    if (stmt_state_transition(STATE_CHECK, stmt.record, SQL_API_SQLNUMRESULTCOLS) < 0)
        return TRACE_RETURN(source, "SQLNumResultCols", SQL_ERROR);
    if (ColumnCountPtr) *ColumnCountPtr = stmt->cur_ird->count;
    return TRACE_RETURN(source, "SQLNumResultCols", SQL_SUCCESS);
}
