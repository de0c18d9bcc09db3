// The INFORMATION_SCHEMA back-end: fifteen read-only tables whose rows are
// the driver's own catalog results, read through the data-access layer's
// catalog calls in the catalog order and reshaped column by column. The
// tables are found under the schema INFO_SCHEMA or INFORMATION_SCHEMA.
#include "info_schema.h"
#include "catalog_rows.h"
#include "dal.h"
#include "backend_common.h"
#include "handle_records.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum column_kind : int32_t { V, I, C };

// A name column takes every name the catalog results hold.
constexpr int32_t NAME = CATALOG_NAME_LENGTH;

// An entry's place in its list is its column number, counted from 1, in get_data and the functions
// it calls. Moving or inserting an entry therefore means changing the matching source array or
// switch case as well.
struct column_def {
    const char* name;
    column_kind kind;
    int32_t length;
    bool nullable;
};

// How an iterator produces its rows.
enum table_mode : int32_t {
    // The zero value, so an iterator fresh from calloc is in this mode. A fetch then finds no data
    // and get_data answers NULL for any column.
    MODE_NONE,
    // The table can be described and queried like the others, but start_query marks it finished at
    // once and makes no catalog call.
    MODE_EMPTY,
    MODE_COLUMNS,
    MODE_TABLES,
    MODE_TABLE_PRIVILEGES,
    MODE_VIEWS,
    // This mode and MODE_INDEXES need a table name for their catalog call, so they walk an outer
    // list of tables and make one nested call for each.
    MODE_COLUMN_PRIVILEGES,
    MODE_INDEXES,
    MODE_SERVER_INFO,
};

struct table_def {
    const char* name;
    const column_def* columns;
    int32_t column_count;
    table_mode mode;
    // The name the column entries give their table (SYSTEM_COLUMNS and
    // SYSTEM_TABLES share the entries of COLUMNS and TABLES).
    const char* entry_table;
};

const column_def character_sets[] = {
    {"CHARSET_CAT", V, 128, false},       {"CHARSET_SCHEM", V, 128, false},     {"CHARSET_NAME", V, 128, false},
    {"FORM_OF_USE", V, 128, false},       {"NUM_CHARS", I, 0, false},           {"DEF_COLLATE_CAT", V, 254, false},
    {"DEF_COLLATE_SCHEM", V, 254, false}, {"DEF_COLATE_NAME", V, 254, false},   {"REMARKS", V, 254, true},
};
const column_def collations[] = {
    {"COLLATION_CAT", V, 128, false}, {"COLLATION_SCHEM", V, 128, false}, {"COLLATION_NAME", V, 128, false},
    {"CHARSET_CAT", V, 128, false},   {"CHARSET_SCHEM", V, 128, false},   {"CHARSET_NAME", V, 128, false},
    {"PAD_ATTRIBUTE", V, 254, false}, {"REMARKS", V, 254, true},
};
const column_def column_privileges[] = {
    {"GRANTOR", V, NAME, false},     {"GRANTEE", V, NAME, false},        {"TABLE_CAT", V, NAME, false},
    {"TABLE_SCHEM", V, NAME, false}, {"TABLE_NAME", V, NAME, false},     {"COLUMN_NAME", V, NAME, false},
    {"PRIVILEGE_TYPE", V, 256, false}, {"IS_GRANTABLE", V, 256, false}, {"REMARKS", V, 256, true},
};
// Columns 16 to 23 have no source in the catalog row, and columns_get_data answers NULL for them,
// so they have to stay nullable here.
const column_def columns[] = {
    {"TABLE_CAT", V, NAME, false},       {"TABLE_SCHEM", V, NAME, false},    {"TABLE_NAME", V, NAME, false},
    {"COLUMN_NAME", V, NAME, false},     {"ORDINAL_POSITION", I, 0, false}, {"COLUMN_DEF", V, 254, true},
    {"IS_NULLABLE", V, 254, false},     {"DATA_TYPE", V, 254, false},      {"CHAR_MAX_LENGTH", I, 0, true},
    {"CHAR_OCTET_LENGTH", I, 0, true},  {"NUM_PREC", I, 0, true},          {"NUM_PREC_RADIX", I, 0, true},
    {"NUM_SCALE", I, 0, true},          {"DATETIME_PREC", I, 0, true},     {"INTERVAL_TYPE", V, 128, true},
    {"INTERVAL_PREC", I, 0, true},      {"CHAR_SET_CAT", V, 128, true},    {"CHAR_SET_SCHEM", V, 128, true},
    {"CHAR_SET_NAME", V, 128, true},    {"COLLATION_CAT", V, 128, true},   {"COLLATION_SCHEM", V, 128, true},
    {"COLLATION_NAME", V, 128, true},   {"REMARKS", V, 256, true},
};
const column_def indexes[] = {
    {"TABLE_CAT", V, NAME, false},      {"TABLE_SCHEM", V, NAME, false},    {"TABLE_NAME", V, NAME, false},
    {"COLUMN_NAME", V, NAME, false},    {"INDEX_NAME", V, NAME, false},     {"ORDINAL_POSITION", I, 0, false},
    {"NON_UNIQUE", V, 128, false},     {"ASC_OR_DESC", C, 1, false},      {"REMARKS", V, 256, true},
};
const column_def schemata[] = {
    {"CAT_NAME", V, 128, false},          {"SCHEM_NAME", V, 128, false},        {"SCHEM_OWNER", V, 128, false},
    {"DEF_CHAR_SET_CAT", V, 128, true},   {"DEF_CHAR_SET_SCHEM", V, 128, true}, {"DEF_CHAR_SET_NAME", V, 128, true},
    {"REMARKS", V, 254, true},
};
const column_def server_info[] = {{"SERVER_ATTRIBUTE", V, 254, false}, {"ATTRIBUTE_VALUE", V, 254, false}};
const column_def sql_languages[] = {
    {"SOURCE", V, 254, false},         {"SOURCE_YEAR", V, 254, false},    {"CONFORMANCE", V, 254, false},
    {"INTEGRITY", V, 254, false},      {"IMPLEMENTATION", V, 254, false}, {"BINDING_STYLE", V, 254, false},
    {"PROGRAMMING_LANG", V, 254, false},
};
const column_def table_privileges[] = {
    {"GRANTOR", V, NAME, false},    {"GRANTEE", V, NAME, false},        {"TABLE_CAT", V, NAME, false},
    {"TABLE_SCHEM", V, NAME, false}, {"TABLE_NAME", V, NAME, false},    {"PRIVILEGE_TYPE", V, 254, false},
    {"IS_GRANTABLE", V, 254, false}, {"REMARKS", V, 254, true},
};
const column_def tables[] = {
    {"TABLE_CAT", V, NAME, false},  {"TABLE_SCHEM", V, NAME, false}, {"TABLE_NAME", V, NAME, false},
    {"TABLE_TYPE", V, 254, false}, {"REMARKS", V, 254, true},
};
const column_def translations[] = {
    {"TRANSLATION_CAT", V, 128, false},   {"TRANSLATION_SCHEM", V, 128, false}, {"TRANSLATION_NAME", V, 128, false},
    {"SRC_CHARSET_CAT", V, 128, false},   {"SRC_CHARSET_SCHEM", V, 128, false}, {"SRC_CHARSET_NAME", V, 128, false},
    {"TGT_CHARSET_CAT", V, 128, false},   {"TGT_CHARSET_SCHEM", V, 128, false}, {"TGT_CHARSET_NAME", V, 128, false},
};
const column_def usage_privileges[] = {
    {"GRANTOR", V, 128, false},      {"GRANTEE", V, 128, false},        {"OBJECT_CAT", V, 128, false},
    {"OBJECT_SCHEM", V, 128, false}, {"OBJECT_NAME", V, 128, false},    {"OBJECT_TYPE", V, 254, false},
    {"PRIVILEGE_TYPE", V, 254, false}, {"IS_GRANTABLE", V, 254, false}, {"REMARKS", V, 254, true},
};
const column_def views[] = {
    {"TABLE_CAT", V, NAME, false},          {"TABLE_SCHEM", V, NAME, false},  {"TABLE_NAME", V, NAME, false},
    {"VIEW_DEFINITION", V, 16384, true},   {"CHECK_OPTION", V, 128, true},  {"IS_UPDATABLE", V, 128, true},
    {"REMARKS", V, 128, true},
};

