// The MongoDB back-end's answers to the catalog functions when it presents
// the server itself (no schema store): databases are catalogs, "dbo" the
// only schema, collections tables, sampled fields columns, _id the key,
// and the server's indexes the statistics. Also the column-value
// conventions every catalog mode of the back-end shares.
#pragma once

#include "backend_common.h"
#include "mg_kdx.h"

#include <string>

// Iterator modes of these answers.
enum : uint32_t {
    KDX_MODE_CATALOGS = 2,
    KDX_MODE_SCHEMAS = 3,
    KDX_MODE_COLLECTIONS = 4,
    KDX_MODE_COLUMNS = 5,
    KDX_MODE_PRIMARY_KEY = 7,
    KDX_MODE_SPECIAL_COLUMN = 8,
    KDX_MODE_SYSTEM_INDEXES = 9,
    KDX_MODE_LIST_INDEXES = 16,
    KDX_MODE_TABLE_TYPES = 17,
};

// A catalog-function argument (byte length or SQL_NTS); false when the text
// is not given.
bool kdx_catalog_argument(const char* text, int32_t length, std::string* out);
// Drops every backslash: an escaped search pattern my\_table names my_table.
void kdx_remove_escapes(std::string* text);

bool kdx_is_catalog_mode(uint32_t mode);

// Each reads the members of its catalog function; the server has no
// schemas to tell apart, so a schema argument is not looked at but by
// SQLTables's list requests.
int KDXTables(KDXIterator* iterator, const CatalogArgs& args);
int KDXColumns(KDXIterator* iterator, const CatalogArgs& args);
int KDXPrimaryKeys(KDXIterator* iterator, const CatalogArgs& args);
int KDXSpecialColumns(KDXIterator* iterator, const CatalogArgs& args);
int KDXStatistics(KDXIterator* iterator, const CatalogArgs& args);
// Column privileges, table privileges and foreign keys: MongoDB has none.
int KDXNoCatalogRows(KDXIterator* iterator, const char* operation);

int kdx_catalog_fetch(KDXIterator* iterator);
int kdx_catalog_get_data(KDXIterator* iterator, int32_t column, void* buffer, int64_t buffer_length,
                         int64_t* out_length);

// What an SQLTables call asks for, by ODBC's rules: the catalog list
// ("%" catalog, empty schema and table), the schema list ("%" schema, empty
// catalog and table), the table-type list ("%" types, empty catalog, schema
// and table), or else a search. Empty means given and empty: a NULL
// argument is "any" and makes the call a search.
enum class kdx_tables_request { search, catalogs, schemas, table_types };
kdx_tables_request kdx_tables_request_of(const CatalogArgs& args);
// Starts the table-type list: one row per type a table of this back-end
// can have, with only TABLE_TYPE set. False when memory ran out (posted).
bool kdx_begin_table_types(KDXIterator* iterator);

// The table types of an SQLTables search that this back-end has rows for.
struct kdx_table_types {
    bool tables = true;
    bool system_tables = true;
};
// Reads an SQLTables type list ("TABLE", 'TABLE', "TABLE","VIEW", ...).
kdx_table_types kdx_parse_table_types(const char* types, int32_t types_length);
// "SYSTEM TABLE" for the server's own bookkeeping collections, else "TABLE".
const char* kdx_collection_type(const char* collection);

// The name of one document of a listCollections reply; false when it has
// none that a table could be named by.
bool kdx_listed_collection_name(const bson_t* document, std::string* name);

// Reads every document of an index listing (all batches) into `indexes`,
// an initialised document that receives them as elements "0", "1", ...
// KDX_SUCCESS; KDX_NO_DATA when the server does not know listIndexes;
// KDX_TABLE_NOT_FOUND when the collection does not exist; KDX_ERROR with
// *error filled for any other failure, also one that ends the listing after
// some documents were read.
int kdx_read_index_cursor(mongoc_cursor_t* cursor, bson_t* indexes, bson_error_t* error);
// What a failed index listing means, by the server's error code (the
// message differs from server to server): the three failures above.
int kdx_index_listing_failure(const bson_error_t& error);
// Starts the statistics rows over the index documents read (the iterator
// takes `indexes`, a heap document from bson_new). unique 0 (SQL_INDEX_UNIQUE)
// keeps only unique indexes; any other value keeps all.
void kdx_begin_index_rows(KDXIterator* iterator, owned_bson indexes, int32_t unique, uint32_t mode);
// The documents of a collection as the server's metadata counts them (no
// scan of the documents), or -1 when the server cannot say: the size the
// optimiser orders joins by. Nothing is posted.
int64_t kdx_collection_rows(KDXHandle* handle, const char* database, const char* collection);
// The CARDINALITY cell of a SQL_TABLE_STAT row: the rows, or NULL.
int kdx_put_table_rows(int64_t rows, void* buffer, int64_t buffer_length, int64_t* out_length);
// Starts the column rows of one collection over a description the iterator
// then owns (released as with kdx_release_table_schema's keep-cached flag).
// False when memory ran out.
bool kdx_begin_column_rows(KDXIterator* iterator, KDXTableSchema* table, const char* database, const char* collection);
