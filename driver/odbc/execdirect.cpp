// SQLExecDirect and SQLExecDirectW.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"
#include "wide.h"


namespace {

// Compiles a statement's text and executes it in one call. Both exports go through the
// asynchronous guard into exec_direct_internal, the wide one after converting its text to UTF-8.
// The core checks the state, compiles, and then asks for data-at-execution values, starts a job or
// executes at once.
const char source[] = "execdirect";

// The outcome of an execution that has ended: a failure takes the text
// away, anything else leaves the statement executed.
SQLRETURN finish(Statement* stmt, SQLRETURN rc) {
    // Only SQL_ERROR counts as failure; SQL_NO_DATA, for one, takes the executed transition and is
    // returned unchanged.
    if (rc == SQL_ERROR) {
        free_parse(stmt);
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECDIRECT, 0, 0);
        return SQL_ERROR;
    }
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECDIRECT, 1, 0);
    return rc;
}

// A job still running has no outcome, so no transition is applied yet; the guard's later poll is
// given finish for that.
SQLRETURN finish_async(Statement* stmt, async_poll_result r) {
    if (!r.ended || r.code == SQL_STILL_EXECUTING) return r.code;
    return finish(stmt, r.code);
}

} // namespace

SQLRETURN exec_direct_internal(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
    // Serves failures up to and including the compile, so unlike finish it does not call
    // free_parse.
    auto fail = [stmt] {
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECDIRECT, 0, 0);
        return SQL_ERROR;
    };
    if (!text) {
        post_error(stmt->diag, diag_state::null_pointer);
        return fail();
    }
    // SQL_NTS (-3) is the one negative length accepted; -1 is refused.
    if (length < 0 && length != SQL_NTS) {
        post_error(stmt->diag, diag_state::buffer_length);
        return fail();
    }
    // Checked before compiling, and left without fail(), so that a refused call applies no
    // transition to the statement.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLEXECDIRECT) < 0) return SQL_ERROR;
    const int compiled = compile_text(stmt, text, length, 0, true);
    if (compiled == -1) return fail();
    carry_compile_time(stmt);

    const int waiting = begin_data_at_exec(stmt);
    // The text is compiled by now, so this failure goes through finish, which frees it.
    if (waiting < 0) return finish(stmt, SQL_ERROR);
    if (waiting) {
        // The final 1 marks an execution that waits for parameter data; the other transitions here
        // pass 0.
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECDIRECT, 1, 1);
        return SQL_NEED_DATA;
    }
    stmt->param_row = 0;
    stmt->row_count = 0;
    stmt->row_count_uncertain = 0;
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) return finish_async(stmt, exec_direct_async(stmt));
    const SQLRETURN rc = engine_result(execute_statement(stmt));
    // A compile result of 1 turns plain success into SQL_SUCCESS_WITH_INFO; an error or another
    // code from the execution stands.
    return finish(stmt, rc == SQL_SUCCESS && compiled == 1 ? SQL_SUCCESS_WITH_INFO : rc);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    return stmt_async_entry(ODBC_CALL("SQLExecDirect", SQL_API_SQLEXECDIRECT, "( %h, %S )", StatementHandle,
                                      StatementText, static_cast<int>(TextLength)),
                            StatementHandle, finish,
                            [&](Statement* stmt) { return exec_direct_internal(stmt, StatementText, TextLength); });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
    // A poll of a running call never reaches the core: its text is not read.
    return stmt_async_entry(ODBC_CALL("SQLExecDirectW", SQL_API_SQLEXECDIRECT, "( %h, %p, %I )", StatementHandle,
                                      static_cast<void*>(StatementText), static_cast<int32_t>(TextLength)),
                            StatementHandle, finish, [&](Statement* stmt) {
                                return with_utf8_text(StatementText, TextLength, stmt->diag,
                                                      [&](const SQLCHAR* text, SQLINTEGER length) {
                                                          return exec_direct_internal(stmt, text, length);
                                                      });
                            });
}
