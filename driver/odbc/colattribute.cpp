// SQLColAttribute and SQLColAttributeW: one attribute of a result column,
// read from the statement's implementation row descriptor.
#include "binding.h"
#include "entry.h"
#include "statetransitions.h"
#include "wide.h"

namespace {

// Answers both column-attribute calls from the statement's current implementation row descriptor.
// The exports enter through stmt_entry and end in col_attribute_internal, which checks the
// statement's state, answers the column count by itself, validates the column number and lets
// find_answer pick a text or a number. A text goes to the character buffer and a number to the
// numeric pointer, never both. The wide export runs the same core inside wide_text_output, which
// learns from the core's text flag which kind of answer came back.
const char source[] = "colattribute";

// The pointer doubles as the tag: a non-null text is a text answer even when it is empty, and null
// means that the number counts.
struct answer {
    const char* text; // a text answer, or none for a number
    SQLLEN number;
};

// The answer for an identifier; false for one this driver does not offer.
bool find_answer(const DescriptorRecord& r, SQLUSMALLINT field, answer* out) {
    auto number = [&](SQLLEN n) { *out = {nullptr, n}; };
    // A null descriptor string becomes an empty one, because a null text would be taken for a
    // numeric answer and the application would get 0 instead of an empty string.
    auto text = [&](const char* t) { *out = {t ? t : "", 0}; };
    const bool datetime = is_datetime_type(r.concise_type);
    switch (field) {
    // These two give the record's label, while SQL_DESC_NAME below gives its name, so the answers
    // differ wherever the two fields do.
    case SQL_COLUMN_NAME: case SQL_DESC_LABEL: text(r.label); break;
    case SQL_DESC_CONCISE_TYPE: number(r.concise_type); break;
    // A datetime's ODBC 2 length is the bytes of its structure; its
    // fractional digits are the ODBC 3 precision and the ODBC 2 scale. The
    // ODBC 2 precision of every type is the column's size as SQLDescribeCol
    // gives it (the characters of a text or of a datetime's text), which
    // clients size their buffers by.
    case SQL_COLUMN_LENGTH: number(datetime ? r.octet_length : r.length); break;
    case SQL_DESC_LENGTH: number(r.length); break;
    case SQL_COLUMN_PRECISION: number(static_cast<SQLLEN>(described_column_size(r, nullptr))); break;
    case SQL_DESC_PRECISION: number(r.precision); break;
    // A timestamp record with precision 3 gives 3 here and for SQL_DESC_PRECISION; a decimal
    // record with precision 10 and scale 2 gives 2 here.
    case SQL_COLUMN_SCALE: number(datetime ? r.precision : r.scale); break;
    case SQL_DESC_SCALE: number(r.scale); break;
    case SQL_DESC_DISPLAY_SIZE: number(r.display_size); break;
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: number(r.nullable); break;
    case SQL_DESC_UNSIGNED: number(r.is_unsigned ? 1 : 0); break;
    case SQL_DESC_FIXED_PREC_SCALE: number(r.fixed_prec_scale); break;
    case SQL_DESC_UPDATABLE: number(r.updatable); break;
    case SQL_DESC_AUTO_UNIQUE_VALUE: number(r.auto_unique_value); break;
    case SQL_DESC_CASE_SENSITIVE: number(r.case_sensitive); break;
    case SQL_DESC_SEARCHABLE: number(r.searchable); break;
    case SQL_DESC_TYPE_NAME: text(r.type_name); break;
    case SQL_DESC_TABLE_NAME: text(r.table_name); break;
    case SQL_DESC_SCHEMA_NAME: text(r.schema_name); break;
    case SQL_DESC_CATALOG_NAME: text(r.catalog_name); break;
    case SQL_DESC_BASE_COLUMN_NAME: text(r.base_column_name); break;
    case SQL_DESC_BASE_TABLE_NAME: text(r.base_table_name); break;
    case SQL_DESC_LITERAL_PREFIX: text(r.literal_prefix); break;
    case SQL_DESC_LITERAL_SUFFIX: text(r.literal_suffix); break;
    case SQL_DESC_LOCAL_TYPE_NAME: text(r.local_type_name); break;
    case SQL_DESC_NUM_PREC_RADIX: number(r.num_prec_radix); break;
    case SQL_DESC_TYPE: number(r.type); break;
    case SQL_DESC_NAME: text(r.name); break;
    case SQL_DESC_UNNAMED: number(r.unnamed); break;
    case SQL_DESC_OCTET_LENGTH: number(r.octet_length); break;
    // The answer is left unset on this path, so a caller must not read it after false.
    default: return false;
    }
    return true;
}

} // namespace

