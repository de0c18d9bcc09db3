// SQLBulkOperations: not offered (SQLGetFunctions does not claim it).
#include "entry.h"

namespace {
const char source[] = "bulkoperations";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
    TRACE_CALL(source, "SQLBulkOperations( %h, %i )", StatementHandle, Operation);
    stmt_call stmt(StatementHandle);
    if (!stmt) return TRACE_RETURN(source, "SQLBulkOperations", SQL_INVALID_HANDLE);
    return TRACE_RETURN(source, "SQLBulkOperations",
                        post_error(stmt->diag, "HY000", "General error: SQLBulkOperations not implemented"));
}
