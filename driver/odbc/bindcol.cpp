// SQLBindCol: an application buffer for a result column, kept in the
// statement's current application row descriptor.
#include "entry.h"
#include "extended_type.h"
#include "statetransitions.h"

#include <limits>

namespace {

// Records where the application wants a result column delivered; the target pointer is only stored
// here, nothing is read from or written to it. The export hands a lambda to stmt_entry, which runs
// the core on the statement. The core applies the state transition first, then makes sure the
// record exists, fills it and settles the descriptor's count.
const char source[] = "bindcol";

SQLRETURN bind_col_internal(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                            SQLLEN buffer_length, SQLLEN* length_or_indicator) {
    if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLBINDCOL) < 0) return SQL_ERROR;
    // A descriptor counts its records in 16 bits.
    if (column > std::numeric_limits<int16_t>::max()) return post_error(stmt->diag, diag_state::descriptor_index);
    Descriptor* ard = stmt->cur_ard;
    if (desc_alloc_records(ard, column, stmt->use_bookmarks) != 0) return SQL_ERROR;

    // Taken only after desc_alloc_records has succeeded, since the record may not exist before
    // that.
    DescriptorRecord& r = ard->records[column];
    set_desc_concise_type(target_type, &r, stmt->environment->odbc_version);
    r.parameter_type = SQL_PARAM_OUTPUT;
    r.octet_length = static_cast<int32_t>(buffer_length);
    r.data_ptr = target;
    // One application variable serves both as null indicator and as length, so both pointers get
    // the same address.
    r.indicator_ptr = length_or_indicator;
    r.octet_length_ptr = length_or_indicator;
    // The count only grows here: with a count of 2, binding column 5 makes it 5, and rebinding
    // column 1 then leaves this line without effect.
    if (column > ard->count) ard->count = static_cast<int16_t>(column);
    // Unbinding the last column leaves no trailing unbound records behind.
    desc_recount_bound(ard);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return bind_col_internal(stmt, ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr);
    };
    return stmt_entry(ODBC_CALL("SQLBindCol", SQL_API_SQLBINDCOL, "( %h, %u, %i, %p, %I, %p )", StatementHandle,
                                ColumnNumber, TargetType, TargetValuePtr, static_cast<int32_t>(BufferLength),
                                static_cast<void*>(StrLen_or_IndPtr)), StatementHandle, core);
}