// The column count comes from sizeof on the list, so the argument has to be the array itself; a
// pointer would compile and give a wrong count.
#define TABLE(name, list, mode, entry) {name, list, static_cast<int32_t>(sizeof list / sizeof list[0]), mode, entry}
const table_def table_list[] = {
    TABLE("CHARACTER_SETS", character_sets, MODE_EMPTY, "CHARACTER_SETS"),
    TABLE("COLLATIONS", collations, MODE_EMPTY, "COLLATIONS"),
    TABLE("COLUMN_PRIVILEGES", column_privileges, MODE_COLUMN_PRIVILEGES, "COLUMN_PRIVILEGES"),
    TABLE("COLUMNS", columns, MODE_COLUMNS, "COLUMNS"),
    TABLE("SYSTEM_COLUMNS", columns, MODE_EMPTY, "COLUMNS"),
    TABLE("INDEXES", indexes, MODE_INDEXES, "INDEXES"),
    TABLE("SCHEMATA", schemata, MODE_EMPTY, "SCHEMATA"),
    TABLE("SERVER_INFO", server_info, MODE_SERVER_INFO, "SERVER_INFO"),
    TABLE("SQL_LANGUAGES", sql_languages, MODE_EMPTY, "SQL_LANGUAGES"),
    TABLE("TABLE_PRIVILEGES", table_privileges, MODE_TABLE_PRIVILEGES, "TABLE_PRIVILEGES"),
    TABLE("TABLES", tables, MODE_TABLES, "TABLES"),
    // Asks for a table type no back-end has.
    TABLE("SYSTEM_TABLES", tables, MODE_EMPTY, "TABLES"),
    TABLE("TRANSLATIONS", translations, MODE_EMPTY, "TRANSLATIONS"),
    TABLE("USAGE_PRIVILEGES", usage_privileges, MODE_EMPTY, "USAGE_PRIVILEGES"),
    TABLE("VIEWS", views, MODE_VIEWS, "VIEWS"),
};
#undef TABLE

