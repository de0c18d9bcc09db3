// SQLGetConnectAttr and SQLGetConnectAttrW.
#include "attributes.h"
#include "dal.h"
#include "catalogs.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>

namespace {

// Answers a connection attribute as a number or a text, through one switch that both entries
// share. Two helpers write the value and its length in bytes to the caller, and text_flag reports
// which kind was written, so that the wide entry can tell a text to convert from a number to pass
// on. The caller's buffer length plays no part for a number, so the width chosen in each case must
// match the variable the application passes.
const char source[] = "getconnectattr";

// T alone decides how many of the caller's bytes change: int32_t writes 4 and reports 4, SQLULEN
// writes and reports 8 on a 64-bit build. The copy goes through memcpy because nothing guarantees
// that value is aligned for T. Either pointer may be null and is then skipped, so an application
// can ask for the length alone.
template <typename T>
SQLRETURN write_number(T number, SQLPOINTER value, SQLINTEGER* string_length) {
    if (value) std::memcpy(value, &number, sizeof number);
    if (string_length) *string_length = sizeof number;
    return SQL_SUCCESS;
}

// A text attribute's buffer length counts its bytes and may not be
// negative; a number attribute's is not read.
SQLRETURN write_text(Connection* dbc, const char* text, SQLPOINTER value, SQLINTEGER buffer_length,
                     SQLINTEGER* string_length, int* text_flag) {
    // Set ahead of the length check, so the flag already says text when a negative length is
    // refused.
    if (text_flag) *text_flag = 1;
    if (buffer_length < 0) return post_error(dbc->diag, diag_state::buffer_length);
    // An answer of 1 means the text was cut to fit, which the caller learns as a warning, not an
    // error.
    if (copy_str_bufferi(static_cast<char*>(value), buffer_length, string_length, text) == 1)
        return post_warning(dbc->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

} // namespace

SQLRETURN get_connect_attr_internal(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                    SQLINTEGER* string_length, int* text_flag) {
    if (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLGETCONNECTATTR, attribute) < 0) return SQL_ERROR;
    // Number is the starting assumption, and write_text alone changes it.
    if (text_flag) *text_flag = 0;
    switch (attribute) {
    // The attributes an application reads into an SQLULEN: a 32-bit write
    // would leave the upper half of its variable as it was.
    case SQL_ATTR_ASYNC_ENABLE: return write_number<SQLULEN>(dbc->async_enable, value, string_length);
    // The explicit template argument fixes the width written, whatever the type of the field in
    // Connection is.
    case SQL_ATTR_ACCESS_MODE: return write_number<int32_t>(dbc->access_mode, value, string_length);
    case SQL_ATTR_AUTOCOMMIT: return write_number<int32_t>(dbc->autocommit, value, string_length);
    case SQL_ATTR_LOGIN_TIMEOUT: return write_number<int32_t>(dbc->login_timeout, value, string_length);
    case SQL_ATTR_TRACE: return write_number<int32_t>(dbc->trace, value, string_length);
    case SQL_ATTR_TRACEFILE: return write_text(dbc, dbc->tracefile, value, buffer_length, string_length, text_flag);
    case SQL_ATTR_TRANSLATE_LIB:
        return write_text(dbc, dbc->translate_lib, value, buffer_length, string_length, text_flag);
    case SQL_ATTR_TRANSLATE_OPTION: return write_number<int32_t>(dbc->translate_option, value, string_length);
    case SQL_ATTR_TXN_ISOLATION: return write_number<int32_t>(dbc->txn_isolation, value, string_length);
    case SQL_ATTR_CURRENT_CATALOG:
        // The catalog the connection was opened on or the one set since;
        // without either, the first one the server lists.
        if (dbc->state >= DBC_CONNECTED) discover_current_catalog(dbc);
        // Read after the discovery, which may fill the field. Below DBC_CONNECTED there is no
        // server to ask, so the stored catalog is returned as it stands.
        return write_text(dbc, dbc->current_catalog, value, buffer_length, string_length, text_flag);
    case SQL_ATTR_ODBC_CURSORS: return write_number<SQLULEN>(dbc->odbc_cursors, value, string_length);
    // ODBC defines this attribute as a window handle, so it needs the width of a pointer on a
    // 64-bit build.
    case SQL_ATTR_QUIET_MODE: return write_number<int64_t>(dbc->quiet_mode, value, string_length);
    case SQL_ATTR_PACKET_SIZE: return write_number<int32_t>(dbc->packet_size, value, string_length);
    case SQL_ATTR_CONNECTION_TIMEOUT: return write_number<int32_t>(dbc->connection_timeout, value, string_length);
    case SQL_ATTR_CONNECTION_DEAD:
        // Worked out from the link at each call, not kept in a field of the connection.
        return write_number<int32_t>(dal_link_lost(dbc->dal) ? SQL_CD_TRUE : SQL_CD_FALSE, value, string_length);
    // A fixed answer with no field behind it: it cannot vary by connection.
    case SQL_ATTR_AUTO_IPD: return write_number<int32_t>(SQL_TRUE, value, string_length);
    case SQL_ATTR_METADATA_ID: return write_number<int32_t>(dbc->metadata_id, value, string_length);
    default:
        // Statement attributes given to the connection are kept for later
        // statements and not read back here.
        return post_error(dbc->diag, diag_state::attribute_value);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    // The narrow caller gets number and text bytes alike, so it passes no flag. Both helpers and
    // the switch accept the null.
    auto core = [&](Connection* dbc) -> SQLRETURN {
        return get_connect_attr_internal(dbc, Attribute, Value, BufferLength, StringLength, nullptr);
    };
    return dbc_entry(ODBC_CALL("SQLGetConnectAttr", SQL_API_SQLGETCONNECTATTR, "( %h, %I, %p, %I, %p )",
                               ConnectionHandle, Attribute, Value, BufferLength, static_cast<void*>(StringLength)),
                     ConnectionHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                     SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    // wide_text_output supplies the lambda's buffer, length and flag, so the shared code writes
    // narrow text where it is told to and the conversion follows from the flag.
    auto core = [&](Connection* dbc) -> SQLRETURN {
        // The buffer length counts bytes.
        SQLRETURN rc = wide_text_output(dbc->diag, Value, BufferLength, StringLength, 0, wide_answer::text_or_number,
                                        [&](void* out, SQLINTEGER out_length, SQLINTEGER* length, int* text) {
                                            return get_connect_attr_internal(dbc, Attribute, out, out_length,
                                                                             length, text);
                                        });
        return rc;
    };
    return dbc_entry(ODBC_CALL("SQLGetConnectAttrW", SQL_API_SQLGETCONNECTATTR, "( %h, %I, %p, %I, %p )",
                               ConnectionHandle, Attribute, Value, BufferLength, static_cast<void*>(StringLength)),
                     ConnectionHandle, core);
}
