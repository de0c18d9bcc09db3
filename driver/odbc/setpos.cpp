// SQLSetPos.
#include "statements.h"
#include "exec_pending.h"
#include "statetransitions.h"

#include <cstdint>

namespace {

// Positions the cursor within the fetched rowset and passes on the operation and lock type, either
// at once or as a job on the statement's worker.
const char source[] = "setpos";

SQLRETURN set_pos_internal(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock_type) {
    // Passes after a fetch; an open cursor with no row fetched yet gets 24000.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLSETPOS) < 0) return SQL_ERROR;
    // Returns what the first poll found; the job calls the same rowset_set_position.
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) return set_pos_async(stmt, row, operation, lock_type).code;
    // Clamped rather than cut, so that row 4294967297 becomes 2147483647 and not row 1.
    const int32_t position = row > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row);
    return engine_result(rowset_set_position(stmt, position, operation, lock_type));
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                            SQLUSMALLINT LockType) {
    return stmt_async_entry(ODBC_CALL("SQLSetPos", SQL_API_SQLSETPOS, "( %h, %I, %u, %u )", StatementHandle,
                                      static_cast<int32_t>(RowNumber), Operation, LockType),
                            StatementHandle, async_pass_result, [&](Statement* stmt) {
                                return set_pos_internal(stmt, RowNumber, Operation, LockType);
                            });
}