// SERVER_INFO: a fixed text, or the driver's answer to an SQLGetInfo type
// (a text, or a 16-bit number shown in decimal).
struct server_row {
    const char* attribute;
    const char* text;
    // Read only when text is null; the rows with a fixed text leave this and the size at 0.
    int32_t info_type;
    int32_t number_size; // 2 or 4 for a number answer, 0 for a text
};
const server_row server_rows[] = {
    {"CATALOG_NAME", "YES", 0, 0},
    {"COLLATION_SEQ", "ISO 8859-1", 0, 0},
    {"IDENTIFIER_LENGTH", nullptr, SQL_MAX_IDENTIFIER_LEN, 2},
    {"INTERVAL_FRACTION_PRECISION", "6", 0, 0},
    {"INTERVAL_LEADING_PRECISION", "2", 0, 0},
    // SQLGetInfo answers the row size in 32 bits.
    {"ROW_LENGTH", nullptr, SQL_MAX_ROW_SIZE, 4},
    {"SERVER_VERSION", nullptr, SQL_DRIVER_VER, 0},
    {"TIME_PRECISION", "2", 0, 0},
    {"TIMESTAMP_PRECISION", "2", 0, 0},
    {"TXN_ISOLATION", "REPEATABLE READ", 0, 0},
    {"USER_LENGTH", nullptr, SQL_MAX_USER_NAME_LEN, 2},
};
constexpr int32_t server_row_count = sizeof server_rows / sizeof server_rows[0];

// The engine and other back-end code see this only as a KDXBackendHandle; handle_of casts it back,
// which holds because alloc_handle makes every handle as this type.
struct schema_handle : KDXBackendHandle {
    Connection* engine;
    DALServiceFn service;
    DALPostFn post;
    char dsn[136];
};

// The rows of one catalog call over every back-end, in the catalog order.
struct catalog_source {
    // Also the mark of an open source: nested_fetch takes a null iterator to mean that no nested
    // call has been made yet.
    DALIterator* iterator;
    CatalogRows rows;
    mem_handle* memory; // the rows' sort and row
};

// The block comes from calloc and goes back with free, so no constructor or destructor runs. A new
// member has to be valid as zero bytes or be set in open_iterator, and whatever it owns has to be
// released in close_iterator.
struct schema_iterator : KDXBackendIterator {
    Statement* engine; // the statement of the query; diagnostics go there
    schema_handle* handle;
    catalog_source outer;
    catalog_source nested;
    table_mode mode;
    int32_t end_of_data;
    int32_t server_row; // -1 before the first
    // The column read last, whether it was cut and how much of its text the
    // engine has, so that the engine's request for the rest continues
    // where the last piece ended.
    int32_t last_column;
    // Set only by pass_column when a text did not fit. Together with last_column it tells a
    // request for the rest from a fresh read of the same column.
    int32_t last_cut;
    size_t text_offset;
};

schema_handle* handle_of(KDXBackendHandle* handle) { return static_cast<schema_handle*>(handle); }
schema_iterator* iterator_of(KDXBackendIterator* iterator) { return static_cast<schema_iterator*>(iterator); }

void post(schema_handle* h, void* engine, const DiagState& state, const char* message = nullptr) {
    if (h) kdx_service_post(h->post, engine, state, message);
}

// A quoted name has to match exactly, an unquoted one in any case: tables finds TABLES, but
// "tables" in quotes does not. A missing name matches nothing, so a table given without a schema
// is not found here.
bool names_match(const char* given, int32_t quoted, const char* name) {
    if (!given) return false;
    return quoted ? !std::strcmp(given, name) : !strcasecmp(given, name);
}

bool schema_matches(const char* schema, int32_t quoted) {
    return names_match(schema, quoted, "INFO_SCHEMA") || names_match(schema, quoted, "INFORMATION_SCHEMA");
}

const table_def* find_table(const char* schema, int32_t schema_quoted, const char* table, int32_t table_quoted) {
    if (!schema_matches(schema, schema_quoted)) return nullptr;
    for (const table_def& t : table_list)
        if (names_match(table, table_quoted, t.name)) return &t;
    return nullptr;
}

// Looks up by table name alone, for start_query, which has checked the schema already. Case does
// not matter here, since get_table_info writes the list's own spelling into the table info.
const table_def* find_table(const char* name) {
    for (const table_def& t : table_list)
        if (name && !strcasecmp(name, t.name)) return &t;
    return nullptr;
}

// A null text becomes an empty name, and a text longer than the array is cut to KDX_NAME_SIZE - 1
// characters with its terminator kept.
void copy_name(char (&out)[KDX_NAME_SIZE], const char* text) {
    std::snprintf(out, sizeof out, "%s", text ? text : "");
}

// ---------------------------------------------------------------------------
// Catalog rows

void close_source(catalog_source& s) {
    // The rows are closed first, while the memory handle that holds their sort and current row
    // still exists. Resetting the source to zero at the end lets this run again on a closed
    // source, which open_source, start_query and close_iterator all rely on.
    catalog_rows_close(&s.rows, s.memory);
    if (s.iterator) DALCloseIterator(s.iterator);
    if (s.memory) tv_mem_release_handle(s.memory);
    s = catalog_source{};
}

