// SQLDescribeParam.
#include "entry.h"
#include "statetransitions.h"
#include "extended_type.h"

namespace {

const char source[] = "describeparam";

// The size the type catalogue gives BINARY and VARBINARY.
constexpr int32_t binary_type_size = 255;

bool is_interval(int32_t type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }

} // namespace

int32_t statement_marker_count(const Statement* stmt);

SQLRETURN describe_param_internal(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                  SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Descriptor* ipd = stmt->cur_ipd;
    if (number < 1 || number > statement_marker_count(stmt) || !ipd->records || number > ipd->count)
        return post_error(stmt->diag, diag_state::descriptor_index);
    const DescriptorRecord& r = ipd->records[number];
    bool sized = false;
    const TypeSizes sizes = record_type_sizes(r, &sized);
    int32_t param_size = sized ? sizes.column_size : r.display_size;
    int32_t decimal_digits = sized ? described_digits(sizes) : 0;
    switch (r.concise_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR:
        // A text field holds text of any length (up to what a document
        // holds): the sample's longest value describes the column, it does
        // not limit what may be written. No finite size would do: a client
        // that sizes a buffer for every row of a parameter array from this
        // answer refuses a longer text, and one sized for a document's worth
        // of text costs megabytes a row. 0, ODBC's size that is not known,
        // has such a client send its text in pieces at execution.
        param_size = 0;
        break;
    case SQL_BINARY: case SQL_VARBINARY:
        param_size = param_size > binary_type_size ? param_size : binary_type_size;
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
