// SQLSetDescField and SQLSetDescFieldW (one entry: no settable field is a
// text).
#include "attributes.h"
#include "entry.h"
#include "extended_type.h"
#include "statetransitions.h"

namespace {

// Sets one field of a descriptor, either in its header or in one of its records. The core first
// refuses calls that the state, the record number, the descriptor's role or the field forbids,
// then makes room for the record, drops its binding where the field calls for that, and stores the
// value. Three small classifiers steer these steps, and both entry points pass the same arguments
// to the core.
const char source[] = "setdescfield";

// Header fields ignore the record number, never unbind, and apart from the count are the ones a
// result description accepts. SQL_DESC_ALLOC_TYPE belongs here although it cannot be set, so that
// refusing it leaves bindings alone.
bool is_header_field(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE: case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_COUNT: case SQL_DESC_ALLOC_TYPE:
        return true;
    default:
        return false;
    }
}

// Every field listed here has a case in the switch of set_desc_field_internal. That switch has no
// default, so a field added only here would report success without being stored.
bool is_settable(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE: case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR: case SQL_DESC_DATA_PTR:
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_LENGTH: case SQL_DESC_PRECISION: case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_UNNAMED: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_COUNT:
        return true;
    default:
        return false;
    }
}

// A record's binding goes with any change of its description; only the
// binding's own fields and the header leave it alone.
bool unbinds(SQLSMALLINT field) {
    // This test has to come first, because the default below answers true for whatever is not
    // listed.
    if (is_header_field(field)) return false;
    switch (field) {
    case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR: case SQL_DESC_DATA_PTR: case SQL_DESC_UNNAMED:
        return false;
    default:
        return true;
    }
}

// With 3 records, a count of 5 allocates and then raises the count, 2 goes through
// desc_set_record_count, and 3 changes nothing.
SQLRETURN set_count(Descriptor* desc, int16_t count) {
    if (count < 0) return post_error(desc->diag, diag_state::descriptor_index);
    if (count > desc->count) {
        // The count is raised only after the allocation succeeded, so a failure leaves the old one
        // in place.
        if (desc_alloc_records(desc, count, 0) != 0) return SQL_ERROR;
        desc->count = count;
    } else if (count < desc->count) {
        desc_set_record_count(desc, count, 0);
    }
    return SQL_SUCCESS;
}

} // namespace

SQLRETURN set_desc_field_internal(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value) {
    // A descriptor without a statement has no statement state to respect, so the check is skipped
    // for it.
    if (desc->statement && desc_state_transition(STATE_CHECK, desc, SQL_API_SQLSETDESCFIELD, field) < 0)
        return SQL_ERROR;
    // Record 0 is allowed; in ODBC it is the bookmark record.
    if (record < 0) return post_error(desc->diag, diag_state::descriptor_index);
    // The result description belongs to the statement: an application may
    // only give it the addresses where fetches report.
    if (desc->role == ROLE_IRD && (!is_header_field(field) || field == SQL_DESC_COUNT))
        return post_error(desc->diag, diag_state::implementation_row_descriptor);
    if (!is_settable(field)) {
        // A refused field still unbinds a record that exists, but never
        // makes one.
        if (unbinds(field) && desc->records && record <= desc->count) desc->records[record].data_ptr = nullptr;
        return post_error(desc->diag, diag_state::descriptor_field);
    }

    if (desc_ensure_records(desc) != 0) return SQL_ERROR;
    // Setting a field of record 5 in a descriptor with 2 records makes the missing ones and raises
    // the count to 5.
    if (!is_header_field(field)) {
        if (desc_alloc_records(desc, record, 0) != 0) return SQL_ERROR;
        if (record > desc->count) desc->count = record;
    }
    // The reference is taken after the allocations, so it refers to the array they leave behind.
    // For a header field it merely points at record 0 and is not used.
    DescriptorRecord& r = desc->records[is_header_field(field) ? 0 : record];
    // This runs before the value is stored, so a type or length set after SQL_DESC_DATA_PTR drops
    // the pointer again. An application has to set the data pointer last.
    if (unbinds(field)) r.data_ptr = nullptr;

    // Integer values travel in the pointer argument itself, not behind it, and are cut to the
    // width of their field.
    const intptr_t v = reinterpret_cast<intptr_t>(value);
    const int16_t v16 = static_cast<int16_t>(v);
    const int32_t v32 = static_cast<int32_t>(v);
    switch (field) {
    case SQL_DESC_ARRAY_SIZE: desc->array_size = v32; break;
    case SQL_DESC_ARRAY_STATUS_PTR: desc->array_status_ptr = static_cast<SQLUSMALLINT*>(value); break;
    case SQL_DESC_BIND_OFFSET_PTR: desc->bind_offset_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_BIND_TYPE: desc->bind_type = v32; break;
    case SQL_DESC_ROWS_PROCESSED_PTR: desc->rows_processed_ptr = static_cast<SQLULEN*>(value); break;
    case SQL_DESC_PARAMETER_TYPE: r.parameter_type = v16; break;
    case SQL_DESC_OCTET_LENGTH_PTR: r.octet_length_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_INDICATOR_PTR: r.indicator_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_DATA_PTR: r.data_ptr = value; break;
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
        // Both type fields take the same path. The ODBC version matters because versions 2 and 3
        // number the date and time types differently.
        set_desc_concise_type(v16, &r, desc->environment->odbc_version);
        break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r.datetime_interval_precision = v32; break;
    case SQL_DESC_NUM_PREC_RADIX: r.num_prec_radix = v32; break;
    case SQL_DESC_LENGTH: r.length = v32; break;
    case SQL_DESC_PRECISION: r.precision = v16; break;
    case SQL_DESC_SCALE: r.scale = v16; break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: r.datetime_interval_code = v16; break;
    case SQL_DESC_UNNAMED: r.unnamed = v16; break;
    case SQL_DESC_OCTET_LENGTH: r.octet_length = v32; break;
    // Returns at once with the result of set_count, which may change the record array, so r must
    // not be used after it.
    case SQL_DESC_COUNT: return set_count(desc, v16);
    }
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength) {
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        return set_desc_field_internal(desc, RecNumber, FieldIdentifier, Value);
    };
    // BufferLength appears only in the trace, since the core takes no length.
    return desc_entry(ODBC_CALL("SQLSetDescField", SQL_API_SQLSETDESCFIELD, "( %h, %i, %i, %p, %I )", DescriptorHandle,
                                RecNumber, FieldIdentifier, Value, BufferLength), DescriptorHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                   SQLPOINTER Value, SQLINTEGER BufferLength) {
    return desc_entry(ODBC_CALL("SQLSetDescFieldW", SQL_API_SQLSETDESCFIELD, "( %h, %i, %i, %p, %I )", DescriptorHandle,
                                RecNumber, FieldIdentifier, Value, BufferLength),
                      DescriptorHandle, [&](Descriptor* desc) {
                          return set_desc_field_internal(desc, RecNumber, FieldIdentifier, Value);
                      });
}
