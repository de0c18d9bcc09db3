// SQLGetInfo, SQLGetInfoW and the same answers for the engine (DriverServices
// slot 29): one fixed table, with the few answers a connection holds.
#include "catalogs.h"
#include "driver_version.h"
#include "dsn_keys.h"
#include "entry.h"
#include "functions.h"
#include "scalar_calls.h"
#include "getinfo.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>

namespace {

// Looks up an information type in constant tables and writes the answer as text, a 16-bit number
// or a 32-bit number. find_answer returns the row, and the row's kind tells get_info_internal
// whether the value is in the row, on the connection, or computed by built_info_mask. write_text
// and write_number then do the output. The ODBC entry points arrive through dbc_entry, while
// service_get_info calls the same function directly, so all callers get the same answers.
const char source[] = "getinfo";

// The kind fixes both where the value comes from and how wide it is when written. A new kind needs
// a case in get_info_internal, whose switch has no default.
enum class answer : uint8_t {
    text,
    small,           // 16 bits
    integer,         // 32 bits
    data_source,     // the DSN keyword of the connection
    user,            // its UID keyword
    database,        // its current catalog
    identifier_case, // from its case_sensitive mode
    keep_buffer,     // the 32-bit value in the buffer, written back
    built,           // 32 bits: the functions and conversions that run (built_info_mask)
};

// One row of the tables. Only some members matter for a given kind: text for answer::text, number
// for small and integer. The other kinds use neither and get their value when the call is made.
struct info_answer {
    SQLUSMALLINT type;
    // Decides the width an application receives, so a row of the wrong kind would write two bytes
    // where four are expected, or the reverse.
    answer kind;
    // Holds 16-bit answers as well; they are narrowed again when written.
    uint32_t number;
    const char* text;
};

// The four one-letter helpers keep the rows short and make sure the members a kind does not use
// are 0 or null. This one makes a text row, and the string must outlive the table, as literals and
// constexpr arrays do.
constexpr info_answer T(SQLUSMALLINT type, const char* text) { return {type, answer::text, 0, text}; }
// The parameter is 16 bits wide, so the later cast to SQLUSMALLINT cannot lose anything.
constexpr info_answer S(SQLUSMALLINT type, uint16_t number) { return {type, answer::small, number, nullptr}; }
constexpr info_answer I(SQLUSMALLINT type, uint32_t number) { return {type, answer::integer, number, nullptr}; }
// For the kinds whose value is not in the row; kind says where to get it.
constexpr info_answer C(SQLUSMALLINT type, answer kind) { return {type, kind, 0, nullptr}; }

constexpr const char keywords[] =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AUTHORIZATION, AUTO_INCREMENT,AVG,BETWEEN,BIGINT,BINARY,BIT,BIT_LENGTH,"
    "BOTH,BY,CASCADE,CASE,CAST,CHAR,CHARACTER,CHARACTER_LENGTH,CHAR_LENGTH,CHECK,COALESCE,COLUMN,"
    "COMMITCOUNT,CREATE,CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_USER,DATETIME,DAY,"
    "DEC,DECIMAL,DEFAULT,DELETE,DESC,DISTINCT,DOUBLE,DROP,ELSE,END,ESCAPE,EXISTS,FIRST,FLOAT,FOR,FOREIGN,"
    "FROM,FULL,GRANT,GROUP,HAVING,HOUR,IDENTITY,IN,INDEX,INNER,INSERT,INT,INTEGER,INTERVAL,INTO,IS,JOIN,"
    "KEY,LEADING,LEFT,LIKE,LONG,LONGBLOB,MAX,MEDIUMBLOB,MIDDLEINT,MIN,MINUTE,MONTH,NATURAL,NO,NOT,NULL,"
    "NULLIF,NUMERIC,OCTET_LENGTH,OF,ON,OPTION,OR,ORDER,OUTER,OVERLAPS,POSITION,PRECISION,PRIMARY,"
    "PRIVILEGES,PUBLIC,REAL,REFERENCES,REVOKE,RIGHT,ROLLBACK,SECOND,SELECT,SET,SMALLINT,SIGNED,SUBSTRING,"
    "SUM,TABLE,TEXT,THEN,TIME,TIMESTAMP,TINYBLOB,TINYINT,TO,TRAILING,TRIM,UNSIGNED,UNION,UNIQUE,UPDATE,"
    "UPPER,USER,USING,VALUE,VALUES,VARBINARY,VARCHAR,VARYING,VIEW,WHEN,WHERE,WITH,WORK,YEAR";
// sizeof counts the terminator, so one is taken off to get the text's length. Any edit that
// changes the length of the list stops the build until this number is changed too, which catches
// an accidental change to a long literal split over many lines.
static_assert(sizeof keywords - 1 == 962);

constexpr const char version[] = TV_DRIVER_VER;

// Found by type, so the grouping is only for the reader. SQL_MAX_TABLE_NAME_LEN, for example, is a
// small row with 128, and a caller gets two bytes holding 128 and a length of 2. A type listed in
// answers_until_built never reaches its row here.
constexpr info_answer answers[] = {
    // Texts.
    C(SQL_DATA_SOURCE_NAME, answer::data_source),
    T(SQL_DRIVER_NAME, "libtvmg.so"),
    T(SQL_DRIVER_VER, version), T(SQL_ODBC_VER, version), T(SQL_DBMS_VER, version),
    T(SQL_SERVER_NAME, "MongoDB"),
    T(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
    C(SQL_DATABASE_NAME, answer::database),
    T(SQL_DBMS_NAME, "Tervale ODBC-MongoDB Driver"),
    T(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
    T(SQL_SCHEMA_TERM, "SCHEMA"),
    T(SQL_PROCEDURE_TERM, "QUERY"),
    T(SQL_CATALOG_NAME_SEPARATOR, "."),
    T(SQL_CATALOG_TERM, "DATABASE"),
    T(SQL_TABLE_TERM, "table"),
    C(SQL_USER_NAME, answer::user),
    T(SQL_DRIVER_ODBC_VER, "03.51"),
    T(SQL_KEYWORDS, keywords),
    T(SQL_SPECIAL_CHARACTERS, " $"),
    T(SQL_XOPEN_CLI_YEAR, "1994"),
    T(SQL_COLLATION_SEQ, "ISO 8859-1"),
    T(SQL_ROW_UPDATES, "N"), T(SQL_ACCESSIBLE_PROCEDURES, "N"), T(SQL_PROCEDURES, "N"),
    T(SQL_DATA_SOURCE_READ_ONLY, "N"), T(SQL_MULTIPLE_ACTIVE_TXN, "N"), T(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    T(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "N"), T(SQL_NEED_LONG_DATA_LEN, "N"),
    T(SQL_ACCESSIBLE_TABLES, "Y"), T(SQL_EXPRESSIONS_IN_ORDERBY, "Y"), T(SQL_MULT_RESULT_SETS, "Y"),
    T(SQL_OUTER_JOINS, "Y"), T(SQL_INTEGRITY, "Y"), T(SQL_COLUMN_ALIAS, "Y"), T(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    T(SQL_DESCRIBE_PARAMETER, "Y"), T(SQL_CATALOG_NAME, "Y"),

    // 16-bit answers.
    S(SQL_MAX_DRIVER_CONNECTIONS, 0), S(SQL_MAX_CONCURRENT_ACTIVITIES, 0), S(SQL_ODBC_SAG_CLI_CONFORMANCE, 0),
    S(SQL_CONCAT_NULL_BEHAVIOR, 0), S(SQL_MAX_PROCEDURE_NAME_LEN, 0), S(SQL_TXN_CAPABLE, SQL_TC_NONE),
    S(SQL_FILE_USAGE, 0), S(SQL_NULL_COLLATION, 0), S(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    S(SQL_MAX_COLUMNS_IN_ORDER_BY, 0), S(SQL_MAX_COLUMNS_IN_SELECT, 0), S(SQL_MAX_COLUMNS_IN_TABLE, 0),
    S(SQL_MAX_TABLES_IN_SELECT, 0),
    S(SQL_ODBC_API_CONFORMANCE, 1), S(SQL_NON_NULLABLE_COLUMNS, 1), S(SQL_CATALOG_LOCATION, 1),
    S(SQL_ACTIVE_ENVIRONMENTS, 1),
    S(SQL_ODBC_SQL_CONFORMANCE, 2), S(SQL_CURSOR_COMMIT_BEHAVIOR, 2), S(SQL_CURSOR_ROLLBACK_BEHAVIOR, 2),
    S(SQL_CORRELATION_NAME, 2),
    S(SQL_GROUP_BY, 3),
    S(SQL_QUOTED_IDENTIFIER_CASE, 4),
    S(SQL_MAX_COLUMNS_IN_INDEX, 10),
    S(SQL_MAX_CURSOR_NAME_LEN, TV_CURSOR_NAME_LIMIT), S(SQL_MAX_USER_NAME_LEN, 64),
    S(SQL_MAX_COLUMN_NAME_LEN, 128), S(SQL_MAX_SCHEMA_NAME_LEN, 128), S(SQL_MAX_CATALOG_NAME_LEN, 128),
    S(SQL_MAX_TABLE_NAME_LEN, 128), S(SQL_MAX_IDENTIFIER_LEN, 128),
    C(SQL_IDENTIFIER_CASE, answer::identifier_case),

    // 32-bit answers.
    I(SQL_TXN_ISOLATION_OPTION, 0), I(SQL_DRIVER_HLIB, 0), I(SQL_POSITIONED_STATEMENTS, 0),
    I(SQL_STATIC_SENSITIVITY, 0), I(SQL_ALTER_TABLE, 0), I(SQL_MAX_ROW_SIZE, 0), I(SQL_ALTER_DOMAIN, 0),
    I(SQL_BATCH_ROW_COUNT, 0), I(SQL_BATCH_SUPPORT, 0),
    I(SQL_CREATE_ASSERTION, 0), I(SQL_CREATE_CHARACTER_SET, 0), I(SQL_CREATE_COLLATION, 0),
    I(SQL_CREATE_DOMAIN, 0), I(SQL_CREATE_SCHEMA, 0), I(SQL_CREATE_TABLE, 0), I(SQL_CREATE_TRANSLATION, 0),
    I(SQL_CREATE_VIEW, 0),
    I(SQL_DROP_ASSERTION, 0), I(SQL_DROP_CHARACTER_SET, 0), I(SQL_DROP_COLLATION, 0), I(SQL_DROP_DOMAIN, 0),
    I(SQL_DROP_SCHEMA, 0), I(SQL_DROP_TABLE, 0), I(SQL_DROP_TRANSLATION, 0), I(SQL_DROP_VIEW, 0),
    I(SQL_INDEX_KEYWORDS, 0), I(SQL_STANDARD_CLI_CONFORMANCE, 0), I(SQL_DDL_INDEX, 0),
    I(SQL_CURSOR_SENSITIVITY, 0), I(SQL_ASYNC_MODE, 0), I(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
    I(SQL_DEFAULT_TXN_ISOLATION, 1), I(SQL_SCHEMA_USAGE, 1), I(SQL_CATALOG_USAGE, 1), I(SQL_SQL_CONFORMANCE, 1),
    I(SQL_ODBC_INTERFACE_CONFORMANCE, 2), I(SQL_PARAM_ARRAY_ROW_COUNTS, 2), I(SQL_PARAM_ARRAY_SELECTS, 2),
    C(SQL_CONVERT_FUNCTIONS, answer::built), I(SQL_UNION, 3), I(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 3),
    C(SQL_SYSTEM_FUNCTIONS, answer::built), I(SQL_LOCK_TYPES, 7), I(SQL_SQL92_DATETIME_FUNCTIONS, 7),
    I(SQL_INSERT_STATEMENT, 7),
    I(SQL_SCROLL_CONCURRENCY, 10),
    I(SQL_GETDATA_EXTENSIONS, 11),
    I(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 15), I(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 15),
    I(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 15), I(SQL_SQL92_VALUE_EXPRESSIONS, 15),
    I(SQL_BOOKMARK_PERSISTENCE, 18),
    I(SQL_SCROLL_OPTIONS, 19),
    I(SQL_POS_OPERATIONS, 31), I(SQL_SUBQUERIES, 31),
    C(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, answer::built),
    I(SQL_MAX_INDEX_SIZE, 83),
    I(SQL_OJ_CAPABILITIES, 127), I(SQL_AGGREGATE_FUNCTIONS, 127), I(65003, 127),
    I(SQL_FETCH_DIRECTION, 191),
    C(SQL_SQL92_STRING_FUNCTIONS, answer::built),
    I(SQL_MAX_CHAR_LITERAL_LEN, 255), I(SQL_MAX_BINARY_LITERAL_LEN, 255),
    C(SQL_TIMEDATE_ADD_INTERVALS, answer::built), C(SQL_TIMEDATE_DIFF_INTERVALS, answer::built),
    I(SQL_SQL92_RELATIONAL_JOIN_OPERATORS,
      SQL_SRJO_FULL_OUTER_JOIN | SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_NATURAL_JOIN |
          SQL_SRJO_RIGHT_OUTER_JOIN),
    I(SQL_STATIC_CURSOR_ATTRIBUTES1, 4687),
    I(SQL_SQL92_GRANT, 8176),
    I(SQL_SQL92_PREDICATES, 16007),
    I(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 16427), I(SQL_KEYSET_CURSOR_ATTRIBUTES2, 16427),
    I(SQL_SQL92_REVOKE, 32160),
    I(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 64961),
    I(SQL_MAX_STATEMENT_LEN, 65000),
    I(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 65473), I(SQL_KEYSET_CURSOR_ATTRIBUTES1, 65473),
    I(SQL_DATETIME_LITERALS, 65535),
    I(SQL_STATIC_CURSOR_ATTRIBUTES2, 65537),
    C(SQL_TIMEDATE_FUNCTIONS, answer::built),
    C(SQL_CONVERT_BIGINT, answer::built), C(SQL_CONVERT_BIT, answer::built), C(SQL_CONVERT_DECIMAL, answer::built),
    C(SQL_CONVERT_DOUBLE, answer::built), C(SQL_CONVERT_FLOAT, answer::built), C(SQL_CONVERT_INTEGER, answer::built),
    C(SQL_CONVERT_NUMERIC, answer::built), C(SQL_CONVERT_REAL, answer::built), C(SQL_CONVERT_SMALLINT, answer::built),
    C(SQL_NUMERIC_FUNCTIONS, answer::built), C(SQL_STRING_FUNCTIONS, answer::built), C(SQL_CONVERT_BINARY, answer::built),
    C(SQL_CONVERT_CHAR, answer::built), C(SQL_CONVERT_LONGVARCHAR, answer::built), C(SQL_CONVERT_VARBINARY, answer::built),
    C(SQL_CONVERT_VARCHAR, answer::built), C(SQL_CONVERT_LONGVARBINARY, answer::built), C(SQL_CONVERT_WCHAR, answer::built),
    C(SQL_CONVERT_WLONGVARCHAR, answer::built), C(SQL_CONVERT_WVARCHAR, answer::built),
    C(SQL_CONVERT_DATE, answer::built),
    C(SQL_CONVERT_TIME, answer::built),
    C(SQL_CONVERT_TIMESTAMP, answer::built),
    C(SQL_CONVERT_TINYINT, answer::built),
    C(SQL_CONVERT_INTERVAL_DAY_TIME, answer::built), C(SQL_CONVERT_INTERVAL_YEAR_MONTH, answer::built),
    C(SQL_CONVERT_GUID, answer::built),
    I(SQL_INFO_SCHEMA_VIEWS, 0x4B6066),
    C(SQL_DRIVER_HSTMT, answer::keep_buffer),
};

// What the engine cannot do yet, answered in place of the full answers
// above: a tool that reads them does not generate SQL that the driver then
// refuses. The row of a piece goes when the piece lands.
constexpr info_answer answers_until_built[] = {
    // Grants: the SQL compiler refuses GRANT and REVOKE, and no back-end
    // keeps privileges, so no form of either is supported.
    I(SQL_SQL92_GRANT, 0), I(SQL_SQL92_REVOKE, 0),
};

// The override table is searched first and the first match wins. SQL_SQL92_GRANT therefore answers
// 0, although the full table has 8176 for it, and removing the override row is enough to bring the
// full answer back. Null means the type is in neither table.
const info_answer* find_answer(SQLUSMALLINT type) {
    for (const info_answer& a : answers_until_built)
        if (a.type == type) return &a;
    for (const info_answer& a : answers)
        if (a.type == type) return &a;
    return nullptr;
}

// As the lookups treat a name (kdx_fold_name, kdx_name_any_case): 1 and 2
// fold unquoted names to upper and lower case, 3 keeps them and matches
// exactly, any other mode keeps them and matches regardless of case.
uint16_t identifier_case(int32_t case_mode) {
    // The default also takes 0 and negative modes. Mode 0 thus gives SQL_IC_MIXED, while mode 3
    // gives SQL_IC_SENSITIVE.
    switch (case_mode) {
    case 1: return SQL_IC_UPPER;
    case 2: return SQL_IC_LOWER;
    case 3: return SQL_IC_SENSITIVE;
    default: return SQL_IC_MIXED;
    }
}

// The type of the argument decides how many bytes are written, so callers cast to SQLUSMALLINT or
// SQLUINTEGER explicitly. Passing the row's 32-bit number without the cast would write four bytes
// over an application's 16-bit variable. There is no buffer length here, because ODBC ignores it
// for numeric answers.
template <typename T>
SQLRETURN write_number(T number, SQLPOINTER value, SQLSMALLINT* length) {
    // Copied as bytes, since the caller's untyped pointer need not be aligned for the number.
    if (value) std::memcpy(value, &number, sizeof number);
    // Set even when value is null, so a caller can ask for the size alone: 2 or 4.
    if (length) *length = sizeof number;
    return SQL_SUCCESS;
}

SQLRETURN write_text(Connection* dbc, const char* text, SQLPOINTER value, SQLSMALLINT buffer_length,
                     SQLSMALLINT* length, int* text_flag) {
    // Raised before the copy, so that a truncated text is still marked as text. Narrow callers
    // pass null and need no mark.
    if (text_flag) *text_flag = 1;
    // A result of 1 means the text did not fit. That posts a warning, and the call still counts as
    // successful.
    if (copy_str_buffer(static_cast<char*>(value), buffer_length, length, text) == 1)
        return post_warning(dbc->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

} // namespace

// Shared by the narrow, wide and engine calls. value may be null for the numeric kinds, and
// text_flag may be null for any kind. Errors and warnings go on the connection's own header.
SQLRETURN get_info_internal(Connection* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buffer_length,
                            SQLSMALLINT* length, int* text_flag) {
    if (dbc_state_transition(STATE_CHECK, dbc, SQL_API_SQLGETINFO, type) < 0) return SQL_ERROR;
    const info_answer* a = find_answer(type);
    // An unknown type is an error and not a zero answer, so an application can tell the two apart.
    if (!a) return post_error(dbc->diag, diag_state::information_type);
    // Every answer starts as a number, and write_text changes the flag to 1. On the two error
    // returns above, the flag is left as the caller set it.
    if (text_flag) *text_flag = 0;

    switch (a->kind) {
    case answer::text:
        return write_text(dbc, a->text, value, buffer_length, length, text_flag);
    case answer::data_source:
        // Read from the connection's attributes at the time of the call, so no copy has to be kept
        // up to date.
        return write_text(dbc, get_attribute_value(dbc->attributes, DsnKeys::DSN), value, buffer_length, length,
                          text_flag);
    case answer::user:
        return write_text(dbc, get_attribute_value(dbc->attributes, DsnKeys::UID), value, buffer_length, length,
                          text_flag);
    case answer::database:
        // What the connection holds: the database it was opened on or the
        // catalog set since; without either, the first one the server lists.
        if (dbc->state >= DBC_CONNECTED) discover_current_catalog(dbc);
        return write_text(dbc, dbc->current_catalog, value, buffer_length, length, text_flag);
    case answer::small:
        return write_number(static_cast<SQLUSMALLINT>(a->number), value, length);
    case answer::identifier_case:
        return write_number(static_cast<SQLUSMALLINT>(identifier_case(dbc->case_sensitive)), value, length);
    case answer::integer:
        return write_number(static_cast<SQLUINTEGER>(a->number), value, length);
    case answer::built: {
        // Starts at 0, so a type for which built_info_mask sets nothing claims no functions or
        // conversions.
        uint32_t mask = 0;
        built_info_mask(type, &mask);
        return write_number(static_cast<SQLUINTEGER>(mask), value, length);
    }
    case answer::keep_buffer: {
        // With a null buffer there is nothing to read back, so only the length, 4, is reported.
        SQLUINTEGER kept = 0;
        if (value) std::memcpy(&kept, value, sizeof kept);
        return write_number(kept, value, length);
    }
    }
    // Each enumerator returns inside the switch, so this line only ends the function for a kind
    // outside the enumeration.
    return SQL_SUCCESS;
}

// The engine's types are wider than ODBC's, so type and buffer_length are narrowed to 16 bits on
// the way in. The type becomes unsigned, which keeps identifiers above 32767, such as 65003,
// intact. The result goes through int16_t and is then sign-extended, so SQL_ERROR arrives as -1.
int service_get_info(Connection* dbc, int32_t type, void* value, int32_t buffer_length, int16_t* length) {
    return static_cast<int16_t>(get_info_internal(dbc, static_cast<SQLUSMALLINT>(type), value,
                                                  static_cast<SQLSMALLINT>(buffer_length), length, nullptr));
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
    // The null last argument means that nobody needs to know whether the answer was text: narrow
    // output is already in its final form.
    auto core = [&](Connection* dbc) {
        return get_info_internal(dbc, InfoType, InfoValue, BufferLength, StringLength, nullptr);
    };
    return dbc_entry(ODBC_CALL("SQLGetInfo", SQL_API_SQLGETINFO, "( %h, %i, %p, %i, %p )", ConnectionHandle, InfoType,
                               InfoValue, BufferLength, static_cast<void*>(StringLength)),
                     ConnectionHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
    auto core = [&](Connection* dbc) {
        // The buffer length counts bytes.
        return wide_text_output(dbc->diag, InfoValue, BufferLength, StringLength, 0, wide_answer::text_or_number,
                                [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int* text) {
                                    // The flag passed as text lets wide_text_output tell the two
                                    // sorts of answer apart. SQL_DRIVER_NAME sets it to 1 and is
                                    // widened, while SQL_MAX_TABLE_NAME_LEN leaves it 0, as the
                                    // bytes of a number must not be converted as characters.
                                    return get_info_internal(dbc, InfoType, out, out_length, length, text);
                                });
    };
    return dbc_entry(ODBC_CALL("SQLGetInfoW", SQL_API_SQLGETINFO, "( %h, %i, %p, %i, %p )", ConnectionHandle,
                               InfoType, InfoValue, BufferLength, static_cast<void*>(StringLength)),
                     ConnectionHandle, core);
}
