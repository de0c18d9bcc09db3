// Catalog results in the order ODBC gives them. A catalog call of the
// data-access layer answers back-end after back-end; its rows are read whole
// into the sort, each text cut to its column's width, and come back ordered
// on the result's key columns, without repeats where two back-ends may name
// the same table or type. The catalog functions' results and the
// INFORMATION_SCHEMA tables made from them read their rows here.
//
// Results are the engine's numbers (the executor hands them on as its own),
// named here for the data-access layer, which does not see the executor's.
#pragma once

#include "dal.h"
#include "sort.h"

#include <string_view>

enum : int {
    CATALOG_ROWS_ERROR = -1, // posted on the statement
    CATALOG_ROWS_OK = 0,
    CATALOG_ROWS_WARNED = 1, // a warning posted
    CATALOG_ROWS_END = 100,  // no more rows
};

// The width of every name column of a catalog result: a longer name is cut
// there, with 01004.
constexpr int32_t CATALOG_NAME_LENGTH = 254;

// One column of a catalog result: its name, SQL type (SQL_CHAR, SQL_VARCHAR,
// SQL_INTEGER or SQL_SMALLINT), length for the character types, and
// nullability (SQL_NO_NULLS or SQL_NULLABLE).
struct CatalogColumn {
    const char* name;
    int32_t sql_type;
    int32_t length;
    int16_t nullable;
};

// A catalog function's result: its columns and the 1-based columns its rows
// are ordered on.
struct CatalogLayout {
    const CatalogColumn* columns;
    int32_t column_count;
    const int32_t* keys;
    int32_t key_count;
};

// The layout of `function` (an SQL_API identifier) called with `args`; false
// for an identifier that is not a catalog function.
bool catalog_layout(int32_t function, const CatalogArgs& args, CatalogLayout* out);

// The sorted rows of one catalog result. Zero-filled is closed; the sort and
// the row live in the memory handle given to catalog_rows_open.
struct CatalogRows {
    const CatalogColumn* columns;
    int32_t column_count;
    SortControl* sort;
    char* row; // the row read last: one cell per column
    int32_t row_length;
    char* text; // a text cell as the back-end gives it, before it is stored
};

// Runs the data-access call of `function` (an SQL_API identifier) over every
// back-end: a KDX result, or -1 for an identifier that is not a catalog
// function, with nothing posted.
int32_t catalog_call(DALIterator* iterator, int32_t function, const CatalogArgs& args);

// Makes the rows of a result of `function` with these columns, sorted on the
// keys (none: read from the iterator as they come). 0, or -1 with the error
// posted on the statement (which also names the sort's work directory and
// time-out).
int catalog_rows_open(CatalogRows* rows, Statement* statement, int32_t function, const CatalogColumn* columns,
                      int32_t column_count, const int32_t* keys, int32_t key_count, mem_handle* memory);
// Reads every row of the iterator's catalog call into the sort and ends it.
int catalog_rows_load(CatalogRows* rows, Statement* statement, DALIterator* iterator);
// The next row into rows->row: the sort's next, or without a sort the
// iterator's (1 when it warned); 0 or 100, or -1.
int catalog_rows_next(CatalogRows* rows, Statement* statement, DALIterator* iterator);
// A column (from 1) of the row read last.
const dm_cell* catalog_rows_cell(const CatalogRows* rows, int32_t column);
// The same as a text or an integer; false for NULL (or another type).
bool catalog_rows_text(const CatalogRows* rows, int32_t column, std::string_view* out);
bool catalog_rows_integer(const CatalogRows* rows, int32_t column, int32_t* out);
void catalog_rows_close(CatalogRows* rows, mem_handle* memory);
