// SQLDescribeParam.
#include "entry.h"
#include "statetransitions.h"

namespace {

const char source[] = "describeparam";

// The size the type catalogue gives CHAR, VARCHAR and BINARY and their kin.
constexpr int32_t text_type_size = 255;

bool is_interval(int32_t type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }

} // namespace

int32_t statement_marker_count(const Statement* stmt);

SQLRETURN describe_param_internal(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                  SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Descriptor* ipd = stmt->cur_ipd;
    if (number < 1 || number > statement_marker_count(stmt) || !ipd->records || number > ipd->count)
        return post_error(stmt->diag, diag_state::descriptor_index);
    const DescriptorRecord& r = ipd->records[number];
    int32_t param_size = r.display_size;
    int32_t decimal_digits = (r.concise_type == SQL_NUMERIC || r.concise_type == SQL_DECIMAL) ? r.scale : 0;
    switch (r.concise_type) {
    case SQL_TINYINT: case SQL_BIGINT: case SQL_NUMERIC: case SQL_DECIMAL:
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_DOUBLE:
        param_size = r.precision;
        break;
    case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
        param_size = r.display_size;
        decimal_digits = r.precision;
        break;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
        // A column's length is the longest value a sample of its documents
        // held: it describes, it does not limit what may be written. An
        // application that sizes its parameter buffers from this answer gets
        // room for the type's full length.
        param_size = param_size > text_type_size ? param_size : text_type_size;
        break;
    default:
        if (is_interval(r.concise_type)) {
            param_size = r.datetime_interval_precision;
            decimal_digits = r.scale;
        }
        break;
    }
    if (type) *type = r.concise_type;
    if (size) *size = param_size < 0 ? 0 : static_cast<SQLULEN>(param_size);
    if (digits) *digits = static_cast<SQLSMALLINT>(decimal_digits);
    if (nullable) *nullable = r.nullable;
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT* DataTypePtr,
                                   SQLULEN* ParameterSizePtr, SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLDESCRIBEPARAM) < 0)
            return SQL_ERROR;
        return describe_param_internal(stmt, ParameterNumber, DataTypePtr, ParameterSizePtr,
                                                    DecimalDigitsPtr, NullablePtr);
    };
    return stmt_entry(ODBC_CALL("SQLDescribeParam", SQL_API_SQLDESCRIBEPARAM, "( %h, %u, %p, %p, %p, %p )",
                                StatementHandle, static_cast<unsigned>(ParameterNumber),
                                static_cast<void*>(DataTypePtr), static_cast<void*>(ParameterSizePtr),
                                static_cast<void*>(DecimalDigitsPtr), static_cast<void*>(NullablePtr)),
                      StatementHandle, core);
}