// Runs the catalog function over every back-end for the query's statement
// and, when they all answered, reads its rows whole in the catalog order; a
// call that only half answered is read as its rows come. False after
// posting on the query's statement.
bool open_source(schema_iterator* it, catalog_source& s, int32_t function, const CatalogArgs& args) {
    // The nested source is opened again for each table, so what the previous call left has to go
    // first. When a later step fails, the half-filled source stays as it is until the next
    // close_source releases it.
    close_source(s);
    Statement* engine = it->engine;
    CatalogLayout layout{};
    if (!catalog_layout(function, args, &layout)) return false;
    // Each source has a memory handle of its own, so the nested source can be closed and reopened
    // table after table while the outer one keeps its rows.
    s.memory = tv_mem_alloc_handle(engine->memory);
    if (!s.memory) {
        post(it->handle, engine, diag_state::backend_memory);
        return false;
    }
    // The data-access layer posts why it has no iterator.
    s.iterator = DALOpenIterator(engine, engine->connection->dal);
    if (!s.iterator) return false;
    const int32_t rc = catalog_call(s.iterator, function, args);
    if (rc == -1 || rc == KDX_ERROR) return false;
    // Any code other than full success, such as a call with a warning, passes zero sort keys and
    // skips the load below. next_row then draws the rows from the iterator one at a time, without
    // the catalog order.
    const bool whole = rc == KDX_SUCCESS;
    if (catalog_rows_open(&s.rows, engine, function, layout.columns, layout.column_count, layout.keys,
                          whole ? layout.key_count : 0, s.memory) != CATALOG_ROWS_OK)
        return false;
    // Only CATALOG_ROWS_ERROR fails the opening; a load that ended with a lesser code still leaves
    // a source that can be read.
    return !whole || catalog_rows_load(&s.rows, engine, s.iterator) != CATALOG_ROWS_ERROR;
}

