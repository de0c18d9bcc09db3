// SQLDescribeCol and SQLDescribeColW: a result column's name, type, size,
// digits and nullability from the implementation row descriptor.
#include "binding.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"
#include "extended_type.h"

namespace {

// Answers both SQLDescribeCol forms from the statement's current implementation row descriptor.
// Each entry hands stmt_entry a lambda that ends in describe_col_internal, the wide one by way of
// wide_text_output, which deals with the name's UTF-16 form. The core checks the statement's
// state, then the column number, and has the records made ready before it reads one. Size and
// digits come from described_column_size, which is visible outside this file and needs only a
// record.
const char source[] = "describecol";

// Relies on ODBC numbering its interval types in one unbroken run, 101 to 113, so the two ends are
// enough.
bool is_interval(int32_t type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }

} // namespace

SQLULEN described_column_size(const DescriptorRecord& r, SQLSMALLINT* digits) {
    // Intervals are sized by their leading precision.
    bool sized = false;
    // Three sources in order of preference: the type's own sizes when record_type_sizes sets
    // sized, the leading precision for an interval it does not size, and the display size for the
    // rest.
    const TypeSizes sizes = record_type_sizes(r, &sized);
    SQLULEN size = static_cast<SQLULEN>(static_cast<SQLLEN>(r.display_size));
    // Stands for intervals and unsized types; only a sized type overwrites it below.
    if (digits) *digits = r.scale;
    if (sized) {
        size = static_cast<SQLULEN>(sizes.column_size);
        if (digits) *digits = static_cast<SQLSMALLINT>(described_digits(sizes));
    } else if (is_interval(r.concise_type)) {
        size = static_cast<SQLULEN>(r.datetime_interval_precision);
    }
    return size;
}

SQLRETURN describe_col_internal(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buffer_length,
                                SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    // STATE_CHECK only: describing a column applies no transition, so it can be repeated for
    // column after column.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLDESCRIBECOL) < 0) return SQL_ERROR;
    Descriptor* ird = stmt->cur_ird;
    // Column 0 is the bookmark column and exists only while bookmarks are on. With a count of 3,
    // columns 1 to 3 pass and 4 is refused with 07009. This bounds the index used on records
    // below.
    if (column > ird->count || (column == 0 && stmt->use_bookmarks == SQL_UB_OFF))
        return post_error(stmt->diag, diag_state::descriptor_index);
    // Must come before the reference is taken: records is not to be indexed until this has
    // succeeded.
    if (desc_ensure_records(ird) != 0) return SQL_ERROR;
    // No minus one: record 0 is the bookmark's, so column numbers index the array directly.
    const DescriptorRecord& r = ird->records[column];

    SQLRETURN rc = SQL_SUCCESS;
    // A name that does not fit is a warning, not a failure: rc becomes SQL_SUCCESS_WITH_INFO and
    // the remaining outputs are still filled.
    if (copy_str_buffer(reinterpret_cast<char*>(name), buffer_length, name_length, r.label) == 1)
        rc = post_warning(stmt->diag, diag_state::truncated);

    SQLSMALLINT digits = 0;
    const SQLULEN size = described_column_size(r, &digits);
    // The application may pass null for whatever it does not want.
    if (data_type) *data_type = r.concise_type;
    if (column_size) *column_size = size;
    if (decimal_digits) *decimal_digits = digits;
    if (nullable) *nullable = r.nullable;
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                 SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return describe_col_internal(stmt, ColumnNumber, ColumnName, BufferLength, NameLength, DataType, ColumnSize,
                                     DecimalDigits, Nullable);
    };
    return stmt_entry(ODBC_CALL("SQLDescribeCol", SQL_API_SQLDESCRIBECOL, "( %h, %u, %p, %i, %p, %p, %p, %p, %p )",
                                StatementHandle, ColumnNumber, static_cast<void*>(ColumnName), BufferLength,
                                static_cast<void*>(NameLength), static_cast<void*>(DataType),
                                static_cast<void*>(ColumnSize), static_cast<void*>(DecimalDigits),
                                static_cast<void*>(Nullable)), StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLWCHAR* ColumnName,
                                  SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                  SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // The buffer length counts characters.
        SQLRETURN rc = wide_text_output(stmt->diag, ColumnName, BufferLength, NameLength, 1, wide_answer::text,
                                        [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int*) {
                                            // Only the name needs converting, so the numeric
                                            // outputs go straight from the application to the
                                            // core.
                                            return describe_col_internal(stmt, ColumnNumber,
                                                                         static_cast<SQLCHAR*>(out), out_length, length,
                                                                         DataType, ColumnSize, DecimalDigits, Nullable);
                                        });
        return rc;
    };
    // Uses the narrow call's function number, as the core does for its state check.
    return stmt_entry(ODBC_CALL("SQLDescribeColW", SQL_API_SQLDESCRIBECOL, "( %h, %u, %p, %i, %p, %p, %p, %p, %p )",
                                StatementHandle, ColumnNumber, static_cast<void*>(ColumnName), BufferLength,
                                static_cast<void*>(NameLength), static_cast<void*>(DataType),
                                static_cast<void*>(ColumnSize), static_cast<void*>(DecimalDigits),
                                static_cast<void*>(Nullable)), StatementHandle, core);
}
