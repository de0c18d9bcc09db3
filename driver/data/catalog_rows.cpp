// Catalog results in the order ODBC gives them; see catalog_rows.h.
#include "catalog_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The layouts of the catalog results: the columns ODBC defines for each
// function and the columns its rows are ordered on.
constexpr int32_t NAME = CATALOG_NAME_LENGTH;

constexpr CatalogColumn V(const char* name, int16_t nullable = SQL_NULLABLE) {
    return {name, SQL_VARCHAR, NAME, nullable};
}
constexpr CatalogColumn S(const char* name, int16_t nullable = SQL_NULLABLE) {
    // The width is 0 because only text columns use it; cell_size takes the size of other columns
    // from their type.
    return {name, SQL_SMALLINT, 0, nullable};
}
constexpr CatalogColumn I(const char* name, int16_t nullable = SQL_NULLABLE) {
    return {name, SQL_INTEGER, 0, nullable};
}
constexpr int16_t NN = SQL_NO_NULLS;

constexpr CatalogColumn tables_columns[] = {V("TABLE_CAT"), V("TABLE_SCHEM"), V("TABLE_NAME", NN),
                                            V("TABLE_TYPE", NN), V("REMARKS")};
// Key lists hold column numbers counted from 1, the most significant first. Here that is
// TABLE_TYPE, then catalog, schema and name. Inserting a column into a layout shifts the numbers
// in its key list.
constexpr int32_t tables_keys[] = {4, 1, 2, 3};

constexpr CatalogColumn columns_columns[] = {
    V("TABLE_CAT"),        V("TABLE_SCHEM"),    V("TABLE_NAME", NN),   V("COLUMN_NAME", NN),
    S("DATA_TYPE", NN),    V("TYPE_NAME", NN),  I("COLUMN_SIZE"),      I("BUFFER_LENGTH"),
    S("DECIMAL_DIGITS"),   S("NUM_PREC_RADIX"), S("NULLABLE", NN),     V("REMARKS"),
    V("COLUMN_DEF"),       S("SQL_DATA_TYPE", NN), S("SQL_DATETIME_SUB"), I("CHAR_OCTET_LENGTH"),
    I("ORDINAL_POSITION", NN), V("IS_NULLABLE")};
// Column 17 is ORDINAL_POSITION, so a table's columns come in their defined order and not by name.
constexpr int32_t columns_keys[] = {1, 2, 3, 17};

constexpr CatalogColumn column_privileges_columns[] = {
    V("TABLE_CAT"), V("TABLE_SCHEM"),  V("TABLE_NAME", NN), V("COLUMN_NAME", NN),
    V("GRANTOR"),   V("GRANTEE", NN),  V("PRIVILEGE", NN),  V("IS_GRANTABLE")};
// Column 7 is PRIVILEGE; the grantor and the grantee do not take part in the order.
constexpr int32_t column_privileges_keys[] = {1, 2, 3, 4, 7};

constexpr CatalogColumn foreign_keys_columns[] = {
    V("PKTABLE_CAT"),  V("PKTABLE_SCHEM"), V("PKTABLE_NAME", NN), V("PKCOLUMN_NAME", NN), V("FKTABLE_CAT"),
    V("FKTABLE_SCHEM"), V("FKTABLE_NAME", NN), V("FKCOLUMN_NAME", NN), S("KEY_SEQ", NN), S("UPDATE_RULE"),
    S("DELETE_RULE"),  V("FK_NAME"),       V("PK_NAME"),          S("DEFERRABILITY")};
// Columns 5 to 7 name the foreign-key table and 1 to 3 the primary-key table. Both lists end in 9,
// KEY_SEQ, which keeps the columns of a composite key in sequence.
constexpr int32_t foreign_keys_by_foreign_table[] = {5, 6, 7, 9};
constexpr int32_t foreign_keys_by_primary_table[] = {1, 2, 3, 9};

constexpr CatalogColumn primary_keys_columns[] = {V("TABLE_CAT"),       V("TABLE_SCHEM"),  V("TABLE_NAME", NN),
                                                  V("COLUMN_NAME", NN), S("KEY_SEQ", NN), V("PK_NAME", NN)};
