// SQLBulkOperations: not offered (SQLGetFunctions does not claim it).
#include "entry.h"

namespace {
// Answers each bulk operation request that reaches its core with a general error on the
// statement's diagnostics, whatever the operation code, and leaves cursor and bindings untouched.
const char source[] = "bulkoperations";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return post_error(stmt->diag, diag_state::general, "SQLBulkOperations not implemented");
    };
    return stmt_entry(ODBC_CALL("SQLBulkOperations", SQL_API_SQLBULKOPERATIONS, "( %h, %i )", StatementHandle,
                                Operation), StatementHandle, core);
}