// The source's next row: KDX_SUCCESS, KDX_SUCCESS_WITH_INFO, KDX_NO_DATA or
// KDX_ERROR. A warning posted on the query while the row was sought is the
// row's too, as for any fetch.
int32_t next_row(schema_iterator* it, catalog_source& s) {
    const int rc = catalog_rows_next(&s.rows, it->engine, s.iterator);
    if (rc == CATALOG_ROWS_END) return KDX_NO_DATA;
    if (rc != CATALOG_ROWS_OK && rc != CATALOG_ROWS_WARNED) return KDX_ERROR;
    // The code kept in the statement's diagnostics is looked at even when the row itself came back
    // clean, because a back-end may have posted its warning there while the row was being found.
    const ErrorHeader* diag = it->engine->diag;
    return rc == CATALOG_ROWS_WARNED || (diag && diag->return_code == SQL_SUCCESS_WITH_INFO) ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

// A column of the current row as text; NULL as an empty text.
std::string text_of(const catalog_source& s, int32_t column) {
    // The view is copied into a string, so the result does not depend on the row staying current.
    std::string_view text;
    return catalog_rows_text(&s.rows, column, &text) ? std::string(text) : std::string();
}

// A column of the current row as a 32-bit integer; false for NULL.
bool int_of(const catalog_source& s, int32_t column, int32_t* out) {
    return catalog_rows_integer(&s.rows, column, out);
}

int32_t number_value(int32_t value, int32_t c_type, void* buffer, int64_t length, int64_t* out);

// One column of a catalog row, in the C type the engine asks for: a number
// in the width asked; a text in pieces, each continuing where the last
// ended, that say when more follows (KDX_SUCCESS_WITH_INFO) and post
// nothing: the engine reads on to the value's end, and whoever cuts it for
// good (at the column's width, or the application's buffer) posts the
// 01004; NULL as NULL, or as an empty text where the column has none.
int32_t pass_column(schema_iterator* it, const catalog_source& s, int32_t source, int32_t target_column,
                    int32_t c_type, void* buffer, int64_t length, int64_t* out, bool null_as_empty = false) {
    // A second request for the same target column continues the text only if the last piece was
    // cut; after a complete read it starts again at the beginning. The target column is compared,
    // not the source, and fetch_op clears it so that a new row never continues the old one.
    const bool rest = it->last_column == target_column && it->last_cut;
    it->last_column = target_column;
    it->last_cut = 0;
    int32_t number = 0;
    // The integer reading is tried first. A value that has one is delivered in a single piece by
    // number_value and leaves last_cut cleared.
    if (int_of(s, source, &number)) return number_value(number, c_type, buffer, length, out);
    std::string_view text;
    // The column is NULL here. Callers pass null_as_empty for columns their list declares as not
    // nullable, such as the catalog and schema names of TABLES and COLUMNS.
    if (!catalog_rows_text(&s.rows, source, &text))
        return null_as_empty ? kdx_put_text("", buffer, length, out) : kdx_put_null(out);
    if (!rest) {
        it->text_offset = 0;
    } else if (it->text_offset >= text.size()) {
        if (out) *out = 0;
        return KDX_SUCCESS;
    }
    text.remove_prefix(it->text_offset);
    kdx_put_text(text, buffer, length, out);
    // The text fits only if it is shorter than the buffer, since the terminator needs a byte too.
    // A call without a buffer, which only asks for the length, also returns here, so it does not
    // move the offset.
    if (!buffer || length <= 0 || static_cast<int64_t>(text.size()) < length) return KDX_SUCCESS;
    // A cut piece holds length - 1 characters and the terminator. A text of 10 characters read
    // with a 5-byte buffer gives 4 (offset 4), then 4 more (offset 8), then the last 2, which fit
    // and end with KDX_SUCCESS.
    it->text_offset += static_cast<size_t>(length - 1);
    it->last_cut = 1;
    return KDX_SUCCESS_WITH_INFO;
}

// The next row of a nested mode: the nested call's next row, moving to the
// next table of the outer list when it has none.
int32_t nested_fetch(schema_iterator* it) {
    while (true) {
        // Skipped on the first fetch, when no nested call is open yet. Afterwards the loop stays
        // on the nested rows until they run out, then moves on to the next outer table, so tables
        // without any nested rows are passed over silently.
        if (it->nested.iterator) {
            const int32_t result = next_row(it, it->nested);
            if (result != KDX_NO_DATA) {
                // The statistics row of each table names no index, whatever
                // else its fetch said.
                std::string_view index;
                // Column 6 of an SQLStatistics row is the index name, which is NULL in the
                // statistics row; the text itself is not used. Errors are kept out of the test so
                // that they reach the caller instead of being skipped.
                if (result != KDX_ERROR && it->mode == MODE_INDEXES && !catalog_rows_text(&it->nested.rows, 6, &index))
                    continue;
                return result;
            }
        }
        const int32_t outer = next_row(it, it->outer);
        // The end of the table list ends the whole result, and an error stops it. An outer row
        // that came with a warning is still used.
        if (outer != KDX_SUCCESS && outer != KDX_SUCCESS_WITH_INFO) return outer;
        // These strings have to live until open_source returns, because args holds only pointers
        // into them. They are copies as well because the call below needs terminated text, which a
        // view does not promise.
        const std::string catalog = text_of(it->outer, 1), schema = text_of(it->outer, 2),
                          table = text_of(it->outer, 3);
        CatalogArgs args{};
        args.catalog = {catalog.c_str(), SQL_NTS};
        args.schema = {schema.c_str(), SQL_NTS};
        args.table = {table.c_str(), SQL_NTS};
        int32_t function = SQL_API_SQLCOLUMNPRIVILEGES;
        if (it->mode == MODE_INDEXES) {
            function = SQL_API_SQLSTATISTICS;
            // Asks for unique and non-unique indexes alike. SQL_QUICK spares the back-ends from
            // working out the cardinality and page counts, which INDEXES does not show.
            args.unique = SQL_INDEX_ALL;
            args.reserved = SQL_QUICK;
        }
        if (!open_source(it, it->nested, function, args)) return KDX_ERROR;
    }
}

// The qualifier of an interval or datetime code, as INTERVAL_TYPE shows it.
const char* qualifier_text(int32_t code) {
    // Indexed by the ODBC interval codes, so the order is fixed: 1 is YEAR, 7 is YEAR TO MONTH, 10
    // is DAY TO SECOND and 13 is MINUTE TO SECOND. A code outside 1 to 13 gives an empty text
    // rather than reading past the array.
    static const char* const names[] = {"",           "YEAR",          "MONTH",          "DAY",
                                        "HOUR",       "MINUTE",        "SECOND",         "YEAR TO MONTH",
                                        "DAY TO HOUR", "DAY TO MINUTE", "DAY TO SECOND", "HOUR TO MINUTE",
                                        "HOUR TO SECOND", "MINUTE TO SECOND"};
    return code >= 1 && code <= 13 ? names[code] : "";
}

int32_t number_value(int32_t value, int32_t c_type, void* buffer, int64_t length, int64_t* out) {
    if (c_type == SQL_C_CHAR) {
        char text[16];
        // The longest 32-bit value, -2147483648, takes 11 characters and the terminator, so the
        // array always holds it.
        std::snprintf(text, sizeof text, "%d", value);
        return kdx_put_text(text, buffer, length, out);
    }
    if (c_type == SQL_C_SBIGINT || c_type == SQL_C_UBIGINT) {
        const int64_t wide = value;
        // A buffer too small for the value is left untouched, while the length is still reported
        // as 8. The double and 32-bit cases below work the same way.
        if (buffer && length >= 8) std::memcpy(buffer, &wide, 8);
        if (out) *out = 8;
        return KDX_SUCCESS;
    }
    if (c_type == SQL_C_DOUBLE) {
        const double d = value;
        if (buffer && length >= 8) std::memcpy(buffer, &d, 8);
        if (out) *out = 8;
        return KDX_SUCCESS;
    }
    // Every C type not handled above gets the four bytes of a 32-bit integer, so a type of another
    // width needs a branch of its own.
    if (buffer && length >= 4) std::memcpy(buffer, &value, 4);
    if (out) *out = 4;
    return KDX_SUCCESS;
}

int32_t columns_get_data(schema_iterator* it, int32_t column, int32_t c_type, void* buffer, int64_t length,
                         int64_t* out) {
    // The source numbers below are the column positions of an SQLColumns result: 5 is the data
    // type, 7 the column size, 9 the decimal digits, 13 the default, 16 the octet length, 17 the
    // ordinal position and 18 the nullability.
    const catalog_source& s = it->outer;
    switch (column) {
    case 1: return pass_column(it, s, 1, column, c_type, buffer, length, out, true);
    case 2: return pass_column(it, s, 2, column, c_type, buffer, length, out, true);
    case 3: return pass_column(it, s, 3, column, c_type, buffer, length, out);
    case 4: return pass_column(it, s, 4, column, c_type, buffer, length, out);
    case 5: return pass_column(it, s, 17, column, c_type, buffer, length, out);
    case 6: return pass_column(it, s, 13, column, c_type, buffer, length, out);
    case 7: return pass_column(it, s, 18, column, c_type, buffer, length, out);
    case 9: return pass_column(it, s, 7, column, c_type, buffer, length, out);
    case 10: return pass_column(it, s, 16, column, c_type, buffer, length, out);
    // A number's precision is its column size, its scale its decimal
    // digits; other types have neither.
    case 11:
    case 13: {
        int32_t data_type = 0;
        // A radix of 0 marks a type that is not a number. For a DECIMAL(10,2) column, NUM_PREC
        // takes 10 from source column 7 and NUM_SCALE takes 2 from source column 9.
        if (!int_of(s, 5, &data_type) || type_sizes(data_type, 0, 0, 0).radix == 0) return kdx_put_null(out);
        return pass_column(it, s, column == 11 ? 7 : 9, column, c_type, buffer, length, out);
    }
    case 12: return pass_column(it, s, 10, column, c_type, buffer, length, out);
    case 8:
    case 14:
    case 15: {
        int32_t data_type = 0;
        TypeInfo type{};
        // These three columns come from the driver's own entry for the type code, not from the
        // type name the back-end reported. A NULL or unknown code makes all three NULL.
        if (!int_of(s, 5, &data_type) || type_info_for_sql_type(&type, data_type) != 0) return kdx_put_null(out);
        switch (column) {
        case 8: return kdx_put_text(type.type_name, buffer, length, out);
        // A datetime's precision is its fractional digits, as the column's
        // own description gives them.
        case 14:
            if (type.verbose_type == SQL_DATETIME) return pass_column(it, s, 9, column, c_type, buffer, length, out);
            // A type that is not a datetime answers the interval precision of its type entry as a
            // number, not as NULL.
            return number_value(type.interval_precision, c_type, buffer, length, out);
        default: return kdx_put_text(qualifier_text(type.datetime_code), buffer, length, out);
        }
    }
    default: return kdx_put_null(out);
    }
}

int32_t server_info_get_data(schema_iterator* it, int32_t column, void* buffer, int64_t length, int64_t* out) {
    // Without a fetched row, before the first or after the last, server_row is outside the array
    // and must not be used as an index.
    if (it->server_row < 0 || it->server_row >= server_row_count) return kdx_put_null(out);
    const server_row& row = server_rows[it->server_row];
    if (column == 1) return kdx_put_text(row.attribute, buffer, length, out);
    if (column != 2) return kdx_put_null(out);
    if (row.text) return kdx_put_text(row.text, buffer, length, out);
    Connection* dbc = it->engine->connection;
    // Starts empty, so an information call that succeeds without writing any text gives an empty
    // value.
    char value[256] = "";
    int16_t value_length = 0;
    // The variable has to have the width that SQLGetInfo writes for the type, which is why each
    // row states its size. A 16-bit answer of 128 is shown as the text 128.
    if (row.number_size == 2) {
        uint16_t n = 0;
        if (dbc->services.service_get_info(dbc, row.info_type, &n, sizeof n, &value_length) == -1) return KDX_ERROR;
        std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(n));
    } else if (row.number_size == 4) {
        uint32_t n = 0;
        if (dbc->services.service_get_info(dbc, row.info_type, &n, sizeof n, &value_length) == -1) return KDX_ERROR;
        std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(n));
    } else if (dbc->services.service_get_info(dbc, row.info_type, value, sizeof value, &value_length) == -1) {
        return KDX_ERROR;
    }
    return kdx_put_text(value, buffer, length, out);
}

