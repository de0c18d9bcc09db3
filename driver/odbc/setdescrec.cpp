// SQLSetDescRec.
#include "entry.h"
#include "extended_type.h"
#include "statetransitions.h"

namespace {

// Fills one descriptor record in a single call, where SQLSetDescField sets one field at a time.
// The exported function logs its arguments and hands a lambda to desc_entry, which resolves the
// handle and gives the core a Descriptor. The core checks state, index and role before it touches
// the records, so a call refused there leaves the descriptor as it was.
const char source[] = "setdescrec";

SQLRETURN set_desc_rec_internal(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subtype,
                                SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* string_length, SQLLEN* indicator) {
    // STATE_CHECK is enough, since the call moves no state. The transition has already posted
    // HY010 when the statement waits for data or runs a job.
    if (desc->statement && desc_state_transition(STATE_CHECK, desc, SQL_API_SQLSETDESCREC, SQL_DESC_COUNT) < 0)
        return SQL_ERROR;
    // Record 0 passes; just negative numbers are refused.
    if (record < 0) return post_error(desc->diag, diag_state::descriptor_index);
    if (desc->role == ROLE_IRD)
        return post_error(desc->diag, diag_state::implementation_row_descriptor);
    // The record must exist before it is indexed below.
    if (desc_ensure_records(desc) != 0 || desc_alloc_records(desc, record, 0) != 0) return SQL_ERROR;
    // A record set beyond the count is counted, as with SQLSetDescField, so
    // that the binding it makes is seen.
    if (record > desc->count) desc->count = record;

    DescriptorRecord& r = desc->records[record];
    // Stored ahead of the type too, so that set_desc_concise_type is given a record with the new
    // subtype, not the previous one.
    r.datetime_interval_code = subtype;
    set_desc_concise_type(type, &r, desc->environment->odbc_version);
    // The type's defaults may have reset the subtype.
    r.datetime_interval_code = subtype;
    // Length, precision and scale follow the type, so that the caller's values replace any
    // defaults it set.
    r.octet_length = static_cast<int32_t>(length);
    r.precision = precision;
    r.scale = scale;
    // The three addresses are stored without being read, so the application's buffers must outlive
    // the binding.
    r.data_ptr = data;
    r.octet_length_ptr = string_length;
    r.indicator_ptr = indicator;
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                                SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) {
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        return set_desc_rec_internal(desc, RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength,
                                     Indicator);
    };
    return desc_entry(ODBC_CALL("SQLSetDescRec", SQL_API_SQLSETDESCREC, "( %h, %i, %i, %i, %I, %i, %i, %p, %p, %p )",
                                DescriptorHandle, RecNumber, Type, SubType, static_cast<int32_t>(Length), Precision,
                                Scale, Data, static_cast<void*>(StringLength), static_cast<void*>(Indicator)),
                      DescriptorHandle, core);
}
