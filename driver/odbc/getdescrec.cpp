// SQLGetDescRec and SQLGetDescRecW.
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"

namespace {
// Answers the name, type, size, precision, scale and nullability of one descriptor record in a
// single call. Both entry points give desc_entry a lambda, which passes its Descriptor to
// get_desc_rec_internal. That function checks the state and the record number, makes sure the
// records exist, and then copies the fields to the caller's pointers. The wide form differs only
// in the name, which goes through wide_text_output.
const char source[] = "getdescrec";
}

// Record numbers index the records directly, so 0 is a valid request (the bookmark record in ODBC)
// and a number equal to count is the last one. On a populated descriptor with count 3, records 0
// to 3 are answered, 4 gives SQL_NO_DATA and -1 posts an error.
SQLRETURN get_desc_rec_internal(Descriptor* desc, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT buffer_length,
                                SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    // A descriptor that belongs to no statement has no statement state to test, so the check is
    // skipped for it.
    if (desc->statement && desc_state_transition(STATE_CHECK, desc, SQL_API_SQLGETDESCREC, SQL_DESC_COUNT) < 0)
        return SQL_ERROR;
    if (record < 0) return post_error(desc->diag, diag_state::descriptor_index);
    // Tested before populated, so an unpopulated descriptor with count 0 answers SQL_NO_DATA for
    // record 1 and posts not_prepared only for record 0.
    if (record > desc->count) return SQL_NO_DATA;
    if (!desc->populated) return post_error(desc->diag, diag_state::not_prepared);
    // Must precede the indexing below. On failure the call ends with no output written.
    if (desc_ensure_records(desc) != 0) return SQL_ERROR;

    const DescriptorRecord& r = desc->records[record];
    SQLRETURN rc = SQL_SUCCESS;
    // Truncation is only a warning: rc keeps it while the remaining fields are still written.
    if (copy_str_buffer(reinterpret_cast<char*>(name), buffer_length, name_length, r.name) == 1)
        rc = post_warning(desc->diag, diag_state::truncated);
    // Each of these outputs is optional, and a null pointer skips just that field.
    if (type) *type = r.concise_type;
    if (subtype) *subtype = r.datetime_interval_code;
    // The column size an application sizes its buffer by, not the octet
    // length.
    if (length) *length = r.display_size;
    if (precision) *precision = r.precision;
    if (scale) *scale = r.scale;
    if (nullable) *nullable = r.nullable;
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                SQLSMALLINT* Nullable) {
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        return get_desc_rec_internal(desc, RecNumber, Name, BufferLength, StringLength, Type, SubType, Length,
                                     Precision, Scale, Nullable);
    };
    return desc_entry(ODBC_CALL("SQLGetDescRec", SQL_API_SQLGETDESCREC,
                                "( %h, %i, %p, %i, %p, %p, %p, %p, %p, %p, %p )", DescriptorHandle, RecNumber,
                                static_cast<void*>(Name), BufferLength, static_cast<void*>(StringLength),
                                static_cast<void*>(Type), static_cast<void*>(SubType), static_cast<void*>(Length),
                                static_cast<void*>(Precision), static_cast<void*>(Scale), static_cast<void*>(Nullable)),
                      DescriptorHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLWCHAR* Name,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                 SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                 SQLSMALLINT* Nullable) {
    auto core = [&](Descriptor* desc) -> SQLRETURN {
        // The buffer length counts characters.
        SQLRETURN rc = wide_text_output(desc->diag, Name, BufferLength, StringLength, 1, wide_answer::text,
                                        [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int*) {
                                            // Only the name and its length are redirected to what
                                            // wide_text_output supplies. The numeric outputs need
                                            // no conversion, so the caller's own pointers are
                                            // passed on.
                                            return get_desc_rec_internal(desc, RecNumber, static_cast<SQLCHAR*>(out),
                                                                         out_length, length, Type, SubType, Length,
                                                                         Precision, Scale, Nullable);
                                        });
        return rc;
    };
    return desc_entry(ODBC_CALL("SQLGetDescRecW", SQL_API_SQLGETDESCREC,
                                "( %h, %i, %p, %i, %p, %p, %p, %p, %p, %p, %p )", DescriptorHandle, RecNumber,
                                static_cast<void*>(Name), BufferLength, static_cast<void*>(StringLength),
                                static_cast<void*>(Type), static_cast<void*>(SubType), static_cast<void*>(Length),
                                static_cast<void*>(Precision), static_cast<void*>(Scale), static_cast<void*>(Nullable)),
                      DescriptorHandle, core);
}