// ---------------------------------------------------------------------------
// Operations

int32_t alloc_handle(Connection* engine, KDXBackendHandle** out, DALServiceFn service, DALPostFn post,
                     const char* dsn) {
    schema_handle* h = nullptr;
    const int32_t result = alloc_handle_block(engine, service, post, &h);
    // The name is cut to 135 characters if it is longer. When no handle could be made, the caller
    // gets a null handle together with the result code.
    if (h) std::snprintf(h->dsn, sizeof h->dsn, "%s", dsn ? dsn : "");
    *out = h;
    return result;
}

int32_t get_table_info(void*, KDXBackendHandle*, const KDXQualifiedName& name, KDXTableInfo* out) {
    const table_def* t = find_table(name.schema, name.schema_quoted, name.table, name.table_quoted);
    if (!t) return KDX_TABLE_NOT_FOUND;
    copy_name(out->catalog, "");
    // The schema is kept as the query spelled it, which start_query accepts again, while the table
    // name takes the spelling of the list.
    copy_name(out->schema, name.schema);
    copy_name(out->table, t->name);
    out->column_count = t->column_count;
    out->key_count = 0;
    return KDX_SUCCESS;
}

int32_t get_column_info(void*, KDXBackendHandle*, const KDXQualifiedName& name, int32_t count, KDXColumnInfo* out,
                        const KDXTableInfo*) {
    const table_def* t = find_table(name.schema, name.schema_quoted, name.table, name.table_quoted);
    if (!t) return KDX_TABLE_NOT_FOUND;
    // Fills no more entries than the caller has room for and no more than the table has.
    for (int32_t i = 0; i < count && i < t->column_count; ++i) {
        const column_def& c = t->columns[i];
        KDXColumnInfo& info = out[i];
        info = KDXColumnInfo{};
        copy_name(info.catalog, "");
        // Reported as INFO_SCHEMA even when the query named INFORMATION_SCHEMA.
        copy_name(info.schema, "INFO_SCHEMA");
        copy_name(info.table, t->entry_table);
        copy_name(info.name, c.name);
        type_info_for_sql_type(&info.type, c.kind == V ? SQL_VARCHAR : c.kind == I ? SQL_INTEGER : SQL_CHAR);
        // An integer keeps the sizes its type entry came with. A text takes its length from the
        // list, so VIEW_DEFINITION gets 16384, and that has to be set before apply_type_sizes
        // works on the entry.
        if (c.kind != I) {
            info.type.display_size = info.type.octet_length = c.length;
            apply_type_sizes(&info.type);
        }
        info.type.nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
        // Counted from 0 here, while get_data counts its columns from 1.
        info.ordinal = i;
    }
    return KDX_SUCCESS;
}

