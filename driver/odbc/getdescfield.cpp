// SQLGetDescField and SQLGetDescFieldW.
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>

namespace {

// Reads one field from a descriptor's header or from one of its records. The shared function first
// settles whether the field can be read, then makes sure the records exist, picks one and passes
// the field to a helper that writes it as a number, a pointer or a text. Each number is written in
// the width an application expects for that field, since no buffer length is checked for it.
// text_flag tells the wide entry whether the answer needs converting.
const char source[] = "getdescfield";

// The fields of the descriptor header: readable whatever the record count.
bool is_header_field(SQLSMALLINT field) {
    // A header field added to the switch below must be listed here too. Otherwise it counts as a
    // record field, and asking for it with a record number above the count gives SQL_NO_DATA.
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE: case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_COUNT: case SQL_DESC_ALLOC_TYPE:
        return true;
    default:
        return false;
    }
}

// The size of T is both what is copied and what is reported: int16_t changes two bytes of the
// caller's variable and no more. Null pointers are skipped one by one.
template <typename T>
SQLRETURN write_number(T number, SQLPOINTER value, SQLINTEGER* string_length) {
    if (value) std::memcpy(value, &number, sizeof number);
    if (string_length) *string_length = sizeof number;
    return SQL_SUCCESS;
}

// T is deduced as a pointer type, so the address itself is copied out, not what it points to.
SQLRETURN write_pointer(const void* pointer, SQLPOINTER value, SQLINTEGER* string_length) {
    return write_number(pointer, value, string_length);
}

// The fields an application reads into an SQLLEN or SQLULEN: a 32-bit
// write would leave the upper half of its variable as it was.
SQLRETURN write_length(int32_t number, SQLPOINTER value, SQLINTEGER* string_length) {
    // The conversion to SQLLEN keeps the sign: -1 arrives as -1 in all 64 bits, not as 4294967295.
    return write_number<SQLLEN>(number, value, string_length);
}

