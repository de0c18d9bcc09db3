// The states the driver posts: every SQLSTATE, its origins and its message
// format, written once. Every driver folder reads the table from here. A
// state is posted through VPostState (tvsupp.h): the support library
// reaches it through PostState, the driver through the ODBC layer's
// post_diag family (diagpost.h).
#pragma once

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
inline constexpr DiagState dialog_failed{"IM008", DiagOrigin::odbc,
                                         "Dialog failed: the setup library could not show the connection dialog "
                                         "(no display, or not the application's user-interface thread)"};
// SQLSetScrollOptions' refusals ("no capable" is the text applications have
// always seen).
inline constexpr DiagState row_value_range{"HY107", DiagOrigin::odbc, "Row value out of range"};
inline constexpr DiagState concurrency_range{"HY108", DiagOrigin::odbc, "Concurrency option out of range"};
inline constexpr DiagState driver_not_capable{"HYC00", DiagOrigin::odbc, "Driver no capable"};
// The transfer of values into the application's buffers.
inline constexpr DiagState indicator_required{"22002", DiagOrigin::iso, "Indicator variable required but not supplied"};
inline constexpr DiagState invalid_datetime_value{"22008", DiagOrigin::iso, "Data value is not a valid datetime"};
// The parameter conversions'.
inline constexpr DiagState invalid_character_value{"22018", DiagOrigin::iso,
                                                   "Invalid character value for cast specification"};
inline constexpr DiagState parameter_lone_surrogate{
    "22018", DiagOrigin::iso,
    "Invalid character value for cast specification: the wide text holds a UTF-16 surrogate without its partner"};
inline constexpr DiagState string_right_truncated{"22001", DiagOrigin::iso, "String data, right truncated"};
inline constexpr DiagState invalid_datetime_format{"22007", DiagOrigin::iso, "Invalid datetime format"};
inline constexpr DiagState null_concatenation{"HY020", DiagOrigin::iso, "Attempt to concatenate a null value"};
inline constexpr DiagState non_character_pieces{"HY019", DiagOrigin::iso,
                                                "Non-character and non-binary data sent in pieces"};
inline constexpr DiagState interval_field_overflow{"22015", DiagOrigin::iso, "Interval field overflow"};
inline constexpr DiagState long_value_unreadable{"HY000", DiagOrigin::iso,
                                                 "General error: a long value could not be read from its file"};
// A statement's deadline passed, or SQLCancel stopped it.
inline constexpr DiagState timeout_expired{"HYT00", DiagOrigin::iso_class_odbc, "Timeout Expired"};
inline constexpr DiagState operation_canceled{"HY008", DiagOrigin::iso, "Operation Canceled"};
// The sequence rules' refusals.
inline constexpr DiagState no_connection{"08003", DiagOrigin::iso, "Connection does not exist"};
inline constexpr DiagState connection_name_in_use{"08002", DiagOrigin::iso, "Connection name in use"};
inline constexpr DiagState attribute_cannot_be_set{"HY011", DiagOrigin::iso, "Attribute cannot be set now"};
inline constexpr DiagState transaction_state{"25000", DiagOrigin::iso, "Invalid transaction state"};
inline constexpr DiagState not_cursor_specification{"07005", DiagOrigin::iso,
                                                    "Prepared statement not a cursor-specification"};
inline constexpr DiagState rollback_after_changes{
    "HYC00", DiagOrigin::iso, "Optional feature not implemented: changes already applied cannot be rolled back"};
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

// The validators'. Their errors carry the engine's origins; the lookups of
// tables and columns carry odbc_class_iso's.
inline constexpr DiagState column_not_found{"42S22", DiagOrigin::engine, "Column not found"};
inline constexpr DiagState column_not_in_tables{"42S22", DiagOrigin::engine,
                                                "column '%s' not found in specified tables"};
inline constexpr DiagState column_not_in_table{"42S22", DiagOrigin::odbc_class_iso, "Column %s not found in table %s"};
inline constexpr DiagState table_not_found_named{"42S02", DiagOrigin::odbc_class_iso, "Base table or view %s not found"};
// A state the validators must never meet (a missing plan, a position
// outside its array, a back-end lookup that failed without posting).
inline constexpr DiagState validator_internal{"HY000", DiagOrigin::odbc_class_iso, "General error: %s"};
inline constexpr DiagState drop_index_without_table{
    "HY000", DiagOrigin::odbc_class_iso, "General error: Tablename must be specified to drop a index"};
inline constexpr DiagState views_not_updatable{"HY000", DiagOrigin::odbc_class_iso,
                                               "General error: Views are not updatable"};