SQLRETURN col_attribute_internal(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                 SQLPOINTER character_attribute, SQLSMALLINT buffer_length,
                                 SQLSMALLINT* string_length, SQLLEN* numeric_attribute, int* text_flag) {
    // Cleared before anything can fail, so that an error return or a numeric answer is never
    // mistaken for text.
    if (text_flag) *text_flag = 0;
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCOLATTRIBUTE, field) < 0) return SQL_ERROR;
    Descriptor* ird = stmt->cur_ird;
    // The count belongs to no single column, so it is answered before the column number is looked
    // at, and any number is accepted with it.
    if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) {
        if (numeric_attribute) *numeric_attribute = ird->count;
        return SQL_SUCCESS;
    }
    // Column numbers index the records directly, with record 0 for the bookmark. With a count of
    // 3, columns 1 to 3 pass, 4 is refused, and 0 passes only while bookmarks are on.
    if (column > ird->count || (column == 0 && stmt->use_bookmarks == SQL_UB_OFF))
        return post_error(stmt->diag, diag_state::descriptor_index);
    // The records are indexed right below, so this must have succeeded first.
    if (desc_ensure_records(ird) != 0) return SQL_ERROR;

    answer a;
    if (!find_answer(ird->records[column], field, &a))
        return post_error(stmt->diag, diag_state::descriptor_field);
    // For a number the character buffer and the string length stay untouched, and a null numeric
    // pointer is accepted.
    if (!a.text) {
        if (numeric_attribute) *numeric_attribute = a.number;
        return SQL_SUCCESS;
    }
    // Set ahead of the copy, so that a truncated text is still reported as text.
    if (text_flag) *text_flag = 1;
    if (copy_str_buffer(static_cast<char*>(character_attribute), buffer_length, string_length, a.text) == 1)
        return post_warning(stmt->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                  SQLLEN* NumericAttribute) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return col_attribute_internal(stmt, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                      StringLength, NumericAttribute, nullptr);
    };
    return stmt_entry(ODBC_CALL("SQLColAttribute", SQL_API_SQLCOLATTRIBUTE, "( %h, %u, %u, %p, %i, %p, %p )",
                                StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                static_cast<void*>(StringLength), static_cast<void*>(NumericAttribute)),
                      StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                   SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                   SQLLEN* NumericAttribute) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // The buffer length counts bytes.
        SQLRETURN rc = wide_text_output(stmt->diag, CharacterAttribute, BufferLength, StringLength, 0,
                                        wide_answer::text_or_number,
                                        [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int* text) {
                                            // The core writes into the buffer that
                                            // wide_text_output hands in, not into the
                                            // application's. The numeric pointer goes straight
                                            // through, since a number needs no conversion.
                                            return col_attribute_internal(stmt, ColumnNumber, FieldIdentifier, out,
                                                                          out_length, length, NumericAttribute, text);
                                        });
        return rc;
    };
    return stmt_entry(ODBC_CALL("SQLColAttributeW", SQL_API_SQLCOLATTRIBUTE, "( %h, %u, %u, %p, %i, %p, %p )",
                                StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                static_cast<void*>(StringLength), static_cast<void*>(NumericAttribute)),
                      StatementHandle, core);
}