// Ordered by KEY_SEQ, column 5, and not by the column's name.
constexpr int32_t primary_keys_keys[] = {1, 2, 3, 5};

constexpr CatalogColumn procedures_columns[] = {
    V("PROCEDURE_CAT"),         V("PROCEDURE_SCHEMA"),       V("PROCEDURE_NAME", NN),
    I("NUM_INPUT_PARAMS", NN),  I("NUM_OUTPUT_PARAMS", NN),  I("NUM_RESULT_PARAMS", NN),
    V("REMARKS"),               S("PROCEDURE_TYPE", NN)};
constexpr int32_t procedures_keys[] = {1, 2, 3};

constexpr CatalogColumn procedure_columns_columns[] = {
    V("PROCEDURE_CAT"),  V("PROCEDURE_SCHEMA"), V("PROCEDURE_NAME", NN), V("COLUMN_NAME", NN),
    S("COLUMN_TYPE", NN), S("DATA_TYPE", NN),   V("TYPE_NAME", NN),      I("COLUMN_SIZE"),
    I("BUFFER_LENGTH"),  S("DECIMAL_DIGITS"),   S("NUM_PREC_RADIX"),     S("NULLABLE", NN),
    V("REMARKS"),        V("COLUMN_DEF"),       S("SQL_DATA_TYPE", NN),  S("SQL_DATETIME_SUB"),
    I("CHAR_OCTET_LENGTH"), I("ORDINAL_POSITION", NN), V("IS_NULLABLE")};
// The last key is COLUMN_TYPE, which groups a procedure's rows by the kind of parameter or column.
constexpr int32_t procedure_columns_keys[] = {1, 2, 3, 5};

constexpr CatalogColumn special_columns_columns[] = {S("SCOPE"),          V("COLUMN_NAME", NN), S("DATA_TYPE", NN),
                                                     V("TYPE_NAME", NN),  I("COLUMN_SIZE"),     I("BUFFER_LENGTH"),
                                                     S("DECIMAL_DIGITS"), S("PSEUDO_COLUMN")};
constexpr int32_t special_columns_keys[] = {1};

constexpr CatalogColumn statistics_columns[] = {
    V("TABLE_CAT"),  V("TABLE_SCHEM"),     V("TABLE_NAME", NN), S("NON_UNIQUE"),     V("INDEX_QUALIFIER"),
    V("INDEX_NAME"), S("TYPE", NN),        S("ORDINAL_POSITION"), V("COLUMN_NAME"),
    {"ASC_OR_DESC", SQL_CHAR, 1, SQL_NULLABLE}, I("CARDINALITY"), I("PAGES"), V("FILTER_CONDITION")};
// In order: NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION, so the columns of
// one index stay together and in sequence.
constexpr int32_t statistics_keys[] = {4, 7, 5, 6, 8};

constexpr CatalogColumn table_privileges_columns[] = {V("TABLE_CAT"),  V("TABLE_SCHEM"),   V("TABLE_NAME", NN),
                                                      V("GRANTOR"),    V("GRANTEE", NN),   V("PRIVILEGE", NN),
                                                      V("IS_GRANTABLE")};
// Column 6 is PRIVILEGE.
constexpr int32_t table_privileges_keys[] = {1, 2, 3, 6};

constexpr CatalogColumn type_info_columns[] = {
    V("TYPE_NAME", NN),       S("DATA_TYPE", NN),      I("COLUMN_SIZE"),      V("LITERAL_PREFIX"),
    V("LITERAL_SUFFIX"),      V("CREATE_PARAMS"),      S("NULLABLE", NN),     S("CASE_SENSITIVE", NN),
    S("SEARCHABLE", NN),      S("UNSIGNED_ATTRIBUTE"), S("FIXED_PREC_SCALE", NN), S("AUTO_UNIQUE_VALUE"),
    V("LOCAL_TYPE_NAME"),     S("MINIMUM_SCALE"),      S("MAXIMUM_SCALE"),    S("SQL_DATA_TYPE", NN),
    S("SQL_DATETIME_SUB"),    I("NUM_PREC_RADIX"),     S("INTERVAL_PRECISION")};
