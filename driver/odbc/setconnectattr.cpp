// SQLSetConnectAttr and SQLSetConnectAttrW. Statement attributes given to a
// connection are kept in its template statement for statements allocated
// later.
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>

namespace {

const char source[] = "setconnectattr";

int32_t low32(SQLPOINTER value) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(value)); }

// The statement attributes a connection keeps for its later statements.
bool is_template_attribute(SQLINTEGER attribute) {
    switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: case SQL_ATTR_CURSOR_SCROLLABLE: case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS: case SQL_ATTR_NOSCAN: case SQL_ATTR_MAX_LENGTH: case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY: case SQL_ATTR_KEYSET_SIZE: case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA: case SQL_ATTR_USE_BOOKMARKS: case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return true;
    default:
        return false;
    }
}

// Replaces a text the connection owns by a copy of `value` (none for a null
// value). With SQL_NTS the text runs to its terminator, with a length of 0
// or more it is that many bytes, so an unterminated buffer is never read
// past its length.
SQLRETURN replace_text(Connection* dbc, char** field, SQLPOINTER value, SQLINTEGER length,
                       const char* name = nullptr) {
    const char* text = static_cast<const char*>(value);
    size_t n = 0;
    if (text) {
        if (length == SQL_NTS) n = std::strlen(text);
        else if (length >= 0) n = static_cast<size_t>(length);
        else return post_error(dbc->diag, diag_state::buffer_length);
    }
    // A text that names something on the server is checked; one that names
    // a file or library here is the system's business.
    if (name && refuse_ill_formed(dbc->diag, diag_state::ill_formed_attribute, name, text, n)) return SQL_ERROR;
    if (*field) tv_mem_free(dbc->memory, *field);
    *field = nullptr;
    if (!text) return SQL_SUCCESS;
    char* copy = static_cast<char*>(tv_mem_alloc(dbc->memory, n + 1));
    if (!copy) return post_error(dbc->diag, diag_state::memory);
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    *field = copy;
    return SQL_SUCCESS;
}

// Switching autocommit on ends the open transaction. Its outcome does not
// change the attribute call's; a connection not yet connected has nothing
// to commit.
void commit_for_autocommit(Connection* dbc) {
    if (dbc->state >= DBC_CONNECTED) dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLENDTRAN, SQL_COMMIT);
}

} // namespace

SQLRETURN set_connect_attr_internal(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER string_length) {
    int step = dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLSETCONNECTATTR, attribute);
    if (step < 0) return SQL_ERROR;
    // A warning from a transaction the step ended stays visible.
    const SQLRETURN done = step == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    int32_t v = low32(value);
    switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
        dbc->async_enable = v;
        if (v == SQL_ASYNC_ENABLE_ON && !can_connect_async()) {
            dbc->async_enable = SQL_ASYNC_ENABLE_OFF;
            return post_error(dbc->diag, diag_state::function_not_supported);
        }
        return done;
    case SQL_ATTR_ACCESS_MODE: dbc->access_mode = v; return done;
    case SQL_ATTR_AUTOCOMMIT:
        dbc->autocommit = v;
        if (v == SQL_AUTOCOMMIT_ON) commit_for_autocommit(dbc);
        return done;
    case SQL_ATTR_LOGIN_TIMEOUT: dbc->login_timeout = v; return done;
    case SQL_ATTR_TRACE: dbc->trace = v; return done;
    case SQL_ATTR_TRACEFILE: {
        SQLRETURN rc = replace_text(dbc, &dbc->tracefile, value, string_length);
        return rc == SQL_SUCCESS ? done : rc;
    }
    case SQL_ATTR_TRANSLATE_LIB: {
        SQLRETURN rc = replace_text(dbc, &dbc->translate_lib, value, string_length);
        return rc == SQL_SUCCESS ? done : rc;
    }
    case SQL_ATTR_TRANSLATE_OPTION: dbc->translate_option = v; return done;
    case SQL_ATTR_TXN_ISOLATION:
        // The back-ends have no isolation levels: reads see whatever is there.
        dbc->txn_isolation = dbc->txn_isolation_fixed ? SQL_TXN_READ_UNCOMMITTED : v;
        return done;
    case SQL_ATTR_CURRENT_CATALOG: {
        // The catalog names the database every later statement reads.
        SQLRETURN rc = replace_text(dbc, &dbc->current_catalog, value, string_length, "the catalog name");
        return rc == SQL_SUCCESS ? done : rc;
    }
    case SQL_ATTR_ODBC_CURSORS: dbc->odbc_cursors = v; return done;
    case SQL_ATTR_QUIET_MODE: dbc->quiet_mode = reinterpret_cast<intptr_t>(value); return done;
    case SQL_ATTR_PACKET_SIZE: dbc->packet_size = v; return done;
    case SQL_ATTR_CONNECTION_TIMEOUT: dbc->connection_timeout = v; return done;
    case SQL_ATTR_METADATA_ID:
        dbc->metadata_id = v;
        dbc->template_statement->metadata_id = v;
        return done;
    case 1041:
    case 1042:
        return done;
    default:
        if (is_template_attribute(attribute) && store_statement_field(dbc->template_statement, attribute, value))
            return done;
        // SQL_ATTR_CONNECTION_DEAD and SQL_ATTR_AUTO_IPD among them: they
        // can only be read.
        return post_error(dbc->diag, diag_state::attribute_value);
    }
}

bool is_text_attribute(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_TRANSLATE_LIB ||
           attribute == SQL_ATTR_CURRENT_CATALOG;
}

// Switching autocommit may commit the transaction a running job works in.
unsigned connect_attr_entry_flags(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_AUTOCOMMIT ? ENTRY_REFUSED_DURING_JOBS : ENTRY_PLAIN;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER StringLength) {
    return dbc_entry(ODBC_CALL("SQLSetConnectAttr", SQL_API_SQLSETCONNECTATTR, "( %h, %I, %p, %I )", ConnectionHandle,
                               Attribute, Value, StringLength),
                     ConnectionHandle,
                     [&](Connection* dbc) { return set_connect_attr_internal(dbc, Attribute, Value, StringLength); },
                     connect_attr_entry_flags(Attribute));
}

// The driver manager hands a Unicode application's text values over as
// 16-bit text, with their length in bytes; the core keeps UTF-8.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                     SQLINTEGER StringLength) {
    return dbc_entry(ODBC_CALL("SQLSetConnectAttrW", SQL_API_SQLSETCONNECTATTR, "( %h, %I, %p, %I )",
                               ConnectionHandle, Attribute, Value, StringLength),
                     ConnectionHandle,
                     [&](Connection* dbc) {
                         if (!is_text_attribute(Attribute) || !Value || (StringLength < 0 && StringLength != SQL_NTS))
                             return set_connect_attr_internal(dbc, Attribute, Value, StringLength);
                         const SQLINTEGER units = StringLength == SQL_NTS ? SQL_NTS : StringLength / 2;
                         auto core = [&](const SQLCHAR* text, SQLINTEGER length) {
                             return set_connect_attr_internal(dbc, Attribute, const_cast<SQLCHAR*>(text), length);
                         };
                         if (Attribute == SQL_ATTR_CURRENT_CATALOG)
                             return with_core_checked_text(static_cast<const SQLWCHAR*>(Value), units, core);
                         return with_utf8_text(static_cast<const SQLWCHAR*>(Value), units, dbc->diag, core);
                     },
                     connect_attr_entry_flags(Attribute));
}
