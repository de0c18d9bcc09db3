// The ODBC 2 functions: each a door onto the ODBC 3 core of its successor,
// under the same guards. The option maps of ODBC 2 give every option the
// number of its ODBC 3 attribute, so options pass through unchanged.
#include "attributes.h"
#include "binding.h"
#include "diagheader.h"
#include "entry.h"
#include "getinfo.h"
#include "rowset.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>

namespace {

const char source[] = "odbc2";

// The connection options whose value is a text (SQL_OPT_TRACEFILE,
// SQL_TRANSLATE_DLL, SQL_CURRENT_QUALIFIER); the rest of 101 to 112 are
// integers, and so are the statement options given to a connection.
bool is_text_option(SQLUSMALLINT option) {
    // The answer decides two things for callers: which length the attribute core is given, and
    // whether the wide exports convert the value or pass it through as it is.
    return option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER;
}

// ODBC 2 applications give a text option's buffer this size.
constexpr SQLINTEGER option_text_buffer = SQL_MAX_OPTION_STRING_LENGTH;

// The ODBC 2 call has one integer-sized argument for both kinds of value. It is handed on as a
// pointer: for a text option it is the address of the characters, for the others the number itself
// sits in the pointer's bits.
SQLRETURN set_connect_option_internal(Connection* dbc, SQLUSMALLINT option, SQLULEN value) {
    const SQLPOINTER pointer = reinterpret_cast<SQLPOINTER>(value);
    // ODBC 2 has no length argument, so a text must end in a null character, which SQL_NTS tells
    // the core to look for. Integer options carry no length and give 0.
    return set_connect_attr_internal(dbc, option, pointer, is_text_option(option) ? SQL_NTS : 0);
}

// The caller cannot state how large its buffer is, so a text option is read with the fixed ODBC 2
// size; a smaller buffer could be overrun. The two null arguments drop the text's length and the
// flag that says whether the answer is text, since this interface has no place for either.
SQLRETURN get_connect_option_internal(Connection* dbc, SQLUSMALLINT option, SQLPOINTER value) {
    return get_connect_attr_internal(dbc, option, value, is_text_option(option) ? option_text_buffer : 0, nullptr,
                                     nullptr);
}

// ODBC 2 names of the field identifiers that ODBC 3 numbered anew.
SQLUSMALLINT col_attributes_field(SQLUSMALLINT type) {
    // Only the request is translated here. SQL_COLUMN_NAME, for example, is 1 in the ODBC headers
    // while SQL_DESC_NAME is 1011, so the old number has to be exchanged before the core sees it.
    // Identifiers without a case go through unchanged.
    switch (type) {
    case SQL_COLUMN_COUNT: return SQL_DESC_COUNT;
    case SQL_COLUMN_NAME: return SQL_DESC_NAME;
    case SQL_COLUMN_NULLABLE: return SQL_DESC_NULLABLE;
    default: return type;
    }
}

// The ODBC 2 codes of the date and time types.
void odbc2_type_codes(SQLUSMALLINT type, SQLRETURN rc, SQLLEN* number) {
    // This rewrites the core's answer in place, so it must run after the core call. It needs the
    // caller's own field identifier, a successful result and a place holding a number; a failed
    // call may have left that place unset. A column type of 91 (SQL_TYPE_DATE), for example,
    // becomes 9 (SQL_DATE).
    if (type != SQL_COLUMN_TYPE || !SQL_SUCCEEDED(rc) || !number) return;
    switch (*number) {
    case SQL_TYPE_DATE: *number = SQL_DATE; break;
    case SQL_TYPE_TIME: *number = SQL_TIME; break;
    case SQL_TYPE_TIMESTAMP: *number = SQL_TIMESTAMP; break;
    default: break;
    }
}

// Turns one ODBC 2 call into four statement attributes. It works in three stages: the keyset size
// picks a cursor type, the connection's reported capabilities are tested against the wanted
// concurrency, and then the attributes are set one by one. Nothing on the statement's attributes
// is set here until the first two stages have passed.
SQLRETURN set_scroll_options_internal(Statement* stmt, SQLUSMALLINT concurrency, SQLLEN keyset_size,
                                      SQLUSMALLINT rowset_size) {
    SQLULEN cursor_type;
    SQLUSMALLINT info_type;
    // The keyset size has two meanings: the named SQL_SCROLL_ values, zero or negative in the ODBC
    // headers, select a kind of cursor, while a positive number is a real keyset size and implies
    // a keyset-driven cursor.
    switch (keyset_size) {
    case SQL_SCROLL_STATIC: cursor_type = SQL_CURSOR_STATIC, info_type = SQL_STATIC_CURSOR_ATTRIBUTES2; break;
    case SQL_SCROLL_DYNAMIC: cursor_type = SQL_CURSOR_DYNAMIC, info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2; break;
    case SQL_SCROLL_KEYSET_DRIVEN:
        cursor_type = SQL_CURSOR_KEYSET_DRIVEN, info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2;
        break;
    case SQL_SCROLL_FORWARD_ONLY:
        cursor_type = SQL_CURSOR_FORWARD_ONLY, info_type = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2;
        break;
    default:
        // A real keyset must be larger than the rowset. With a rowset of 10, a keyset of 10 is
        // refused and one of 11 is accepted. Negative numbers that match no named value are
        // refused here too.
        if (keyset_size < 0 || static_cast<SQLLEN>(rowset_size) >= keyset_size)
            return post_error(stmt->diag, diag_state::row_value_range);
        cursor_type = SQL_CURSOR_KEYSET_DRIVEN, info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2;
        break;
    }
    SQLUINTEGER capabilities = 0;
    // info_type was chosen along with the cursor type, so the bits received describe the kind of
    // cursor asked for. A failure is returned as it is, before any attribute changes.
    SQLRETURN rc = get_info_internal(stmt->connection, info_type, &capabilities, sizeof capabilities, nullptr, nullptr);
    if (!SQL_SUCCEEDED(rc)) return rc;
    // The order must follow the SQL_CONCUR_ constants, which run from 1 to 4, because the
    // concurrency less one is the index. SQL_CONCUR_LOCK is 2, so it reads element 1,
    // SQL_CA2_LOCK_CONCURRENCY.
    static const SQLUINTEGER concurrency_bits[] = {SQL_CA2_READ_ONLY_CONCURRENCY, SQL_CA2_LOCK_CONCURRENCY,
                                                   SQL_CA2_OPT_ROWVER_CONCURRENCY, SQL_CA2_OPT_VALUES_CONCURRENCY};
    // This range test has to come before the table is indexed: a concurrency of 0 or 5 would
    // otherwise read outside its four elements.
    if (concurrency < SQL_CONCUR_READ_ONLY || concurrency > SQL_CONCUR_VALUES)
        return post_error(stmt->diag, diag_state::concurrency_range);
    // The value is a valid concurrency, but the connection does not report it for this cursor
    // type, hence a different diagnostic from the range error above.
    if (!(capabilities & concurrency_bits[concurrency - 1]))
        return post_error(stmt->diag, diag_state::driver_not_capable);

    // The pairs are applied in the order listed, with the cursor type first. SQL_ROWSET_SIZE is
    // the attribute that SQLExtendedFetch uses, separate from the ODBC 3 row array size.
    struct setting {
        SQLINTEGER attribute;
        SQLULEN value;
    } settings[] = {{SQL_ATTR_CURSOR_TYPE, cursor_type},
                    {SQL_ATTR_CONCURRENCY, concurrency},
                    {SQL_ATTR_KEYSET_SIZE, static_cast<SQLULEN>(keyset_size)},
                    {SQL_ROWSET_SIZE, rowset_size}};
    // A setting the statement changed (01S02) keeps its warning to the end.
    bool changed = false;
    for (const setting& s : settings) {
        // A negative size was just a name for the cursor type and must not be stored as a number
        // of rows. SQL_SCROLL_FORWARD_ONLY is 0 in the ODBC headers, so it passes this test and
        // sets the keyset size to 0.
        if (s.attribute == SQL_ATTR_KEYSET_SIZE && keyset_size < 0) continue;
        rc = set_stmt_attr_internal(stmt, s.attribute, reinterpret_cast<SQLPOINTER>(s.value));
        // The first failure ends the loop. Attributes set in earlier rounds keep their new values,
        // as nothing here puts the old ones back.
        if (!SQL_SUCCEEDED(rc)) return rc;
        // rc is overwritten in the next round, so a warning has to be remembered apart from it;
        // otherwise a later plain success would hide it from the caller.
        changed = changed || rc == SQL_SUCCESS_WITH_INFO;
    }
    return changed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Sets the parameter set size and then the address for the processed count. The second is tried
// only if the first succeeded, and a warning from either one makes the whole call return
// SQL_SUCCESS_WITH_INFO.
SQLRETURN param_options_internal(Statement* stmt, SQLULEN rows, SQLULEN* processed) {
    const SQLRETURN size = set_stmt_attr_internal(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows));
    if (!SQL_SUCCEEDED(size)) return size;
    // The attribute takes the address, not a value: the count is delivered there when the
    // statement is executed, so the application must keep that variable alive until then.
    const SQLRETURN pointer = set_stmt_attr_internal(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed);
    if (!SQL_SUCCEEDED(pointer)) return pointer;
    return size == SQL_SUCCESS_WITH_INFO || pointer == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// "00000" and an empty message: the end of an SQLError sequence.
SQLRETURN sqlerror_end(ErrorHeader* diag, SQLCHAR* sqlstate, SQLCHAR* message, SQLSMALLINT buffer_length) {
    // A place of -1 means that no sequence is under way, so the next SQLError on this handle
    // counts the records afresh.
    diag->sqlerror_next = -1;
    // Six bytes are the five characters and the terminating null, so the caller's state buffer
    // must hold at least six. The native error and the text length are not written at the end of a
    // sequence.
    if (sqlstate) std::memcpy(sqlstate, "00000", 6);
    if (message && buffer_length > 0) message[0] = '\0';
    return SQL_NO_DATA;
}

// Each handle's header keeps its own place in the sequence, so that
// sequences on different handles (and threads) never disturb each other.
// The place is read and moved under the diagnostics lock, which the record
// readers take too.
SQLRETURN sqlerror_internal(SQLHENV environment, SQLHDBC connection, SQLHSTMT statement, SQLCHAR* sqlstate,
                            SQLINTEGER* native_error, SQLCHAR* message, SQLSMALLINT buffer_length,
                            SQLSMALLINT* text_length) {
    SQLSMALLINT type = SQL_HANDLE_STMT;
    SQLHANDLE handle = statement;
    ErrorHeader* diag = nullptr;
    // The most specific handle wins: a statement hides a connection, and a connection hides an
    // environment. An invalid statement handle does not fall back to the others; diag stays null
    // and the call ends with SQL_INVALID_HANDLE.
    if (statement) {
        if (Statement* s = as_stmt(statement)) diag = s->diag;
    } else if (connection) {
        type = SQL_HANDLE_DBC, handle = connection;
        if (Connection* c = as_dbc(connection)) diag = c->diag;
    } else if (environment) {
        type = SQL_HANDLE_ENV, handle = environment;
        if (Environment* e = as_env(environment)) diag = e->diag;
    } else {
        // With all three handles null there is no header to read or to post on, so this is a plain
        // error and not an invalid handle.
        return SQL_ERROR;
    }
    if (!diag) return SQL_INVALID_HANDLE;

    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    // sqlerror_next is negative before a sequence, otherwise the number of the record due next.
    // With three records the first call sets it to 3, returns record 3 and leaves 2. After record
    // 1 it is 0, so the fourth call returns SQL_NO_DATA and sets it back to -1.
    if (diag->sqlerror_next < 0) {
        SQLINTEGER count = 0;
        // Record number 0 addresses the header, where the count of records is kept. If this fails,
        // sqlerror_next stays negative and the next call tries the count again.
        const SQLRETURN rc = get_diag_field_internal(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
        if (!SQL_SUCCEEDED(rc)) return rc;
        diag->sqlerror_next = count;
    }
    if (diag->sqlerror_next == 0) return sqlerror_end(diag, sqlstate, message, buffer_length);
    // The place moves on before the record is read and whatever the result. A message cut short by
    // a small buffer is therefore not offered again; the next call goes on to the record below.
    const SQLSMALLINT record = static_cast<SQLSMALLINT>(diag->sqlerror_next--);
    const SQLRETURN rc =
        get_diag_rec_internal(type, handle, record, sqlstate, native_error, message, buffer_length, text_length);
    // The count was taken when the sequence began, and the handle may hold fewer records by now. A
    // missing record is then treated as the regular end, which also resets the place.
    if (rc == SQL_NO_DATA) return sqlerror_end(diag, sqlstate, message, buffer_length);
    // The record reader has put its state into the caller's buffer, which serves as both source
    // and target of the mapping. memmove is used because it stays correct even if the mapped text
    // lies in that same buffer, where memcpy would not allow an overlap.
    if (sqlstate && SQL_SUCCEEDED(rc)) {
        const char* odbc2 = map_sqlstate_odbc2(reinterpret_cast<const char*>(sqlstate));
        std::memmove(sqlstate, odbc2, 6);
    }
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------
// Handles and transactions

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
    const SQLRETURN rc = alloc_handle_internal(ODBC_CALL("SQLAllocEnv", SQL_API_SQLALLOCENV, "( %p )",
                                                         static_cast<void*>(EnvironmentHandle)),
                                               SQL_HANDLE_ENV, SQL_NULL_HANDLE, EnvironmentHandle, false);
    // An ODBC 2 application never sets the version; its diagnostics then
    // carry ODBC 2 states.
    if (SQL_SUCCEEDED(rc))
        if (Environment* env = as_env(*EnvironmentHandle)) {
            // The allocation call has returned by now, so the new environment is changed under its
            // own lock. The result of setting the version is not looked at: the caller gets the
            // allocation's return code.
            handle_lock lock(env->lock);
            set_env_attr_internal(env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2);
        }
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
    // The environment is the parent handle here, as the connection is in SQLAllocStmt. SQLAllocEnv
    // passes SQL_NULL_HANDLE because an environment has no parent.
    return alloc_handle_internal(ODBC_CALL("SQLAllocConnect", SQL_API_SQLALLOCCONNECT, "( %h, %p )",
                                           EnvironmentHandle, static_cast<void*>(ConnectionHandle)),
                                 SQL_HANDLE_DBC, EnvironmentHandle, ConnectionHandle, false);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
    return alloc_handle_internal(ODBC_CALL("SQLAllocStmt", SQL_API_SQLALLOCSTMT, "( %h, %p )", ConnectionHandle,
                                           static_cast<void*>(StatementHandle)),
                                 SQL_HANDLE_STMT, ConnectionHandle, StatementHandle, false);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
    // ODBC 2 has one function for each kind of handle; the type constant given here is what tells
    // the shared routine which kind to free.
    return free_handle_internal(ODBC_CALL("SQLFreeEnv", SQL_API_SQLFREEENV, "( %h )", EnvironmentHandle),
                                SQL_HANDLE_ENV, EnvironmentHandle);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
    return free_handle_internal(ODBC_CALL("SQLFreeConnect", SQL_API_SQLFREECONNECT, "( %h )", ConnectionHandle),
                                SQL_HANDLE_DBC, ConnectionHandle);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLTransact(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLUSMALLINT CompletionType) {
    // The call record is kept in a local because three different exits use it: the two transaction
    // paths and the plain error.
    const entry_point call = ODBC_CALL("SQLTransact", SQL_API_SQLTRANSACT, "( %h, %h, %u )", EnvironmentHandle,
                                       ConnectionHandle, CompletionType);
    const SQLSMALLINT completion = static_cast<SQLSMALLINT>(CompletionType);
    // A connection takes precedence over an environment, so if both are given the transaction is
    // ended for that connection alone. The environment is used only when the connection handle is
    // null.
    if (ConnectionHandle) return end_tran_internal(call, SQL_HANDLE_DBC, ConnectionHandle, completion);
    if (EnvironmentHandle) return end_tran_internal(call, SQL_HANDLE_ENV, EnvironmentHandle, completion);
    // Without a handle no shared routine takes over the call record, so the call is ended here
    // through leave.
    return call.leave(SQL_ERROR);
}

// ---------------------------------------------------------------------------
// Options

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
    // The entry flags depend on the option and are worked out before the entry routine starts. The
    // functions that read options pass no such flags.
    return dbc_entry(ODBC_CALL("SQLSetConnectOption", SQL_API_SQLSETCONNECTOPTION, "( %h, %u, %p )",
                               ConnectionHandle, Option, reinterpret_cast<void*>(Value)),
                     ConnectionHandle,
                     [&](Connection* dbc) { return set_connect_option_internal(dbc, Option, Value); },
                     connect_attr_entry_flags(Option));
}

// A text option's value is 16-bit text here.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
    return dbc_entry(ODBC_CALL("SQLSetConnectOptionW", SQL_API_SQLSETCONNECTOPTION, "( %h, %u, %p )",
                               ConnectionHandle, Option, reinterpret_cast<void*>(Value)),
                     ConnectionHandle,
                     [&](Connection* dbc) {
                         // Integer options need no conversion, and a null value has no text to
                         // convert. Both take the same path as the narrow function.
                         if (!is_text_option(Option) || !Value) return set_connect_option_internal(dbc, Option, Value);
                         return with_utf8_text(reinterpret_cast<const SQLWCHAR*>(Value), SQL_NTS, dbc->diag,
                                               [&](const SQLCHAR* text, SQLINTEGER) {
                                                   // The address of the UTF-8 copy takes the place of
                                                   // the caller's value. The length given to the
                                                   // callback is left unused, because the option core
                                                   // reads a text up to its terminating null.
                                                   return set_connect_option_internal(
                                                       dbc, Option, reinterpret_cast<SQLULEN>(text));
                                               });
                     },
                     connect_attr_entry_flags(Option));
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
    return dbc_entry(ODBC_CALL("SQLGetConnectOption", SQL_API_SQLGETCONNECTOPTION, "( %h, %u, %p )",
                               ConnectionHandle, Option, Value),
                     ConnectionHandle,
                     [&](Connection* dbc) { return get_connect_option_internal(dbc, Option, Value); });
}

// A text answer fills the option buffer (SQL_MAX_OPTION_STRING_LENGTH bytes)
// with UTF-16, cut at a character.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
    return dbc_entry(ODBC_CALL("SQLGetConnectOptionW", SQL_API_SQLGETCONNECTOPTION, "( %h, %u, %p )",
                               ConnectionHandle, Option, Value),
                     ConnectionHandle, [&](Connection* dbc) {
                         // Integer answers are written straight to the caller's variable; only
                         // texts need the conversion below.
                         if (!is_text_option(Option)) return get_connect_option_internal(dbc, Option, Value);
                         // ODBC 2 offers no way to return the text's length, so the length pointer
                         // is null. The cast gives that null a type, from which the helper can
                         // tell the kind of integer the length is.
                         return wide_text_output(dbc->diag, Value, option_text_buffer, static_cast<SQLINTEGER*>(nullptr),
                                                 0, wide_answer::text,
                                                 [&](void* out, SQLINTEGER out_length, SQLINTEGER* length, int* text) {
                                                     // The attribute core is called directly, not through
                                                     // get_connect_option_internal, because the helper
                                                     // supplies its own buffer and size and needs back
                                                     // the length and the text flag, which that function
                                                     // discards.
                                                     return get_connect_attr_internal(dbc, Option, out, out_length,
                                                                                      length, text);
                                                 });
                     });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLULEN Value) {
    return stmt_entry(ODBC_CALL("SQLSetStmtOption", SQL_API_SQLSETSTMTOPTION, "( %h, %u, %p )", StatementHandle,
                                Option, reinterpret_cast<void*>(Value)),
                      StatementHandle, [&](Statement* stmt) {
                          // The value goes on as a pointer-sized integer, whichever of the two the
                          // option calls for.
                          return set_stmt_attr_internal(stmt, Option, reinterpret_cast<SQLPOINTER>(Value));
                      });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
    return stmt_entry(ODBC_CALL("SQLGetStmtOption", SQL_API_SQLGETSTMTOPTION, "( %h, %u, %p )", StatementHandle,
                                Option, Value),
                      StatementHandle, [&](Statement* stmt) {
                          // The current row's bookmark, as ODBC 2 knew it: a 32-bit number.
                          // A reading of its own, whole every time, not a piece of
                          // SQLGetData's: the place SQLGetData has reached stays, unless
                          // the call had to load the cursor's row.
                          if (Option == SQL_GET_BOOKMARK) {
                              // Both values are saved before the read: the column SQLGetData has
                              // reached and the row it belongs to. Afterwards they show whether
                              // that place still means anything.
                              const int32_t column = stmt->getdata_column;
                              const int64_t row = stmt->rowset ? stmt->rowset->values_row : 0;
                              // Clearing the place makes this a fresh read. Otherwise an earlier
                              // partial read of column 0 could be taken up where it stopped.
                              stmt->getdata_column = -1;
                              // Column 0 is the bookmark column. The target is a fixed-size 32-bit
                              // integer, so no buffer length is needed and 0 is given.
                              const SQLRETURN rc = get_data_internal(stmt, 0, SQL_C_LONG, Value, 0, nullptr);
                              // The saved place is good only for the row it was taken on. If
                              // column 3 was reached on row 7 and row 7 is still loaded, 3 is put
                              // back; if the read loaded row 8, the place is cleared so that
                              // SQLGetData starts anew there.
                              if (!stmt->rowset || stmt->rowset->values_row == row) stmt->getdata_column = column;
                              else stmt->getdata_column = -1;
                              return rc;
                          }
                          // The ODBC 2 call has neither a buffer length nor a length output, hence
                          // 0 and null.
                          return get_stmt_attr_internal(stmt, Option, Value, 0, nullptr);
                      });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT StatementHandle, SQLUSMALLINT Concurrency, SQLLEN KeysetSize,
                                      SQLUSMALLINT RowsetSize) {
    return stmt_entry(ODBC_CALL("SQLSetScrollOptions", SQL_API_SQLSETSCROLLOPTIONS, "( %h, %u, %p, %u )",
                                StatementHandle, Concurrency, reinterpret_cast<void*>(KeysetSize), RowsetSize),
                      StatementHandle, [&](Statement* stmt) {
                          // The whole sequence of attribute settings runs inside one entry call,
                          // so the application sees a single return code for it.
                          return set_scroll_options_internal(stmt, Concurrency, KeysetSize, RowsetSize);
                      });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLParamOptions(SQLHSTMT StatementHandle, SQLULEN Rows, SQLULEN* RowsProcessed) {
    return stmt_entry(ODBC_CALL("SQLParamOptions", SQL_API_SQLPARAMOPTIONS, "( %h, %p, %p )", StatementHandle,
                                reinterpret_cast<void*>(Rows), static_cast<void*>(RowsProcessed)),
                      StatementHandle,
                      [&](Statement* stmt) { return param_options_internal(stmt, Rows, RowsProcessed); });
}

// ---------------------------------------------------------------------------
// Parameters and description

namespace {

// SQLSetParam and SQLBindParam: an input parameter, told apart by the
// buffer length they give the core.
SQLRETURN bind_param(const entry_point& call, SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT c_type,
                     SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT scale, SQLPOINTER value,
                     SQLLEN buffer_length, SQLLEN* indicator) {
    // The call record is built by each export and passed in, so that each call is entered under
    // its own function name and number.
    return stmt_entry(call, handle, [&](Statement* stmt) {
        // The checked form is used because these exports need the same state checks as
        // SQLBindParameter; bind_parameter_internal alone would leave them out.
        return bind_parameter_checked(stmt, number, SQL_PARAM_INPUT, c_type, sql_type, column_size, scale, value,
                                      buffer_length, indicator);
    });
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT ValueType,
                              SQLSMALLINT ParameterType, SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                              SQLPOINTER ParameterValue, SQLLEN* StrLen_or_Ind) {
    // SQLSetParam has no argument for the buffer length, so SQL_SETPARAM_VALUE_MAX is given in its
    // place.
    return bind_param(ODBC_CALL("SQLSetParam", SQL_API_SQLSETPARAM, "( %h, %u, %i, %i, %p, %i, %p, %p )",
                                StatementHandle, ParameterNumber, ValueType, ParameterType,
                                reinterpret_cast<void*>(LengthPrecision), ParameterScale, ParameterValue,
                                static_cast<void*>(StrLen_or_Ind)),
                      StatementHandle, ParameterNumber, ValueType, ParameterType, LengthPrecision, ParameterScale,
                      ParameterValue, SQL_SETPARAM_VALUE_MAX, StrLen_or_Ind);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBindParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT ValueType,
                               SQLSMALLINT ParameterType, SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                               SQLPOINTER ParameterValue, SQLLEN* StrLen_or_Ind) {
    // The same arguments as SQLSetParam, but with a buffer length of 0. Keep the two values apart,
    // since nothing else that reaches the core distinguishes the functions.
    return bind_param(ODBC_CALL("SQLBindParam", SQL_API_SQLBINDPARAM, "( %h, %u, %i, %i, %p, %i, %p, %p )",
                                StatementHandle, ParameterNumber, ValueType, ParameterType,
                                reinterpret_cast<void*>(LengthPrecision), ParameterScale, ParameterValue,
                                static_cast<void*>(StrLen_or_Ind)),
                      StatementHandle, ParameterNumber, ValueType, ParameterType, LengthPrecision, ParameterScale,
                      ParameterValue, 0, StrLen_or_Ind);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColAttributes(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT DescType,
                                   SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                   SQLLEN* NumericAttribute) {
    return stmt_entry(ODBC_CALL("SQLColAttributes", SQL_API_SQLCOLATTRIBUTES, "( %h, %u, %u, %p, %i, %p, %p )",
                                StatementHandle, ColumnNumber, DescType, CharacterAttribute, BufferLength,
                                static_cast<void*>(StringLength), static_cast<void*>(NumericAttribute)),
                      StatementHandle, [&](Statement* stmt) {
                          // Both directions are translated: the field identifier on the way in,
                          // and the date and time type codes on the way out.
                          const SQLRETURN rc =
                              col_attribute_internal(stmt, ColumnNumber, col_attributes_field(DescType),
                                                     CharacterAttribute, BufferLength, StringLength, NumericAttribute,
                                                     nullptr);
                          // This takes DescType as the caller gave it, not the translated field,
                          // because the test inside is against the ODBC 2 identifier.
                          odbc2_type_codes(DescType, rc, NumericAttribute);
                          return rc;
                      });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT DescType,
                                    SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                    SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) {
    return stmt_entry(
        ODBC_CALL("SQLColAttributesW", SQL_API_SQLCOLATTRIBUTES, "( %h, %u, %u, %p, %i, %p, %p )", StatementHandle,
                  ColumnNumber, DescType, CharacterAttribute, BufferLength, static_cast<void*>(StringLength),
                  static_cast<void*>(NumericAttribute)),
        StatementHandle, [&](Statement* stmt) {
            // The buffer length counts bytes.
            const SQLRETURN rc = wide_text_output(
                stmt->diag, CharacterAttribute, BufferLength, StringLength, 0, wide_answer::text_or_number,
                [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int* text) {
                    // A numeric answer goes directly to the caller's NumericAttribute, while a
                    // text goes to the helper's buffer. The text flag tells the helper which of
                    // the two it got, so that only a text is converted to UTF-16.
                    return col_attribute_internal(stmt, ColumnNumber, col_attributes_field(DescType), out, out_length,
                                                  length, NumericAttribute, text);
                });
            // The number was written by the core inside the callback, so the type codes can be
            // exchanged only now, after the helper has returned.
            odbc2_type_codes(DescType, rc, NumericAttribute);
            return rc;
        });
}

// ---------------------------------------------------------------------------
// Diagnostics

// Each call returns one record of the handle, the last first, then
// SQL_NO_DATA with "00000"; the call after that starts again. Reading
// diagnostics clears none.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle,
                           SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                           SQLSMALLINT* TextLength) {
    // Three handles of different kinds may be given, so no entry routine for a single kind fits.
    // The choice of handle, its validation and the locking are done in sqlerror_internal.
    return unlocked_entry(ODBC_CALL("SQLError", SQL_API_SQLERROR, "( %h, %h, %h, %p, %p, %p, %i, %p )",
                                    EnvironmentHandle, ConnectionHandle, StatementHandle, static_cast<void*>(Sqlstate),
                                    static_cast<void*>(NativeError), static_cast<void*>(MessageText), BufferLength,
                                    static_cast<void*>(TextLength)),
                          [&] {
                              return sqlerror_internal(EnvironmentHandle, ConnectionHandle, StatementHandle, Sqlstate,
                                                       NativeError, MessageText, BufferLength, TextLength);
                          });
}
