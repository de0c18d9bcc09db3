// SQLSetCursorName and SQLSetCursorNameW.
#include "statements.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>
#include <string>

namespace {
// Gives a statement a cursor name of the application's choice, kept in a registry that finds the
// statement by that name. The core validates the name, takes out the statement's earlier one,
// looks for another holder and only then registers the new name. The flag cursor_name_set tells
// whether the statement has a name registered, so it changes together with the registry.
const char source[] = "setcursorname";
}

SQLRETURN set_cursor_name_internal(Statement* stmt, const SQLCHAR* name, SQLSMALLINT length) {
    if (!name) return post_error(stmt->diag, diag_state::null_pointer);
    if (length < 0 && length != SQL_NTS) return post_error(stmt->diag, diag_state::buffer_length);
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLSETCURSORNAME) < 0) return SQL_ERROR;
    const char* chars = reinterpret_cast<const char*>(name);
    // With an explicit length exactly that many bytes are copied, so the buffer then needs no
    // terminator.
    const std::string text = length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
    // The name is matched against the names positioned statements give.
    if (refuse_ill_formed(stmt->diag, diag_state::ill_formed_cursor_name, "the cursor name", text.data(), text.size()))
        return SQL_ERROR;
    // Names of the driver's own form are reserved for generated names.
    if (text.size() > TV_CURSOR_NAME_LIMIT || text.rfind("SQLCUR", 0) == 0 || text.rfind("SQL_CUR", 0) == 0)
        return post_error(stmt->diag, diag_state::cursor_name);

    std::string earlier;
    // The earlier name leaves the registry before the lookup. A statement called C1 that is set to
    // C1 again thus finds no holder and is simply registered anew.
    if (stmt->cursor_name_set) {
        earlier = get_cursor_name(&stmt->cursor);
        remove_cursor_name(&stmt->cursor, earlier.c_str());
        stmt->cursor_name_set = 0;
    }
    void* holder = get_stmt_by_cursor(&stmt->cursor, text.c_str());
    if (holder && holder != stmt) {
        // Another statement holds the name, so the earlier one is put back. The flag is set again
        // only if that succeeds, and an empty string means there was nothing to restore.
        if (!earlier.empty() && insert_cursor_name(&stmt->cursor, earlier.c_str()) == 0) stmt->cursor_name_set = 1;
        return post_error(stmt->diag, diag_state::duplicate_cursor_name);
    }
    if (insert_cursor_name(&stmt->cursor, text.c_str()) != 0)
        return post_error(stmt->diag, diag_state::memory);
    stmt->cursor_name_set = 1;
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
    auto core = [&](Statement* stmt) -> SQLRETURN { return set_cursor_name_internal(stmt, CursorName, NameLength); };
    return stmt_entry(ODBC_CALL("SQLSetCursorName", SQL_API_SQLSETCURSORNAME, "( %h, %p, %i )", StatementHandle,
                                static_cast<void*>(CursorName), NameLength), StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName, SQLSMALLINT NameLength) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return with_core_checked_text(CursorName, NameLength, [&](const SQLCHAR* text, SQLINTEGER length) {
            // A name longer than a 16-bit length can tell is refused by its
            // length.
            const SQLSMALLINT bytes = length > INT16_MAX ? INT16_MAX : static_cast<SQLSMALLINT>(length);
            // Without the cap a length of 65533 would turn into -3 in 16 bits, which is SQL_NTS,
            // and 40000 into a negative length.
            return set_cursor_name_internal(stmt, text, bytes);
        });
    };
    return stmt_entry(ODBC_CALL("SQLSetCursorNameW", SQL_API_SQLSETCURSORNAME, "( %h, %p, %i )", StatementHandle,
                                static_cast<void*>(CursorName), NameLength), StatementHandle, core);
}
