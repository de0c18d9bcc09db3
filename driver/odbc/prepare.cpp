// SQLPrepare and SQLPrepareW.
#include "statements.h"
#include "statetransitions.h"
#include "wide.h"


namespace {

// Both entry points lead to one core that compiles a statement's text and moves the statement's
// state by the outcome. The narrow entry passes the application's pointer and length on unchanged,
// while the wide one has the text converted to UTF-8 first, so the core deals with a single
// encoding.
const char source[] = "prepare";

// The native error of a syntax error found by SQLPrepare.
constexpr int32_t PREPARE_SYNTAX_NATIVE = 182;

} // namespace

SQLRETURN prepare_internal(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
    auto fail = [stmt] {
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPREPARE, 0);
        return SQL_ERROR;
    };
    if (!text) {
        post_error(stmt->diag, diag_state::null_pointer);
        return fail();
    }
    // SQL_NTS is -3, so a length of -1 is refused here, while 0 passes and is left to the
    // compilation to judge.
    if (length < 0 && length != SQL_NTS) {
        post_error(stmt->diag, diag_state::buffer_length);
        return fail();
    }
    // A state that does not admit the call returns directly and not through fail, so no outcome is
    // applied for it.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLPREPARE) < 0) return SQL_ERROR;
    int rc = compile_text(stmt, text, length, PREPARE_SYNTAX_NATIVE, false);
    if (rc == -1) return fail();
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPREPARE, 1);
    // A result of 1 still counts as prepared: the success transition has been applied, and only
    // the return code differs.
    return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return prepare_internal(stmt, StatementText, TextLength);
    };
    return stmt_entry(ODBC_CALL("SQLPrepare", SQL_API_SQLPREPARE, "( %h, %S )", StatementHandle, StatementText,
                                static_cast<int>(TextLength)), StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // The length the core gets is the one that belongs to the converted text, not TextLength.
        return with_utf8_text(StatementText, TextLength, stmt->diag, [&](const SQLCHAR* text, SQLINTEGER length) {
            return prepare_internal(stmt, text, length);
        });
    };
    return stmt_entry(ODBC_CALL("SQLPrepareW", SQL_API_SQLPREPARE, "( %h, %p, %I )", StatementHandle,
                                static_cast<void*>(StatementText), static_cast<int32_t>(TextLength)),
                      StatementHandle, core);
}
