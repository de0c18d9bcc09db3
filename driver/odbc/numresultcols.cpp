// SQLNumResultCols.
#include "entry.h"
#include "statetransitions.h"

namespace {
const char source[] = "numresultcols";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // The state is tested before cur_ird is read, so a refused call leaves the caller's
        // variable untouched.
        if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLNUMRESULTCOLS) < 0)
            return SQL_ERROR;
        // The answer is the count field of the descriptor cur_ird points to at this moment. A null
        // output pointer is not an error.
        if (ColumnCountPtr) *ColumnCountPtr = stmt->cur_ird->count;
        return SQL_SUCCESS;
    };
    return stmt_entry(ODBC_CALL("SQLNumResultCols", SQL_API_SQLNUMRESULTCOLS, "( %h, %p )", StatementHandle,
                                static_cast<void*>(ColumnCountPtr)), StatementHandle, core);
}
