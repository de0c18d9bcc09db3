// The states the driver posts and the one way to post them. Every record
// the driver itself adds to a diagnostics header goes through post_diag (or
// the post_error / post_warning forms that also set the return code), so a
// state's SQLSTATE, origins and text are written once, here.
#pragma once

#include "tvsupp.h"

#include <cstdint>

// A record's class origin (SQL_DIAG_CLASS_ORIGIN, from the class flag) and
// subclass origin (SQL_DIAG_SUBCLASS_ORIGIN, a text). The evaluator, the
// validator and the optimiser spell the ODBC subclass origin without the
// space; applications see that spelling, so it stays.
enum class DiagOrigin : uint8_t {
    iso,               // "ISO 9075" / "ISO 9075"
    odbc,              // "ODBC 3.0" / "ODBC 3.0"
    engine,            // "ODBC 3.0" / "ODBC3.0"
    iso_class_odbc,    // "ISO 9075" / "ODBC 3.0": the cursor states of the result-set cache
    odbc_class_iso,    // "ODBC 3.0" / "ISO 9075": the validator's lookups
};

// One state as posted: SQLSTATE, origins and a printf format that the
// arguments given to post_diag fill. A format never comes from outside text:
// outside text is an argument of a "%s".
struct DiagState {
    const char* sqlstate;
    DiagOrigin origin;
    const char* format;
};