KDXBackendIterator* open_iterator(void* engine, KDXBackendHandle* handle) {
    schema_iterator* it = static_cast<schema_iterator*>(std::calloc(1, sizeof(schema_iterator)));
    Statement* stmt = static_cast<Statement*>(engine);
    if (!it) {
        post(handle_of(handle), engine, diag_state::backend_memory);
        return nullptr;
    }
    it->handle = handle_of(handle);
    // Left null when the engine object is not a statement; start_query then refuses the tables
    // that need a catalog call, which would have no statement to run on or post to.
    it->engine = stmt && stmt->kind == NODE_STATEMENT ? stmt : nullptr;
    it->server_row = -1;
    it->last_column = -1;
    // A lookup needs no statement; a scan reads the catalog when it starts.
    return it;
}

void close_iterator(KDXBackendIterator* iterator) {
    schema_iterator* it = iterator_of(iterator);
    if (!it) return;
    // Works for an iterator that never started a query too, since its sources are still zero. Both
    // have to be closed before the block that contains them is freed.
    close_source(it->nested);
    close_source(it->outer);
    std::free(it);
}

// Stands in for every catalog function of this back-end; the parameter pack lets one template fit
// their differing signatures. Catalog calls go over every back-end, so answering no rows here
// keeps these tables from listing themselves in their own results.
template <typename... Rest>
int32_t no_rows(KDXBackendIterator* iterator, Rest...) {
    schema_iterator* it = iterator_of(iterator);
    it->mode = MODE_NONE;
    it->end_of_data = 1;
    return KDX_SUCCESS;
}

int32_t start_query(KDXBackendIterator* iterator, KDXTableInfo* table, KDXColumnInfo*, void*, int32_t,
                    ScanRestriction**) {
    schema_iterator* it = iterator_of(iterator);
    if (!table || !schema_matches(table->schema, 0)) return KDX_ERROR;
    const table_def* t = find_table(table->table);
    if (!t) return KDX_ERROR;
    // KDXResetIterator does nothing for this back-end, so starting a query is what rewinds the
    // iterator: the sources of an earlier run are released and the positions set back.
    close_source(it->nested);
    close_source(it->outer);
    it->mode = t->mode;
    it->end_of_data = 0;
    it->last_column = -1;
    it->server_row = -1;
    if (t->mode == MODE_EMPTY) {
        it->end_of_data = 1;
        return KDX_SUCCESS;
    }
    // Its rows come from server_rows, so no source is opened.
    if (t->mode == MODE_SERVER_INFO) return KDX_SUCCESS;
    if (!it->engine) return KDX_ERROR;
    CatalogArgs args{};
    // SQLTables serves TABLES and VIEWS directly, and gives MODE_COLUMN_PRIVILEGES and
    // MODE_INDEXES the outer list that nested_fetch walks.
    int32_t function = SQL_API_SQLTABLES;
    switch (t->mode) {
    case MODE_COLUMNS: function = SQL_API_SQLCOLUMNS; break;
    case MODE_TABLE_PRIVILEGES: function = SQL_API_SQLTABLEPRIVILEGES; break;
    // The 4 is the length of the text VIEW and has to change with it.
    case MODE_VIEWS: args.types = {"VIEW", 4}; break;
    default: break; // the tables, or the tables whose privileges or indexes are listed
    }
    return open_source(it, it->outer, function, args) ? KDX_SUCCESS : KDX_ERROR;
}

int32_t fetch_op(KDXBackendIterator* iterator) {
    schema_iterator* it = iterator_of(iterator);
    // Once the rows have ended or failed, every further fetch answers no data until start_query
    // runs again.
    if (it->end_of_data) return KDX_NO_DATA;
    // The columns of the new row have to be read from their beginning, even if the last column
    // read of the old row was cut.
    it->last_column = -1;
    int32_t result = KDX_NO_DATA;
    switch (it->mode) {
    case MODE_COLUMNS:
    case MODE_TABLES:
    case MODE_TABLE_PRIVILEGES:
    case MODE_VIEWS: result = next_row(it, it->outer); break;
    case MODE_COLUMN_PRIVILEGES:
    case MODE_INDEXES: result = nested_fetch(it); break;
    case MODE_SERVER_INFO:
        // Raised before the test, so the first fetch moves from -1 to row 0 and the one after the
        // last row finds no data.
        result = ++it->server_row < server_row_count ? KDX_SUCCESS : KDX_NO_DATA;
        break;
    default: break;
    }
    if (result == KDX_NO_DATA || result == KDX_ERROR) it->end_of_data = 1;
    return result;
}