SQLRETURN write_text(Descriptor* desc, const char* text, SQLPOINTER value, SQLINTEGER buffer_length,
                     SQLINTEGER* string_length, int* text_flag) {
    if (text_flag) *text_flag = 1;
    // The result 1 stands for a text that was cut, and the call then succeeds with a warning.
    if (copy_str_bufferi(static_cast<char*>(value), buffer_length, string_length, text) == 1)
        return post_warning(desc->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

} // namespace

SQLRETURN get_desc_field_internal(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER buffer_length, SQLINTEGER* string_length, int* text_flag) {
    // A descriptor that belongs to no statement has no statement state to respect, so the check is
    // left out for it.
    if (desc->statement && desc_state_transition(STATE_CHECK, desc, SQL_API_SQLGETDESCFIELD, field) < 0)
        return SQL_ERROR;
    // Applies to header fields as well, although the record number is otherwise ignored for them.
    if (record < 0) return post_error(desc->diag, diag_state::descriptor_index);
    if (text_flag) *text_flag = 0;
    if (!is_header_field(field)) {
        // The count is compared before populated is looked at. With a count of 3, record 4 ends in
        // SQL_NO_DATA in either case, while record 3 of an unpopulated descriptor posts
        // not_prepared. An application can therefore walk the records upwards until SQL_NO_DATA.
        if (record > desc->count) return SQL_NO_DATA;
        if (!desc->populated) return post_error(desc->diag, diag_state::not_prepared);
    }
    // Must come before the next statement, which indexes the records. Header fields need it as
    // well, because the reference is bound to record 0 for them.
    if (desc_ensure_records(desc) != 0) return SQL_ERROR;

    // Records are indexed by their ODBC number without an offset: slot 0 is the bookmark's and
    // column 1 is in slot 1. For a header field the given number is replaced by 0, so a number
    // beyond the array is never used as an index.
    const DescriptorRecord& r = desc->records[is_header_field(field) ? 0 : record];
    auto text = [&](const char* t) { return write_text(desc, t, value, buffer_length, string_length, text_flag); };
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: return write_number<int16_t>(r.concise_type, value, string_length);
    case SQL_DESC_DISPLAY_SIZE: return write_length(r.display_size, value, string_length);
    case SQL_DESC_UNSIGNED: return write_number<int16_t>(r.is_unsigned, value, string_length);
    case SQL_DESC_FIXED_PREC_SCALE: return write_number<int16_t>(r.fixed_prec_scale, value, string_length);
    case SQL_DESC_UPDATABLE: return write_number<int16_t>(r.updatable, value, string_length);
    // ODBC defines this field and the case sensitivity as SQLINTEGER, unlike the 16-bit flags
    // around them. Narrowing them to match would leave half of the application's variable unset.
    case SQL_DESC_AUTO_UNIQUE_VALUE: return write_number<int32_t>(r.auto_unique_value, value, string_length);
    case SQL_DESC_CASE_SENSITIVE: return write_number<int32_t>(r.case_sensitive, value, string_length);
    case SQL_DESC_SEARCHABLE: return write_number<int16_t>(r.searchable, value, string_length);
    case SQL_DESC_TYPE_NAME: return text(r.type_name);
    case SQL_DESC_TABLE_NAME: return text(r.table_name);
    case SQL_DESC_SCHEMA_NAME: return text(r.schema_name);
    case SQL_DESC_CATALOG_NAME: return text(r.catalog_name);
    case SQL_DESC_LABEL: return text(r.label);
    // Header fields are taken from desc, not from r, which is only a placeholder for them.
    case SQL_DESC_ARRAY_SIZE: return write_length(desc->array_size, value, string_length);
    case SQL_DESC_ARRAY_STATUS_PTR: return write_pointer(desc->array_status_ptr, value, string_length);
    case SQL_DESC_BASE_COLUMN_NAME: return text(r.base_column_name);
    case SQL_DESC_BASE_TABLE_NAME: return text(r.base_table_name);
    case SQL_DESC_BIND_OFFSET_PTR: return write_pointer(desc->bind_offset_ptr, value, string_length);
    case SQL_DESC_BIND_TYPE: return write_number<int32_t>(desc->bind_type, value, string_length);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        return write_number<int32_t>(r.datetime_interval_precision, value, string_length);
    case SQL_DESC_LITERAL_PREFIX: return text(r.literal_prefix);
    case SQL_DESC_LITERAL_SUFFIX: return text(r.literal_suffix);
    case SQL_DESC_LOCAL_TYPE_NAME: return text(r.local_type_name);
    case SQL_DESC_NUM_PREC_RADIX: return write_number<int32_t>(r.num_prec_radix, value, string_length);
    case SQL_DESC_PARAMETER_TYPE: return write_number<int16_t>(r.parameter_type, value, string_length);
    case SQL_DESC_ROWS_PROCESSED_PTR: return write_pointer(desc->rows_processed_ptr, value, string_length);
    case SQL_DESC_COUNT: return write_number<int16_t>(desc->count, value, string_length);
    // Differs from the concise type for dates, times and intervals. By the ODBC rules a date has
    // concise type SQL_TYPE_DATE but type SQL_DATETIME, and the interval code tells the kinds
    // apart.
    case SQL_DESC_TYPE: return write_number<int16_t>(r.type, value, string_length);
    case SQL_DESC_LENGTH: return write_length(r.length, value, string_length);
    case SQL_DESC_OCTET_LENGTH_PTR: return write_pointer(r.octet_length_ptr, value, string_length);
    case SQL_DESC_PRECISION: return write_number<int16_t>(r.precision, value, string_length);
    case SQL_DESC_SCALE: return write_number<int16_t>(r.scale, value, string_length);
    case SQL_DESC_DATETIME_INTERVAL_CODE: return write_number<int16_t>(r.datetime_interval_code, value, string_length);
    case SQL_DESC_NULLABLE: return write_number<int16_t>(r.nullable, value, string_length);
    case SQL_DESC_INDICATOR_PTR: return write_pointer(r.indicator_ptr, value, string_length);
    case SQL_DESC_DATA_PTR: return write_pointer(r.data_ptr, value, string_length);
    case SQL_DESC_NAME: return text(r.name);
    case SQL_DESC_UNNAMED: return write_number<int16_t>(r.unnamed, value, string_length);
    case SQL_DESC_OCTET_LENGTH: {
        // Character columns report room for text of up to two bytes per
        // character.
        bool doubled = r.concise_type == SQL_CHAR || r.concise_type == SQL_VARCHAR;
        // The doubling happens in the answer alone and the record keeps its value: a SQL_VARCHAR
        // with a stored 20 reports 40, while a type other than these two reports 20.
        return write_length(doubled ? 2 * r.octet_length : r.octet_length, value, string_length);
    }
    case SQL_DESC_ALLOC_TYPE: return write_number<int16_t>(desc->alloc_type, value, string_length);
    default:
        // Reached by an unknown field only after the record checks above, so with a record number
        // past the count the caller sees SQL_NO_DATA instead of this error.
        return post_error(desc->diag, diag_state::descriptor_field);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    // No flag is passed, since narrow text needs no conversion afterwards.
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        return get_desc_field_internal(desc, RecNumber, FieldIdentifier, Value, BufferLength, StringLength, nullptr);
    };
    return desc_entry(ODBC_CALL("SQLGetDescField", SQL_API_SQLGETDESCFIELD, "( %h, %i, %i, %p, %I, %p )",
                                DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength,
                                static_cast<void*>(StringLength)), DescriptorHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                   SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    // The lambda writes to the buffer and length that wide_text_output hands it, not to Value and
    // StringLength directly. Numbers and pointers take the same route, and the flag keeps them
    // from being treated as text.
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        // The buffer length counts bytes.
        SQLRETURN rc = wide_text_output(desc->diag, Value, BufferLength, StringLength, 0, wide_answer::text_or_number,
                                        [&](void* out, SQLINTEGER out_length, SQLINTEGER* length, int* text) {
                                            return get_desc_field_internal(desc, RecNumber, FieldIdentifier, out,
                                                                           out_length, length, text);
                                        });
        return rc;
    };
    return desc_entry(ODBC_CALL("SQLGetDescFieldW", SQL_API_SQLGETDESCFIELD, "( %h, %i, %i, %p, %I, %p )",
                                DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength,
                                static_cast<void*>(StringLength)), DescriptorHandle, core);
}