// %s: Link, Catalog, Schema or Table.
inline constexpr DiagState name_limit{"HY000", DiagOrigin::engine, "%s name exceeds limit"};
inline constexpr DiagState column_name_limit{"HY000", DiagOrigin::engine, "Column name exceeds limits"};
// %s: CREATE VIEW or DROP VIEW.
inline constexpr DiagState read_only_view{"HY000", DiagOrigin::engine, "Current driver is read only, %s not supported"};
// %s: GRANT or REVOKE.
inline constexpr DiagState privileges_not_supported{"HY000", DiagOrigin::engine, "%s not supported at this time"};
inline constexpr DiagState procedures_not_supported{"HY000", DiagOrigin::engine,
                                                    "Stored procedures not supported in the release"};
inline constexpr DiagState primary_key_column_missing{"HY000", DiagOrigin::engine, "Primary key column not in table"};
inline constexpr DiagState unique_column_missing{"HY000", DiagOrigin::engine, "UNIQUE column not in table"};
inline constexpr DiagState table_exists{"42S01", DiagOrigin::engine, "Base table or view already exists"};
inline constexpr DiagState column_exists{"42S21", DiagOrigin::engine, "Column already exists"};
inline constexpr DiagState primary_key_on_columns{"HY000", DiagOrigin::engine,
                                                  "Column constraint primary key on more than one column"};
inline constexpr DiagState referenced_table_missing{"42S02", DiagOrigin::engine,
                                                    "Base table or view in reference does not exist"};
inline constexpr DiagState referenced_column_missing{"42S22", DiagOrigin::engine, "Column in reference does not exist"};
// %s: SubJoin or SubQuery.
inline constexpr DiagState unnamed_in_using_join{"HY000", DiagOrigin::engine, "Unnamed %s not allowed with USING join"};
// %s: SET, EXISTS, IN or QUANTIFIED.
inline constexpr DiagState predicate_in_join{"HY000", DiagOrigin::engine, "%s predicate not allowed in joining expr"};
inline constexpr DiagState subquery_in_join{"HY000", DiagOrigin::engine, "SubQuery not allowed in joining expr"};
inline constexpr DiagState no_joinable_columns{"HY000", DiagOrigin::engine, "No joinable columns"};
inline constexpr DiagState wildcard_table_missing{"HY001", DiagOrigin::engine,
                                                  "Unable to find table %s for wildcard expansion"};
inline constexpr DiagState column_in_value_list{"HY000", DiagOrigin::engine,
                                                "Unexpected column name found in Value list"};
inline constexpr DiagState insert_degree{"21S01", DiagOrigin::engine, "Insert value list does not match column list"};
inline constexpr DiagState subquery_degree{"21S01", DiagOrigin::engine,
                                           "Degree of sub query does not match column list"};
inline constexpr DiagState column_not_updatable{"HY000", DiagOrigin::engine, "Column not updatable"};
inline constexpr DiagState no_distinct_key{"HY000", DiagOrigin::engine,
                                           "Base table has no distinct key information, so is not updatable"};
inline constexpr DiagState keyset_query{"HY000", DiagOrigin::engine, "Unable to form keyset query"};
inline constexpr DiagState unknown_cursor{"34000", DiagOrigin::engine, "Invalid cursor name"};
inline constexpr DiagState cursor_not_updatable{"HY000", DiagOrigin::engine, "Cursor not updatable"};
inline constexpr DiagState table_not_in_cursor{"HY000", DiagOrigin::engine, "Table name not in cursor"};

// The evaluator's, the set functions' and the scalar functions' (CAST
// included): all with the engine's origins.
inline constexpr DiagState value_range{"22003", DiagOrigin::engine, "Numeric value out of range"};
inline constexpr DiagState division_by_zero{"22012", DiagOrigin::engine, "Division by zero"};
inline constexpr DiagState datetime_overflow{"22008", DiagOrigin::engine, "Datetime field overflow"};
// %s: date, time or timestamp.
inline constexpr DiagState invalid_datetime{"22007", DiagOrigin::engine, "Invalid %s value"};
inline constexpr DiagState invalid_cast{"22018", DiagOrigin::engine, "Invalid character value for cast specification"};
inline constexpr DiagState cast_truncation{"22001", DiagOrigin::engine, "String data, right truncation"};
inline constexpr DiagState result_too_long{"22001", DiagOrigin::engine,
                                           "String data, right truncation: the result is too long"};