int32_t get_data(KDXBackendIterator* iterator, int32_t column, int32_t c_type, void* buffer, int64_t length,
                 int64_t* out) {
    schema_iterator* it = iterator_of(iterator);
    switch (it->mode) {
    case MODE_TABLES:
        if (column >= 1 && column <= 3)
            return pass_column(it, it->outer, column, column, c_type, buffer, length, out, true);
        // Every type other than exactly VIEW is shown as BASE TABLE, system tables included.
        if (column == 4) return kdx_put_text(text_of(it->outer, 4) == "VIEW" ? "VIEW" : "BASE TABLE", buffer, length, out);
        return kdx_put_null(out);
    case MODE_VIEWS:
        if (column >= 1 && column <= 3) return pass_column(it, it->outer, column, column, c_type, buffer, length, out);
        // The check option and updatability are fixed answers for every view. The definition,
        // column 4, and the remarks, column 7, are always NULL.
        if (column == 5) return kdx_put_text("NONE", buffer, length, out);
        if (column == 6) return kdx_put_text("NO", buffer, length, out);
        return kdx_put_null(out);
    case MODE_TABLE_PRIVILEGES: {
        // For each column here, its position in the SQLTablePrivileges row, where the table's
        // names come before the grantor: column 1, GRANTOR, reads source 4 and column 3,
        // TABLE_CAT, reads source 1. REMARKS has no source and is NULL.
        static const int32_t source[] = {4, 5, 1, 2, 3, 6, 7};
        if (column < 1 || column > 7) return kdx_put_null(out);
        return pass_column(it, it->outer, source[column - 1], column, c_type, buffer, length, out);
    }
    case MODE_COLUMN_PRIVILEGES: {
        // The same reordering for an SQLColumnPrivileges row, which has the column name as its
        // fourth column. The row is the nested one; the outer row only names the table.
        static const int32_t source[] = {5, 6, 1, 2, 3, 4, 7, 8};
        if (column < 1 || column > 8) return kdx_put_null(out);
        return pass_column(it, it->nested, source[column - 1], column, c_type, buffer, length, out);
    }
    case MODE_INDEXES: {
        // Positions in the SQLStatistics row: COLUMN_NAME reads source 9, INDEX_NAME source 6 and
        // ORDINAL_POSITION source 8. Columns 7 and 8 are handled apart, as NON_UNIQUE is turned
        // from a number into a word.
        static const int32_t source[] = {1, 2, 3, 9, 6, 8};
        if (column >= 1 && column <= 6)
            return pass_column(it, it->nested, source[column - 1], column, c_type, buffer, length, out);
        if (column == 7) {
            int32_t non_unique = 0;
            // Only a value of 1 gives YES; 0 and NULL both give NO, so the column is never NULL,
            // as its entry declares.
            return kdx_put_text(int_of(it->nested, 4, &non_unique) && non_unique == 1 ? "YES" : "NO", buffer, length, out);
        }
        if (column == 8) return pass_column(it, it->nested, 10, column, c_type, buffer, length, out);
        return kdx_put_null(out);
    }
    case MODE_COLUMNS: return columns_get_data(it, column, c_type, buffer, length, out);
    case MODE_SERVER_INFO: return server_info_get_data(it, column, buffer, length, out);
    default: return kdx_put_null(out);
    }
}

} // namespace

void infoschema_kdx_init(KDXDriver* d) {
    d->KDXAllocHandle = alloc_handle;
    d->KDXFreeHandle = free_handle_block;
    d->KDXConnect = connect_without_server;
    d->KDXDisconnect = kdx_ok;
    d->KDXGetInfo = nullptr;
    d->KDXSetAttr = nullptr;
    d->KDXGetTableInfo = get_table_info;
    d->KDXGetColumnInfo = get_column_info;
    d->KDXOpenIterator = open_iterator;
    d->KDXCloseIterator = close_iterator;
    d->KDXResetIterator = kdx_nop;
    d->KDXFetch = fetch_op;
    // The catalog calls all answer with no rows; the tables are found by name through
    // get_table_info instead.
    d->KDXTables = no_rows;
    d->KDXColumns = no_rows;
    d->KDXColumnPrivileges = no_rows;
    d->KDXPrimaryKeys = no_rows;
    d->KDXSpecialColumns = no_rows;
    d->KDXStatistics = no_rows;
    d->KDXForeignKeys = no_rows;
    d->KDXTablePrivileges = no_rows;
    d->KDXGetData = get_data;
    d->KDXStartQuery = start_query;
    d->KDXGetTypeInfo = kdx_ok;
    d->KDXCreateTable = kdx_err;
    d->KDXCreateIndex = kdx_ok;
    d->KDXDropTable = kdx_err;
    d->KDXDropIndex = kdx_err;
    d->KDXTablePKInfo = kdx_err;
    d->KDXFetchRow = kdx_err;
    d->KDXInsert = kdx_err;
    d->KDXDeleteRow = kdx_err;
    d->KDXUpdateRow = kdx_err;
    // With read-only tables there is nothing to commit or undo, so both transaction calls simply
    // succeed and do not stand in the way of a transaction.
    d->KDXStartTransaction = kdx_ok;
    d->KDXEndTransaction = kdx_ok;
    d->KDXGrant = kdx_err;
    d->KDXRevoke = kdx_err;
    d->KDXDropColumn = kdx_err;
    d->KDXAddColumn = kdx_err;
}
