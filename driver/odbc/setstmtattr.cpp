// SQLSetStmtAttr and SQLSetStmtAttrW (one entry: no statement attribute is a
// text).
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"

namespace {

// Stores statement attributes, either in the statement itself or in the descriptor that ODBC
// assigns them to. Both exports lead to set_stmt_attr_internal, which checks the sequence rules,
// offers the attribute to store_statement_field, and handles what that declines in its own switch.
// Row and parameter attributes go through the current descriptors (cur_ard, cur_apd, cur_ird,
// cur_ipd), so choosing another application descriptor changes where later calls write.
const char source[] = "setstmtattr";

// Integer attributes travel inside the pointer argument; the low 32 bits are the value, and
// nothing is dereferenced.
int32_t low32(SQLPOINTER value) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(value)); }

// Choosing a cursor type also chooses what that cursor can do.
void apply_cursor_type(Statement* stmt) {
    // Runs after the new cursor_type is stored, and overwrites what the application set earlier
    // for these fields. An application that wants its own concurrency with a static cursor must
    // therefore set it after the type.
    switch (stmt->cursor_type) {
    // A dynamic cursor is given the same abilities as a forward-only one, though cursor_type still
    // holds the dynamic value.
    case SQL_CURSOR_FORWARD_ONLY:
    case SQL_CURSOR_DYNAMIC:
        stmt->cursor_scrollable = SQL_NONSCROLLABLE;
        stmt->cursor_sensitivity = SQL_INSENSITIVE;
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        break;
    // Concurrency is left as it was, unlike in the other cases, so a keyset cursor keeps the
    // application's choice.
    case SQL_CURSOR_KEYSET_DRIVEN:
        stmt->cursor_scrollable = SQL_SCROLLABLE;
        stmt->cursor_sensitivity = SQL_SENSITIVE;
        break;
    case SQL_CURSOR_STATIC:
        stmt->cursor_scrollable = SQL_SCROLLABLE;
        stmt->cursor_sensitivity = SQL_INSENSITIVE;
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        break;
    // An unknown type stays stored in cursor_type but changes none of the dependent fields.
    default:
        break;
    }
}

// The application descriptor a statement is to use for SQL_ATTR_APP_ROW_DESC
// or SQL_ATTR_APP_PARAM_DESC: its own implicit one for a null handle, else
// a descriptor the application allocated on the same connection (or the
// implicit one itself). Null after posting why the value is refused, so the
// statement is never left without a current descriptor.
Descriptor* chosen_app_desc(Statement* stmt, SQLPOINTER value, Descriptor* implicit) {
    if (!value) return implicit;
    Descriptor* desc = as_desc(value);
    // Short-circuits on a null result, so the connection is compared only for a handle that
    // as_desc accepted.
    if (!desc || desc->connection != stmt->connection) {
        post_error(stmt->diag, diag_state::attribute_value);
        return nullptr;
    }
    // An implicit descriptor serves just the one role it was made for. Passing a statement's own
    // apd as its row descriptor is refused here, as is the implicit descriptor of another
    // statement.
    if (desc->implicit && desc != implicit) {
        post_error(stmt->diag, diag_state::implicit_descriptor);
        return nullptr;
    }
    return desc;
}

} // namespace

// Stores the attributes that live in the statement and returns false for the rest, with nothing
// changed or posted. It makes no state check, so a caller that needs the sequence rules must apply
// them first.
bool store_statement_field(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value) {
    int32_t v = low32(value);
    switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: stmt->cursor_sensitivity = v; return true;
    case SQL_ATTR_CURSOR_SCROLLABLE: stmt->cursor_scrollable = v; return true;
    case SQL_ATTR_QUERY_TIMEOUT:
        // A call of the statement waiting for the connection's lock reads it.
        std::atomic_ref<int32_t>(stmt->query_timeout).store(v, std::memory_order_relaxed);
        return true;
    case SQL_ATTR_MAX_ROWS: stmt->max_rows = v; return true;
    case SQL_ATTR_NOSCAN: stmt->noscan = v; return true;
    case SQL_ATTR_MAX_LENGTH: stmt->max_length = v; return true;
    // The type is stored before apply_cursor_type, which reads it from the statement.
    case SQL_ATTR_CURSOR_TYPE:
        stmt->cursor_type = v;
        apply_cursor_type(stmt);
        return true;
    case SQL_ATTR_CONCURRENCY: stmt->concurrency = v; return true;
    case SQL_ATTR_KEYSET_SIZE: stmt->keyset_size = v; return true;
    case SQL_ATTR_SIMULATE_CURSOR: stmt->simulate_cursor = v; return true;
    case SQL_ATTR_RETRIEVE_DATA: stmt->retrieve_data = v; return true;
    case SQL_ATTR_USE_BOOKMARKS: stmt->use_bookmarks = v; return true;
    case SQL_ATTR_ENABLE_AUTO_IPD: stmt->enable_auto_ipd = v; return true;
    // Takes the whole pointer, not v, which would lose the upper half of a 64-bit address.
    case SQL_ATTR_FETCH_BOOKMARK_PTR: stmt->fetch_bookmark_ptr = static_cast<SQLLEN*>(value); return true;
    default: return false;
    }
}