inline constexpr DiagState cast_restricted_type{"07006", DiagOrigin::engine, "Restricted data type attribute violation"};
inline constexpr DiagState interval_overflow{"22015", DiagOrigin::engine, "Interval field overflow"};
inline constexpr DiagState cast_underflow{"HY000", DiagOrigin::engine, "Underflow in CAST"};
inline constexpr DiagState cast_overflow{"HY000", DiagOrigin::engine, "Overflow in CAST"};
// %s: lessthan, greaterthan, greaterthaneq, lessthaneq, equal or notequal.
inline constexpr DiagState unsupported_compare{"HY000", DiagOrigin::engine, "Unsupported type in %s compare"};
inline constexpr DiagState unexpected_bool{"HY000", DiagOrigin::engine, "Unexpected bool expression"};
inline constexpr DiagState unexpected_expression{"HY000", DiagOrigin::engine, "Unexpected type in eval expr"};
inline constexpr DiagState evaluator_internal{"HY000", DiagOrigin::engine, "Internal Error"};
inline constexpr DiagState data_read{"HY000", DiagOrigin::engine, "Data Read Error"};
inline constexpr DiagState parameter_not_bound{"HY000", DiagOrigin::engine, "Parameter not bound"};
inline constexpr DiagState long_extract{"HY000", DiagOrigin::engine, "Extract from LONG VARCHAR error"};
inline constexpr DiagState parameterised_like{"HY000", DiagOrigin::engine, "Error in parameterised like"};
inline constexpr DiagState subquery_rows{"HY000", DiagOrigin::engine, "Sub query has more than one row"};
inline constexpr DiagState interval_sum{"HY000", DiagOrigin::engine, "SUM and AVG of intervals are not supported"};
inline constexpr DiagState sum_argument{"HY000", DiagOrigin::engine, "SUM() requires numeric argument"};
inline constexpr DiagState set_function_internal{"HY000", DiagOrigin::engine, "Unexpected error in set function"};
inline constexpr DiagState domain{"HY000", DiagOrigin::engine, "DOMAIN error"};
inline constexpr DiagState datetime_argument{"HY000", DiagOrigin::engine,
                                             "Invalid argument type for a date and time function"};
// %s: DAY, HOUR, MINUTE or SECOND.
inline constexpr DiagState extract_from_year_month{"HY000", DiagOrigin::engine,
                                                   "Cannot extract %s from INTERVAL YEAR/MONTH"};
inline constexpr DiagState extract_from_day{"HY000", DiagOrigin::engine, "Cannot extract YEAR/MONTH from INTERVAL DAY"};
// %s: TIMESTAMPADD, TIMESTAMPDIFF, DateDiff or DatePart.
inline constexpr DiagState interval_argument{"HY000", DiagOrigin::engine, "%s unknown interval argument"};
// %s: day of year or weekday.
inline constexpr DiagState datediff_unit{"HY000", DiagOrigin::engine, "DateDiff %s not supported"};
// The misspelling is the text applications have always seen.
inline constexpr DiagState format_general_number{"HY000", DiagOrigin::engine, "FORMAT Genarl Number not supported"};
inline constexpr DiagState format_general_date{"HY000", DiagOrigin::engine, "FORMAT General Date not supported"};
inline constexpr DiagState format_source{"HY000", DiagOrigin::engine, "FORMAT invalid source type"};
// The support library's NUMERIC arithmetic: the evaluator's states with the
// ISO subclass origin (its BIGINT arithmetic posts the evaluator's own).
inline constexpr DiagState numeric_division_by_zero{"22012", DiagOrigin::odbc_class_iso, "Division by zero"};
inline constexpr DiagState numeric_overflow{"22003", DiagOrigin::odbc_class_iso, "Numeric value out of range"};

// The executor's.
inline constexpr DiagState table_not_found{"42S02", DiagOrigin::iso, "Base table or view not found"};
inline constexpr DiagState row_kept_changing{"40001", DiagOrigin::iso,
                                             "The row kept changing while the statement changed it"};
inline constexpr DiagState cursor_state{"24000", DiagOrigin::iso, "Invalid cursor state"};
inline constexpr DiagState alter_table_constraints{
    "HYC00", DiagOrigin::iso, "Optional feature not implemented: UNIQUE and CHECK constraints in ALTER TABLE"};
// A parameter array's send that failed part-way. It is posted with the
// state of the failure before it, HY000 when there is none.
inline constexpr DiagState array_written_in_part{
    "HY000", DiagOrigin::iso,
    "%d rows of the parameter array were written before the failure; rows %d to %d may be written in part, and "
    "the rows after them were not sent"};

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
// The statement's time-out ended a wait on the server or the server's work:
// the standard text, whatever the library said about its socket.
inline constexpr DiagState backend_timeout{"HYT00", DiagOrigin::iso, "Timeout Expired"};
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
inline constexpr DiagState backend_rows_kept_changing{"40001", DiagOrigin::iso,
                                                      "The rows kept changing while the statement changed them"};
inline constexpr DiagState backend_schema_open{"HY000", DiagOrigin::iso, "Fails to open schema collection"};
inline constexpr DiagState backend_schema_create{"HY000", DiagOrigin::iso, "Fails to create schema collection"};

// A state its caller names, with the caller's text as the whole message.
constexpr DiagState iso(const char* sqlstate) { return {sqlstate, DiagOrigin::iso, "%s"}; }
constexpr DiagState odbc(const char* sqlstate) { return {sqlstate, DiagOrigin::odbc, "%s"}; }
constexpr DiagState engine(const char* sqlstate) { return {sqlstate, DiagOrigin::engine, "%s"}; }
constexpr DiagState odbc_class_iso(const char* sqlstate) { return {sqlstate, DiagOrigin::odbc_class_iso, "%s"}; }
} // namespace diag_state