// In order: DATA_TYPE, AUTO_UNIQUE_VALUE and TYPE_NAME.
constexpr int32_t type_info_keys[] = {2, 12, 1};

// Takes both counts from the array types, so they cannot drift from the tables. The layout only
// points at the arrays, which have static storage and so outlive it.
template <size_t C, size_t K>
constexpr CatalogLayout layout(const CatalogColumn (&columns)[C], const int32_t (&keys)[K]) {
    return {columns, static_cast<int32_t>(C), keys, static_cast<int32_t>(K)};
}

// A primary-key table named (present and not empty) orders the foreign
// keys that point at it by the tables they are in; otherwise they are
// ordered by the tables they point at.
bool names_primary_table(const CatalogText& t) {
    if (!t.text) return false;
    // With SQL_NTS the first character decides; otherwise the given length does, so a text passed
    // with length 0 counts as not named.
    return t.length == SQL_NTS ? t.text[0] != '\0' : t.length > 0;
}

} // namespace

// Returns false for a function that has no catalog result and leaves out untouched. The functions
// listed are the same as in catalog_call; a new one belongs in both.
bool catalog_layout(int32_t function, const CatalogArgs& args, CatalogLayout* out) {
    switch (function) {
    case SQL_API_SQLTABLES: *out = layout(tables_columns, tables_keys); return true;
    case SQL_API_SQLCOLUMNS: *out = layout(columns_columns, columns_keys); return true;
    case SQL_API_SQLCOLUMNPRIVILEGES: *out = layout(column_privileges_columns, column_privileges_keys); return true;
    case SQL_API_SQLFOREIGNKEYS:
        *out = names_primary_table(args.table) ? layout(foreign_keys_columns, foreign_keys_by_foreign_table)
                                                  : layout(foreign_keys_columns, foreign_keys_by_primary_table);
        return true;
    case SQL_API_SQLPRIMARYKEYS: *out = layout(primary_keys_columns, primary_keys_keys); return true;
    case SQL_API_SQLPROCEDURES: *out = layout(procedures_columns, procedures_keys); return true;
    case SQL_API_SQLPROCEDURECOLUMNS: *out = layout(procedure_columns_columns, procedure_columns_keys); return true;
    case SQL_API_SQLSPECIALCOLUMNS: *out = layout(special_columns_columns, special_columns_keys); return true;
    case SQL_API_SQLSTATISTICS: *out = layout(statistics_columns, statistics_keys); return true;
    case SQL_API_SQLTABLEPRIVILEGES: *out = layout(table_privileges_columns, table_privileges_keys); return true;
    case SQL_API_SQLGETTYPEINFO: *out = layout(type_info_columns, type_info_keys); return true;
    default: return false;
    }
}



