// SQLBindParameter.
#include "entry.h"
#include "extended_type.h"
#include "statetransitions.h"

#include <climits>

namespace {

// Binds an application value to a statement parameter by filling two records with the same number:
// the application's buffer goes into the current application parameter descriptor, the SQL type
// and size into the implementation one. The export runs bind_parameter_checked through stmt_entry,
// which wraps the binding core in a state check before and a state change after. The core itself
// never looks at the statement's state, so a caller that uses it directly has to see to that.
const char source[] = "bindparameter";

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative length.
int32_t clamped(SQLLEN n) { return n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n)); }

} // namespace

// The input-output type is not read: every parameter is bound as an input
// parameter. Also the core of SQLBindParam and SQLSetParam.
SQLRETURN bind_parameter_internal(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT c_type,
                                  SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                                  SQLPOINTER value, SQLLEN buffer_length, SQLLEN* length_or_indicator) {
    // The type pair and the number are tested before either descriptor is touched, so a refused
    // call leaves an earlier binding of the parameter as it was.
    if (!check_conversion(sql_type, c_type))
        return post_error(stmt->diag, diag_state::restricted_type);
    // Record 0 is the bookmark record and the descriptors count records in
    // 16 bits.
    if (number < 1 || number > INT16_MAX) return post_error(stmt->diag, diag_state::descriptor_index);
    Descriptor* apd = stmt->cur_apd;
    Descriptor* ipd = stmt->cur_ipd;
    // Both descriptors are grown before any field is written, so a failed allocation cannot leave
    // one side describing the new binding and the other the old one. The record references are
    // taken only after this.
    if (desc_alloc_records(apd, number, 0) != 0 || desc_alloc_records(ipd, number, 0) != 0) return SQL_ERROR;

    int32_t version = stmt->environment->odbc_version;
    DescriptorRecord& a = apd->records[number];
    set_desc_concise_type(c_type, &a, version);
    a.parameter_type = SQL_PARAM_INPUT;
    a.octet_length = clamped(buffer_length);
    a.octet_length_ptr = length_or_indicator;
    a.indicator_ptr = length_or_indicator;
    a.data_ptr = value;
    a.scale = decimal_digits;
    // The column size describes the parameter, not the application's
    // buffer: it is the implementation record's length, the most a text or
    // binary parameter may hold.
    DescriptorRecord& i = ipd->records[number];
    set_desc_concise_type(sql_type, &i, version);
    // The column size is unsigned, so only the upper bound needs a test.
    i.length = column_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(column_size);
    const int32_t vt = sql_to_value_type(sql_type);
    // For text and binary types the column size is also the byte limit: a text parameter of size
    // 20 gets length 20 and octet length 20. For other types the octet length is not taken from
    // the column size.
    if (vt == VT_STRING || vt == VT_LONG_STRING || vt == VT_BINARY || vt == VT_LONG_BINARY) i.octet_length = i.length;
    i.scale = decimal_digits;

    // Execution finds the bound parameters by the descriptors' counts.
    for (Descriptor* d : {apd, ipd})
        if (d->count < static_cast<int16_t>(number)) d->count = static_cast<int16_t>(number);
    // Reached only once both records and counts are complete; the error returns above leave the
    // flag alone.
    stmt->params_changed = 1;
    return SQL_SUCCESS;
}

// The transition is checked first and applied only after the binding succeeded, so a refused
// binding does not move the statement to another state.
SQLRETURN bind_parameter_checked(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                 SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                                 SQLPOINTER value, SQLLEN buffer_length, SQLLEN* length_or_indicator) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLBINDPARAMETER) < 0) return SQL_ERROR;
    SQLRETURN rc = bind_parameter_internal(stmt, number, io_type, c_type, sql_type, column_size, decimal_digits, value,
                                           buffer_length, length_or_indicator);
    if (rc == SQL_SUCCESS && stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLBINDPARAMETER) < 0) rc = SQL_ERROR;
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT InputOutputType,
                                   SQLSMALLINT ValueType, SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                   SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr, SQLLEN BufferLength,
                                   SQLLEN* StrLen_or_IndPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return bind_parameter_checked(stmt, ParameterNumber, InputOutputType, ValueType, ParameterType, ColumnSize,
                                      DecimalDigits, ParameterValuePtr, BufferLength, StrLen_or_IndPtr);
    };
    return stmt_entry(ODBC_CALL("SQLBindParameter", SQL_API_SQLBINDPARAMETER,
                                "( %h, %u, %i, %i, %i, %U, %i, %p, %I, %p )", StatementHandle,
                                static_cast<unsigned>(ParameterNumber), static_cast<int>(InputOutputType),
                                static_cast<int>(ValueType), static_cast<int>(ParameterType),
                                static_cast<uint32_t>(ColumnSize), static_cast<int>(DecimalDigits), ParameterValuePtr,
                                clamped(BufferLength), static_cast<void*>(StrLen_or_IndPtr)), StatementHandle, core);
}
