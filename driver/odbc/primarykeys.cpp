// SQLPrimaryKeys and SQLPrimaryKeysW: the columns of a table's primary key.
#include "catalogs.h"

namespace {

// Both entry points gather three names into a CatalogArgs and hand it to the shared catalog core,
// where the function identifier selects this catalog call. They run through the asynchronous
// statement entry with catalog_finish as its finishing step, and differ only in how the names are
// taken over.
const char source[] = "primarykeys";

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                 SQLSMALLINT NameLength3) {
    // Each %S of the trace format takes two arguments, a text and its length: one %h and three %S
    // cover the seven values given.
    return stmt_async_entry(ODBC_CALL("SQLPrimaryKeys", SQL_API_SQLPRIMARYKEYS, "( %h, %S, %S, %S )", StatementHandle,
                                      CatalogName, static_cast<int>(NameLength1), SchemaName,
                                      static_cast<int>(NameLength2), TableName, static_cast<int>(NameLength3)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // The empty braces give the members this call does not fill, such
                                // as procedure and column, a defined initial value.
                                CatalogArgs args{};
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                args.table = catalog_text(TableName, NameLength3);
                                return catalog_internal(stmt, SQL_API_SQLPRIMARYKEYS, args);
                            });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                  SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                  SQLSMALLINT NameLength3) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLPrimaryKeysW", SQL_API_SQLPRIMARYKEYS, "( %h, %p, %i, %p, %i, %p, %i )",
                                      StatementHandle, static_cast<void*>(CatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(SchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(TableName), static_cast<int>(NameLength3)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args{};
                                // Each entry pairs the member to fill with its source text and
                                // length. The entries hold addresses inside args, so args has to
                                // be declared first. As a named object, texts also stays alive
                                // until catalog_internal has returned.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.table, TableName, NameLength3}});
                                // A name that could not be converted ends the call here, before
                                // the catalog core sees args.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLPRIMARYKEYS, args);
                            });
}