namespace {

bool is_text(int32_t sql_type) { return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR; }

// The byte size of a column's cell in a sorted row: the datum, a text's
// terminator and the cell's head.
int32_t cell_size(const CatalogColumn& c) {
    // catalog_rows_open, read_row and catalog_rows_cell each add up these sizes to find a cell, so
    // a row can be read only with the sizes it was written with.
    if (is_text(c.sql_type)) {
        const int32_t n = get_dm_length(c.sql_type, std::max(c.length, 0));
        return (n < INT32_MAX ? n + 1 : INT32_MAX) + DM_CELL_HEAD;
    }
    return get_dm_length(c.sql_type, 4) + DM_CELL_HEAD;
}

// Returns the error code itself, so that callers can post and leave in one statement. Without a
// message the state is posted alone.
int post_failure(Statement* stmt, const DiagState& state, const char* message = nullptr) {
    SetReturnCode(stmt->diag, SQL_ERROR);
    if (message)
        PostState(stmt->diag, &state, message);
    else
        PostState(stmt->diag, &state);
    return CATALOG_ROWS_ERROR;
}

// A time-out or cancel has posted its own diagnostic; any other failure
// posts the sort's message.
int sort_failure(Statement* stmt, SortControl* sort, int status) {
    // Posting here as well would add a general error on top of the diagnostic that tells the
    // application about the time-out or cancel.
    if (status == SORT_CANCELLED) return CATALOG_ROWS_ERROR;
    char message[1024] = "";
    sort_error_text(sort, message);
    return post_failure(stmt, diag_state::general, message);
}

// The iterator's next row into cells: a text cut to its column's width says
// so (01004). 0, 1 when the row warned, 100 after the last, -1.
int read_row(CatalogRows* rows, Statement* stmt, DALIterator* it) {
    // One buffer serves all text columns in turn. Each text has to be stored in the row by
    // value_to_dm before the next column is fetched over it.
    char* const text = rows->text;
    const int32_t fetched = DALFetch(it);
    if (fetched == KDX_NO_DATA) return CATALOG_ROWS_END;
    if (fetched != KDX_SUCCESS && fetched != KDX_SUCCESS_WITH_INFO) return CATALOG_ROWS_ERROR;
    // A warning of the row's fetch (a listing that left names out) stays the
    // row's.
    bool warned = fetched == KDX_SUCCESS_WITH_INFO;
    // Clears what the previous row left, so bytes that a short text or a NULL does not fill are
    // zero and not old data.
    std::memset(rows->row, 0, static_cast<size_t>(rows->row_length));
    int32_t offset = 0;
    for (int32_t j = 1; j <= rows->column_count; ++j) {
        const CatalogColumn& c = rows->columns[j - 1];
        const int32_t size = cell_size(c);
        Value v{};
        int64_t length = 0;
        int32_t rc;
        if (is_text(c.sql_type)) {
            v.type = VT_STRING;
            // The room is the column's width plus the terminator; rows->text was allocated for the
            // widest column.
            rc = DALGetData(it, j, SQL_C_CHAR, text, c.length + 1, &length);
        } else {
            // Small integer columns are fetched as 32-bit integers too, which is why
            // catalog_rows_integer looks for VT_INTEGER alone.
            v.type = VT_INTEGER;
            rc = DALGetData(it, j, SQL_C_LONG, &v.data.integer, 4, &length);
        }
        if (rc == KDX_ERROR) return CATALOG_ROWS_ERROR;
        if (rc == KDX_SUCCESS_WITH_INFO) warned = true;
        // Both indicators are negative lengths. Stored as the null indicator, they make
        // present_datum treat the cell as holding no value.
        if (length == SQL_NULL_DATA || length == SQL_NO_TOTAL) {
            v.null_indicator = static_cast<int32_t>(length);
        } else if (v.type == VT_STRING) {
            // Bounds the text at the column's width whatever the back-end wrote, so that the
            // length can be taken from the buffer.
            text[static_cast<size_t>(c.length)] = '\0';
            v.data.text = text;
            // The value is the text read, never the rest of the buffer.
            v.length = static_cast<int32_t>(strnlen(v.data.text, static_cast<size_t>(c.length)));
            // A text longer than its column is cut to it, and says so.
            if (length > c.length) {
                // length is the full length the back-end reported: 200 for a column of 128 posts
                // the warning and keeps 128 bytes. The row is still delivered, and the warning
                // goes up through the return value.
                PostState(stmt->diag, &diag_state::truncated);
                warned = true;
            }
        }
        value_to_dm(reinterpret_cast<dm_cell*>(rows->row + offset), &v, size - DM_CELL_HEAD);
        offset += size;
    }
    return warned ? CATALOG_ROWS_WARNED : CATALOG_ROWS_OK;
}

int32_t widest_text(const CatalogRows* rows) {
    // Stays 0 when no column is a text; the caller adds one byte for the terminator, so the buffer
    // is not of size zero even then.
    int32_t widest = 0;
    for (int32_t j = 0; j < rows->column_count; ++j)
        if (is_text(rows->columns[j].sql_type)) widest = std::max(widest, rows->columns[j].length);
    return widest;
}

} // namespace

