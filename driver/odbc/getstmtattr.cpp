// SQLGetStmtAttr and SQLGetStmtAttrW (one entry: no statement attribute is a
// text).
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"

#include <cstring>

namespace {

// Answers a request for one statement attribute. After a state check, a switch maps the attribute
// to a field of the statement or of one of its four current descriptors, and the answer leaves
// through write_int or write_pointer, which both end in write_word. An attribute the switch does
// not list posts an error and writes nothing. The narrow and the wide export hand the same core
// the same arguments through stmt_entry.
const char source[] = "getstmtattr";

// Every answer is one 64-bit word: a 32-bit field zero-extended (length 4),
// a pointer as it is (length 8).
SQLRETURN write_word(uint64_t word, SQLINTEGER width, SQLPOINTER value, SQLINTEGER* string_length) {
    // All 8 bytes are stored even when the reported width is 4, so the caller's variable must be a
    // full 64-bit one. A null value skips the store, and the length is still reported.
    if (value) std::memcpy(value, &word, sizeof word);
    if (string_length) *string_length = width;
    return SQL_SUCCESS;
}

// The cast to an unsigned type comes before the widening, so the upper half is zero: a field of -1
// is answered as 0x00000000FFFFFFFF, not as 64 set bits.
SQLRETURN write_int(int32_t field, SQLPOINTER value, SQLINTEGER* string_length) {
    return write_word(static_cast<uint32_t>(field), 4, value, string_length);
}

// The answer is the address held in the field, not what it points to; a null field is answered as
// a zero word, still with length 8.
SQLRETURN write_pointer(const void* field, SQLPOINTER value, SQLINTEGER* string_length) {
    return write_word(reinterpret_cast<uintptr_t>(field), 8, value, string_length);
}

} // namespace

// The buffer length has no name because nothing here reads it: the answers have a fixed size. A
// negative result of the state check ends the call before either output is touched.
SQLRETURN get_stmt_attr_internal(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                 SQLINTEGER* string_length) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLGETSTMTATTR, attribute) < 0) return SQL_ERROR;
    switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: return write_int(stmt->cursor_sensitivity, value, string_length);
    case SQL_ATTR_CURSOR_SCROLLABLE: return write_int(stmt->cursor_scrollable, value, string_length);
    case SQL_ATTR_QUERY_TIMEOUT: return write_int(stmt->query_timeout, value, string_length);
    case SQL_ATTR_MAX_ROWS: return write_int(stmt->max_rows, value, string_length);
    case SQL_ATTR_NOSCAN: return write_int(stmt->noscan, value, string_length);
    case SQL_ATTR_MAX_LENGTH: return write_int(stmt->max_length, value, string_length);
    case SQL_ATTR_ASYNC_ENABLE: return write_int(stmt->async_enable, value, string_length);
    // Row and parameter settings are read through the current descriptor at the time of the call,
    // so the answer changes when another descriptor takes its place.
    case SQL_ATTR_ROW_BIND_TYPE: return write_int(stmt->cur_ard->bind_type, value, string_length);
    case SQL_ATTR_CURSOR_TYPE: return write_int(stmt->cursor_type, value, string_length);
    case SQL_ATTR_CONCURRENCY: return write_int(stmt->concurrency, value, string_length);
    case SQL_ATTR_KEYSET_SIZE: return write_int(stmt->keyset_size, value, string_length);
    // This is rowset_size, a field apart from the array_size that SQL_ATTR_ROW_ARRAY_SIZE answers
    // below. Both start at 1, but a change to one does not show in the other.
    case SQL_ROWSET_SIZE: return write_int(stmt->cur_ard->rowset_size, value, string_length);
    case SQL_ATTR_SIMULATE_CURSOR: return write_int(stmt->simulate_cursor, value, string_length);
    case SQL_ATTR_RETRIEVE_DATA: return write_int(stmt->retrieve_data, value, string_length);
    case SQL_ATTR_USE_BOOKMARKS: return write_int(stmt->use_bookmarks, value, string_length);
    case SQL_ATTR_ROW_NUMBER: return write_int(stmt->row_number, value, string_length);
    case SQL_ATTR_ENABLE_AUTO_IPD: return write_int(stmt->enable_auto_ipd, value, string_length);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return write_pointer(stmt->fetch_bookmark_ptr, value, string_length);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return write_pointer(stmt->cur_apd->bind_offset_ptr, value, string_length);
    case SQL_ATTR_PARAM_BIND_TYPE: return write_int(stmt->cur_apd->bind_type, value, string_length);
    // The same field has two meanings: array_status_ptr is the operation array on an application
    // descriptor (cur_apd, cur_ard) and the status array on an implementation descriptor (cur_ipd,
    // cur_ird).
    case SQL_ATTR_PARAM_OPERATION_PTR: return write_pointer(stmt->cur_apd->array_status_ptr, value, string_length);
    case SQL_ATTR_PARAM_STATUS_PTR: return write_pointer(stmt->cur_ipd->array_status_ptr, value, string_length);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        return write_pointer(stmt->cur_ipd->rows_processed_ptr, value, string_length);
    case SQL_ATTR_PARAMSET_SIZE: return write_int(stmt->cur_apd->array_size, value, string_length);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return write_pointer(stmt->cur_ard->bind_offset_ptr, value, string_length);
    case SQL_ATTR_ROW_OPERATION_PTR: return write_pointer(stmt->cur_ard->array_status_ptr, value, string_length);
    case SQL_ATTR_ROW_STATUS_PTR: return write_pointer(stmt->cur_ird->array_status_ptr, value, string_length);
    case SQL_ATTR_ROWS_FETCHED_PTR: return write_pointer(stmt->cur_ird->rows_processed_ptr, value, string_length);
    case SQL_ATTR_ROW_ARRAY_SIZE: return write_int(stmt->cur_ard->array_size, value, string_length);
    // The four descriptor answers are the addresses of the live records, not copies, so they hold
    // only as long as the descriptor does.
    case SQL_ATTR_APP_ROW_DESC: return write_pointer(stmt->cur_ard, value, string_length);
    case SQL_ATTR_APP_PARAM_DESC: return write_pointer(stmt->cur_apd, value, string_length);
    case SQL_ATTR_IMP_ROW_DESC: return write_pointer(stmt->cur_ird, value, string_length);
    case SQL_ATTR_IMP_PARAM_DESC: return write_pointer(stmt->cur_ipd, value, string_length);
    case SQL_ATTR_METADATA_ID: return write_int(stmt->metadata_id, value, string_length);
    default:
        return post_error(stmt->diag, diag_state::information_type);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return get_stmt_attr_internal(stmt, Attribute, Value, BufferLength, StringLength);
    };
    return stmt_entry(ODBC_CALL("SQLGetStmtAttr", SQL_API_SQLGETSTMTATTR, "( %h, %I, %p, %I, %p )", StatementHandle,
                                Attribute, Value, BufferLength, static_cast<void*>(StringLength)),
                      StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                  SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    // Shares the function id of the narrow form, so both meet the same state check.
    return stmt_entry(ODBC_CALL("SQLGetStmtAttrW", SQL_API_SQLGETSTMTATTR, "( %h, %I, %p, %I, %p )", StatementHandle,
                                Attribute, Value, BufferLength, static_cast<void*>(StringLength)),
                      StatementHandle, [&](Statement* stmt) {
                          return get_stmt_attr_internal(stmt, Attribute, Value, BufferLength, StringLength);
                      });
}
