// The schema store: a MongoDB database of its own, on the schema endpoint,
// whose collections `tables`, `columns` and `index` say which SQL tables
// exist and how their columns and keys map onto collections and fields.
// With a schema endpoint every lookup and catalog answer of the MongoDB
// back-end comes from here instead of sampling.
#pragma once

#include "mg_kdx.h"

// The schema database's collections.
#define MD_TABLES "tables"
#define MD_COLUMNS "columns"
#define MD_INDEX "index"

// Makes sure the three collections exist; each one created here gets its
// unique indexes. Collections that exist are used as they are. Run before
// the first table definition of a connection, never at connect: naming a
// schema database must not make one. Failures are posted on `statement`
// (the connection when null).
int init_schema(KDXHandle* handle, void* statement);
// The connect-time look at the schema database: KDX_SUCCESS when it
// describes a table, KDX_SUCCESS_WITH_INFO with a warning (01000) naming it
// when it does not exist or describes none, KDX_ERROR (posted) when it
// cannot be read.
int check_schema_database(KDXHandle* handle);
// One collection: created when missing (*created then 1).
int ensure_schema_collection(KDXHandle* handle, void* statement, const char* name, int* created);
// Whether a collection of the database exists (*exists); KDX_ERROR, posted
// on `statement` (the connection when null), when the server cannot say.
int md_collection_exists(KDXHandle* handle, void* statement, mongoc_database_t* database, const char* name,
                         bool* exists);

// A table's description from the store, or null with the diagnostic posted
// on `statement` (the connection when none). The caller frees it with
// kdx_release_table_schema.
KDXTableSchema* extract_md_schema(KDXHandle* handle, void* statement, const char* table, const char* catalog);

// A table's description as the statement that runs reads it: read from
// the store once per statement, then shared by its lookups and scans (the
// handle's schema cache). Null with the diagnostic posted; given back with
// kdx_release_table_schema and the keep-cached flag.
KDXTableSchema* md_table_schema(KDXHandle* handle, void* statement, const char* table, const char* catalog);
// A statement begins, or a table definition changed the store: the
// descriptions read so far are not handed out again (those in use are
// freed when their last use ends), so that the store is read afresh.
void md_forget_descriptions(KDXHandle* handle);

// The table a name (as kdx_fold_name made it, in *table) finds in the
// store's catalog: that name, or else, for an unquoted name where case does
// not decide (kdx_name_any_case), the one table whose name differs only in
// case, written to *table. KDX_TABLE_NOT_FOUND when none; KDX_ERROR
// (posted on `statement`) when ambiguous or the store fails.
int md_resolve_table(KDXHandle* handle, void* statement, const std::string& catalog, int32_t quoted,
                     std::string* table);

int MD_KDXGetTableInfo(void* statement, KDXHandle* handle, const KDXQualifiedName& name, KDXTableInfo* out);

// The key of a table already described: the primary-key columns of the
// store that are among the table's columns, in key order.
int MD_KDXTablePKInfo(KDXHandle* handle, KDXKeyDescription* key, const KDXTableInfo* table,
                      const KDXColumnInfo* columns);

// The catalog forms. Texts come with a byte length or SQL_NTS; a null text
// is not given.
int MD_KDXTables(KDXIterator* iterator, const CatalogArgs& args);
int MD_KDXColumns(KDXIterator* iterator, const CatalogArgs& args);
int MD_KDXPrimaryKeys(KDXIterator* iterator, const CatalogArgs& args);
int MD_KDXSpecialColumns(KDXIterator* iterator, const CatalogArgs& args);
int MD_KDXStatistics(KDXIterator* iterator, const CatalogArgs& args);

// The fetch and column-value steps of the store's iterator modes, called by
// KDXFetch and KDXGetData.
int md_fetch(KDXIterator* iterator);
int md_get_data(KDXIterator* iterator, int32_t column, void* buffer, int64_t buffer_length, int64_t* out_length);

// Table definitions (md_schema_ddl.cpp). The catalog of a table record is
// the data source's database when empty; each result is KDX_SUCCESS,
// KDX_SUCCESS_WITH_INFO (a warning posted) or KDX_ERROR (posted).
int MD_KDXCreateTable(KDXIterator* iterator, const KDXTableInfo* table, int32_t column_count,
                      const ColumnDefinition* columns, int32_t key_count, const ColumnDefinition* keys,
                      int32_t constraint_count, const TableConstraint* constraints);
int MD_KDXDropTable(KDXIterator* iterator, const KDXTableInfo* table);
int MD_KDXCreateIndex(KDXIterator* iterator, const KDXTableInfo* table, const KDXTableInfo* index, int32_t non_unique,
                      int32_t key_count, const IndexColumn* keys);
int MD_KDXDropIndex(KDXIterator* iterator, const KDXTableInfo* index, const KDXTableInfo* table);
int MD_KDXAddColumn(KDXIterator* iterator, const KDXTableInfo* table, int32_t column_count,
                    const ColumnDefinition* columns);
int MD_KDXDropColumn(KDXIterator* iterator, const KDXTableInfo* table, const char* column);

// The BSON type a new column of the SQL type is declared with, and whether
// the type keeps a length.
int32_t sql_to_bson_type(int32_t sql_type);
bool has_length(int32_t sql_type);

// Whether a field path from the store can be used as a key of a filter,
// projection or update: non-empty components, none starting with "$"
// (which the server would read as an operator).
bool md_valid_field_path(const std::string& path);

// Helpers shared by the store's reading side and its table definitions.
mongoc_collection_t* md_open_collection(KDXHandle* handle, const char* name);
bool md_field_text(const bson_t* document, const char* field, std::string* out);
bool md_field_is_true(const bson_t* document, const char* field);
const char* md_result_name(int result);

// A stored column's ODBC sizes.
TypeSizes md_type_sizes(int32_t sql_type, int32_t length, int32_t precision, int32_t scale);