// Starts the catalog function on the iterator; the rows are then fetched by catalog_rows_load or
// catalog_rows_next. SQLGetTypeInfo takes only the data type from the arguments.
int32_t catalog_call(DALIterator* it, int32_t function, const CatalogArgs& a) {
    switch (function) {
    case SQL_API_SQLCOLUMNS: return DALColumns(it, a);
    case SQL_API_SQLGETTYPEINFO: return DALGetTypeInfo(it, a.data_type);
    case SQL_API_SQLSPECIALCOLUMNS: return DALSpecialColumns(it, a);
    case SQL_API_SQLSTATISTICS: return DALStatistics(it, a, -1);
    case SQL_API_SQLTABLES: return DALTables(it, a);
    case SQL_API_SQLCOLUMNPRIVILEGES: return DALColumnPrivileges(it, a);
    case SQL_API_SQLFOREIGNKEYS: return DALForeignKeys(it, a);
    case SQL_API_SQLPRIMARYKEYS: return DALPrimaryKeys(it, a);
    case SQL_API_SQLPROCEDURECOLUMNS: return DALProcedureColumns(it, a);
    case SQL_API_SQLPROCEDURES: return DALProcedures(it, a);
    case SQL_API_SQLTABLEPRIVILEGES: return DALTablePrivileges(it, a);
    default: return CATALOG_ROWS_ERROR;
    }
}

// Prepares the row buffers and, when there are keys, the sort. The columns are borrowed and must
// outlive rows. After a failure rows keeps what was allocated so far, and catalog_rows_close gives
// it back.
int catalog_rows_open(CatalogRows* rows, Statement* stmt, int32_t function, const CatalogColumn* columns,
                      int32_t column_count, const int32_t* keys, int32_t key_count, mem_handle* memory) {
    *rows = CatalogRows{};
    rows->columns = columns;
    rows->column_count = column_count;
    std::vector<int32_t> offsets(static_cast<size_t>(column_count) + 1, 0);
    // A running sum with one entry more than there are columns: cells of 10 and 20 bytes give the
    // offsets 0, 10 and 30, and the last one is the row length.
    for (int32_t j = 0; j < column_count; ++j) offsets[j + 1] = offsets[j] + cell_size(columns[j]);
    rows->row_length = offsets[column_count];
    std::vector<SortKey> sort_keys;
    for (int32_t k = 0; k < key_count; ++k) {
        // Key numbers count from 1 and the arrays from 0: key 4 is columns[3]. The sort is given
        // the whole cell, head included.
        const int32_t j = keys[k] - 1;
        sort_keys.push_back({columns[j].sql_type, offsets[j], cell_size(columns[j]), 0});
    }
    rows->row = static_cast<char*>(tv_mem_alloc(memory, static_cast<size_t>(rows->row_length)));
    rows->text = static_cast<char*>(tv_mem_alloc(memory, static_cast<size_t>(widest_text(rows)) + 1));
    if (!rows->row || !rows->text) return post_failure(stmt, diag_state::memory);
    // Without keys rows->sort stays null, and catalog_rows_next passes the iterator's rows
    // straight through. catalog_rows_load needs the sort and must not be called then.
    if (key_count == 0) return CATALOG_ROWS_OK;
    // Two back-ends may name the same table or type.
    const int32_t distinct = function == SQL_API_SQLGETTYPEINFO || function == SQL_API_SQLTABLES;
    if (sort_open(rows->row_length, distinct, key_count, sort_keys.data(), &rows->sort, memory, stmt) != SORT_OK) {
        // Keeps catalog_rows_close from closing a sort that was not opened.
        rows->sort = nullptr;
        return post_failure(stmt, diag_state::general, "error in starting sort routine");
    }
    return CATALOG_ROWS_OK;
}