// The states posted with a fixed text or a fixed frame around a caller's text.
namespace diag_state {
// Errors
inline constexpr DiagState memory{"HY001", DiagOrigin::iso, "Memory allocation error"};
inline constexpr DiagState memory_engine{"HY001", DiagOrigin::engine, "Memory allocation error"};
inline constexpr DiagState general{"HY000", DiagOrigin::iso, "General error: %s"};
// The validator's frame has no colon.
inline constexpr DiagState general_validation{"HY000", DiagOrigin::engine, "General error %s"};
inline constexpr DiagState not_available{"HY000", DiagOrigin::iso, "General error: %s is not yet available"};
inline constexpr DiagState syntax{"42000", DiagOrigin::iso, "Syntax error or access violation \"%s\""};
// Wide input text that has no UTF-8 form.
inline constexpr DiagState lone_surrogate{
    "22018", DiagOrigin::iso,
    "Invalid character value for cast specification: a UTF-16 surrogate without its partner"};
// Narrow input text that is not UTF-8; %s says which text and where,
// never its bytes.
inline constexpr DiagState invalid_utf8{"22018", DiagOrigin::iso,
                                        "Invalid character value for cast specification: %s is not valid UTF-8"};
// Input text that becomes a name or a value where 22018 is not a state the
// call returns: each call's own state for a text it cannot take, %s saying
// which text and how it is ill-formed, never its bytes.
inline constexpr DiagState ill_formed_cursor_name{"34000", DiagOrigin::iso, "Invalid cursor name: %s"};
inline constexpr DiagState ill_formed_attribute{"HY024", DiagOrigin::iso, "Invalid attribute value: %s"};
inline constexpr DiagState ill_formed_connection{"08001", DiagOrigin::iso,
                                                 "Client unable to establish connection: %s"};
inline constexpr DiagState ill_formed_authorization{"28000", DiagOrigin::iso, "Invalid authorization specification: %s"};
inline constexpr DiagState ill_formed_data_source{
    "IM002", DiagOrigin::odbc, "Data source name not found and no default driver specified: %s"};
inline constexpr DiagState numeric_range{"22003", DiagOrigin::iso, "Numeric value out of range"};
inline constexpr DiagState fetch_type{"HY106", DiagOrigin::iso, "Fetch type out of range"};
inline constexpr DiagState option_range{"HY092", DiagOrigin::iso, "Option type out of range"};
inline constexpr DiagState optional_feature{"HYC00", DiagOrigin::iso, "Optional feature not implemented"};
inline constexpr DiagState degree_mismatch{"21S02", DiagOrigin::iso,
                                           "Degree of derived table does not match column list"};
inline constexpr DiagState cursor_position{"HY109", DiagOrigin::iso_class_odbc, "Invalid cursor position"};
inline constexpr DiagState bookmark_value{"HY111", DiagOrigin::iso_class_odbc, "Invalid bookmark value"};
inline constexpr DiagState setup_library{"IM008", DiagOrigin::odbc, "Unable to load setup library (%s)"};
inline constexpr DiagState descriptor_index{"07009", DiagOrigin::iso, "Invalid descriptor index"};
inline constexpr DiagState buffer_length{"HY090", DiagOrigin::iso, "Invalid string or buffer length"};
inline constexpr DiagState null_pointer{"HY009", DiagOrigin::iso, "Invalid use of null pointer"};
inline constexpr DiagState attribute_value{"HY024", DiagOrigin::iso, "Invalid attribute value"};
inline constexpr DiagState information_type{"HY096", DiagOrigin::iso, "Information type out of range"};
inline constexpr DiagState descriptor_field{"HY091", DiagOrigin::iso, "Invalid descriptor field identifier"};
inline constexpr DiagState implicit_descriptor{
    "HY017", DiagOrigin::iso, "Invalid use of a automatically allocated descriptor handle"};
inline constexpr DiagState implementation_row_descriptor{
    "HY016", DiagOrigin::iso, "Cannot modify an implementation row descriptor"};
inline constexpr DiagState sequence{"HY010", DiagOrigin::iso, "Function sequence error"};
inline constexpr DiagState not_prepared{"HY007", DiagOrigin::iso, "Associated statement is not prepared"};
inline constexpr DiagState driver_completion{"HY110", DiagOrigin::iso, "Invalid driver completion"};
inline constexpr DiagState attribute_identifier{"HY012", DiagOrigin::iso, "Invalid attribute/option identifier"};
inline constexpr DiagState duplicate_cursor_name{"3C000", DiagOrigin::iso, "Duplicate cursor name"};
inline constexpr DiagState cursor_name{"34000", DiagOrigin::iso, "Invalid cursor name"};
inline constexpr DiagState restricted_type{"07006", DiagOrigin::iso, "restricted data type attribute violation"};
inline constexpr DiagState data_source_not_found{
    "IM002", DiagOrigin::odbc, "Data source name not found and no default driver specified"};
// The attribute setters' text, spelled as applications have always seen it.
inline constexpr DiagState optional_feature_attribute{"HYC00", DiagOrigin::odbc, "Optional feature not implemnted"};
inline constexpr DiagState function_not_supported{"IM001", DiagOrigin::odbc, "Driver does not support this function"};
inline constexpr DiagState invalid_keyword{"01S09", DiagOrigin::odbc, "Invalid keyword"};
// Warnings
inline constexpr DiagState truncated{"01004", DiagOrigin::iso, "String data, right truncated"};
inline constexpr DiagState fractional_truncation{"01S07", DiagOrigin::odbc, "Fractional truncation"};
inline constexpr DiagState option_changed{"01S02", DiagOrigin::odbc, "Option value changed"};
inline constexpr DiagState before_first_rowset{
    "01S06", DiagOrigin::iso_class_odbc, "Attempt to fetch before the result set returned the first rowset"};

// The back-ends' states. A back-end posts them through its typed post
// (DALPostDiagnostic) with the component that reports them, which leads
// the message; a "%s" state takes the back-end's text as its whole message.
inline constexpr DiagState backend_general{"HY000", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_memory{"HY001", DiagOrigin::iso, "Memory allocation error"};
inline constexpr DiagState backend_warning{"01000", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_connect{"08001", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_connect_memory{"08001", DiagOrigin::iso, "Unable to allocate memory"};
inline constexpr DiagState backend_authorization{"28000", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_link_lost{"08S01", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_integrity{"23000", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_cancelled{"HY008", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_timeout{"HYT00", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_timeout_expired{"HYT00", DiagOrigin::iso, "Timeout Expired"};
inline constexpr DiagState backend_cast{"22018", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_json_text{"22018", DiagOrigin::iso,
                                             "The value of column %s is not the JSON text of %s"};
inline constexpr DiagState backend_value_memory{"HY001", DiagOrigin::iso, "The value of column %s cannot be written"};
inline constexpr DiagState backend_not_supported{"HYC00", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_function_not_supported{"IM001", DiagOrigin::iso, "%s"};
inline constexpr DiagState backend_table_not_found{"42S02", DiagOrigin::iso,
                                                   "Table '%s' not found in the schema database"};
inline constexpr DiagState backend_column_not_found{"42S22", DiagOrigin::iso, "Column '%s' not found in table '%s'"};
inline constexpr DiagState backend_index_exists{"42S11", DiagOrigin::iso, "Index '%s' already exists"};
inline constexpr DiagState backend_index_not_found{"42S12", DiagOrigin::iso, "Index '%s' not found"};
inline constexpr DiagState backend_schema_open{"HY000", DiagOrigin::iso, "Fails to open schema collection"};
inline constexpr DiagState backend_schema_create{"HY000", DiagOrigin::iso, "Fails to create schema collection"};

// A state its caller names, with the caller's text as the whole message.
constexpr DiagState iso(const char* sqlstate) { return {sqlstate, DiagOrigin::iso, "%s"}; }
constexpr DiagState odbc(const char* sqlstate) { return {sqlstate, DiagOrigin::odbc, "%s"}; }
constexpr DiagState engine(const char* sqlstate) { return {sqlstate, DiagOrigin::engine, "%s"}; }
constexpr DiagState odbc_class_iso(const char* sqlstate) { return {sqlstate, DiagOrigin::odbc_class_iso, "%s"}; }
} // namespace diag_state

// Appends one record of `state` to `diag`, its format filled from the
// arguments; the return code is the caller's. A null header posts nothing.
// The state comes by value: va_start after a reference parameter is undefined.
void post_diag(ErrorHeader* diag, DiagState state, ...);
// The same with a native error (SQL_DIAG_NATIVE).
void post_diag_native(ErrorHeader* diag, int32_t native_error, DiagState state, ...);

// Posts an error and sets the return code: returns -1 (SQL_ERROR; the type is SQLRETURN's).
int16_t post_error(ErrorHeader* diag, DiagState state, ...);
// Posts a warning and sets the return code: returns 1 (SQL_SUCCESS_WITH_INFO).
int16_t post_warning(ErrorHeader* diag, DiagState state, ...);

// Refuses `n` bytes of application text that are not well-formed UTF-8 (a
// wide call's lone surrogate reaches the core as such bytes): posts `state`
// with "<what> is not well-formed Unicode" and returns true; false when the
// text is well formed.
bool refuse_ill_formed(ErrorHeader* diag, DiagState state, const char* what, const char* text, size_t n);

// The usual ISO and ODBC states with a fixed message.
inline int16_t post_error(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_error(diag, diag_state::iso(sqlstate), message);
}
inline int16_t post_odbc_error(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_error(diag, diag_state::odbc(sqlstate), message);
}
inline int16_t post_warning(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_warning(diag, diag_state::iso(sqlstate), message);
}