// The state check comes first, so a refused call stores nothing. Cursor attributes such as type
// and concurrency pass just in the allocated state: a prepared statement gets HY010 and an open
// cursor 24000.
SQLRETURN set_stmt_attr_internal(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value) {
    if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLSETSTMTATTR, attribute) < 0) return SQL_ERROR;
    if (store_statement_field(stmt, attribute, value)) return SQL_SUCCESS;
    int32_t v = low32(value);
    switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
        // Asynchronous execution is chosen per connection only.
        if (v == SQL_ASYNC_ENABLE_ON) return post_error(stmt->diag, diag_state::optional_feature_attribute);
        return SQL_SUCCESS;
    // An explicit descriptor can be current for several statements of a connection, and then they
    // share what is written here.
    case SQL_ATTR_ROW_BIND_TYPE: stmt->cur_ard->bind_type = v; return SQL_SUCCESS;
    // Kept apart from array_size, which SQL_ATTR_ROW_ARRAY_SIZE sets; changing one leaves the
    // other alone.
    case SQL_ROWSET_SIZE: stmt->cur_ard->rowset_size = v; return SQL_SUCCESS;
    case SQL_ATTR_ROW_NUMBER:
    case 1227:
    case 1228:
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: stmt->cur_apd->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: stmt->cur_apd->bind_type = v; return SQL_SUCCESS;
    // array_status_ptr has two meanings: in an application descriptor it is the array the
    // application fills to say which sets to process, in an implementation descriptor the one the
    // driver fills with results. The row attributes below split the same way between cur_ard and
    // cur_ird.
    case SQL_ATTR_PARAM_OPERATION_PTR:
        stmt->cur_apd->array_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
        stmt->cur_ipd->array_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        stmt->cur_ipd->rows_processed_ptr = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE: stmt->cur_apd->array_size = v; return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: stmt->cur_ard->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
        stmt->cur_ard->array_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
        stmt->cur_ird->array_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        stmt->cur_ird->rows_processed_ptr = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE: stmt->cur_ard->array_size = v; return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC:
        // A null value brings back the statement's own stmt->ard. Bindings made in the descriptor
        // being replaced stay with it.
        if (Descriptor* desc = chosen_app_desc(stmt, value, stmt->ard)) {
            stmt->cur_ard = desc;
            return SQL_SUCCESS;
        }
        // chosen_app_desc has posted the reason, and cur_ard still points to the former
        // descriptor.
        return SQL_ERROR;
    case SQL_ATTR_APP_PARAM_DESC:
        if (Descriptor* desc = chosen_app_desc(stmt, value, stmt->apd)) {
            stmt->cur_apd = desc;
            return SQL_SUCCESS;
        }
        return SQL_ERROR;
    case SQL_ATTR_METADATA_ID: stmt->metadata_id = v; return SQL_SUCCESS;
    default:
        // SQL_GET_BOOKMARK and the implementation descriptors among them.
        return post_error(stmt->diag, diag_state::information_type);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER StringLength) {
    // The narrow and wide exports differ just in the logged name, and StringLength is logged but
    // not used.
    return stmt_entry(ODBC_CALL("SQLSetStmtAttr", SQL_API_SQLSETSTMTATTR, "( %h, %I, %p, %I )", StatementHandle,
                                Attribute, Value, StringLength),
                      StatementHandle, [&](Statement* stmt) { return set_stmt_attr_internal(stmt, Attribute, Value); });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                  SQLINTEGER StringLength) {
    return stmt_entry(ODBC_CALL("SQLSetStmtAttrW", SQL_API_SQLSETSTMTATTR, "( %h, %I, %p, %I )", StatementHandle,
                                Attribute, Value, StringLength),
                      StatementHandle, [&](Statement* stmt) { return set_stmt_attr_internal(stmt, Attribute, Value); });
}