// Reads the iterator to its end into the sort. It runs once, after catalog_rows_open and before
// the first catalog_rows_next, because no row can be delivered in order until the last one is in.
int catalog_rows_load(CatalogRows* rows, Statement* stmt, DALIterator* it) {
    bool warned = false;
    int rc;
    while ((rc = read_row(rows, stmt, it)) == CATALOG_ROWS_OK || rc == CATALOG_ROWS_WARNED) {
        // Warnings are gathered over the whole load and returned once at the end, since a sorted
        // row no longer carries its own.
        if (rc == CATALOG_ROWS_WARNED) warned = true;
        if (const int status = sort_put(rows->sort, rows->row); status != SORT_OK)
            return sort_failure(stmt, rows->sort, status);
    }
    // Anything but the normal end is read_row's error, and the sort is left unfinished for
    // catalog_rows_close.
    if (rc != CATALOG_ROWS_END) return rc;
    if (const int status = sort_end(rows->sort); status != SORT_OK) return sort_failure(stmt, rows->sort, status);
    return warned ? CATALOG_ROWS_WARNED : CATALOG_ROWS_OK;
}

int catalog_rows_next(CatalogRows* rows, Statement* stmt, DALIterator* it) {
    // Unsorted rows come one at a time from the iterator, each with its own warning. In sorted
    // mode the iterator is not touched, as the load has already used it up.
    if (!rows->sort) return read_row(rows, stmt, it);
    // Overwrites rows->row, so cells and text views taken from the previous row now show the new
    // one.
    const int status = sort_get(rows->sort, rows->row);
    if (status == SORT_END) return CATALOG_ROWS_END;
    if (status != SORT_OK) return sort_failure(stmt, rows->sort, status);
    return CATALOG_ROWS_OK;
}

// Columns count from 1. A number out of range, or rows without a buffer, gives null. The pointer
// leads into the current row and holds only until the next row is read or rows is closed.
const dm_cell* catalog_rows_cell(const CatalogRows* rows, int32_t column) {
    if (!rows->row || column < 1 || column > rows->column_count) return nullptr;
    int32_t offset = 0;
    for (int32_t j = 0; j < column - 1; ++j) offset += cell_size(rows->columns[j]);
    return reinterpret_cast<const dm_cell*>(rows->row + offset);
}

namespace {

// The datum of a column's cell when it holds a value of that type; none for
// NULL. A cell lies at any byte offset: its head is read bytewise.
const char* present_datum(const CatalogRows* rows, int32_t column, int32_t type) {
    const dm_cell* cell = catalog_rows_cell(rows, column);
    if (!cell) return nullptr;
    int32_t head[3] = {};
    // Copied out because a cast to int32_t would read at an address that may not be aligned.
    std::memcpy(head, cell, sizeof head);
    // The first number of the head is the datum's length, or negative for NULL; the third is its
    // type. Asking for a text in an integer column therefore gives null, not misread bytes.
    return head[0] >= 0 && head[2] == type ? reinterpret_cast<const char*>(cell) + DM_CELL_HEAD : nullptr;
}

} // namespace

// The view borrows the row's bytes and lasts no longer than the row. For NULL, another type or a
// bad column number the result is false and out is unchanged; an empty text gives true with length
// 0.
bool catalog_rows_text(const CatalogRows* rows, int32_t column, std::string_view* out) {
    const char* datum = present_datum(rows, column, VT_STRING);
    if (!datum) return false;
    int32_t length = 0;
    // present_datum points past the head, so the length at the head's start is found by stepping
    // back DM_CELL_HEAD bytes.
    std::memcpy(&length, datum - DM_CELL_HEAD, sizeof length);
    *out = std::string_view(datum, static_cast<size_t>(length));
    return true;
}

// Serves the small integer columns as well, since read_row stores them as VT_INTEGER. On false,
// out keeps its old value.
bool catalog_rows_integer(const CatalogRows* rows, int32_t column, int32_t* out) {
    const char* datum = present_datum(rows, column, VT_INTEGER);
    if (!datum) return false;
    std::memcpy(out, datum, sizeof *out);
    return true;
}

void catalog_rows_close(CatalogRows* rows, mem_handle* memory) {
    // The sort is closed before the row buffer it delivers into is freed. Either may be missing
    // after a failed open, hence the checks. With a null memory handle the buffers are not freed
    // here, only forgotten. The final reset lets a second close find nothing to do.
    if (rows->sort) sort_close(rows->sort);
    if (rows->row && memory) tv_mem_free(memory, rows->row);
    if (rows->text && memory) tv_mem_free(memory, rows->text);
    *rows = CatalogRows{};
}
