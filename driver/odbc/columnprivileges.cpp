// SQLColumnPrivileges and SQLColumnPrivilegesW: the privileges on a table's columns.
#include "catalogs.h"

namespace {

// Runs the column-privileges catalog function for narrow and wide callers. Each export packs
// catalog, schema, table and column names into a CatalogArgs and passes it to catalog_internal
// under the same function identifier, so the two differ only in how the texts are taken.
// stmt_async_entry surrounds both: it gets the lambda that starts the work and catalog_finish for
// a call whose job has ended.
const char source[] = "columnprivileges";

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    // Each %S takes a text and its length, so the pairs must stay together and in the order of the
    // format.
    return stmt_async_entry(ODBC_CALL("SQLColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES, "( %h, %S, %S, %S, %S )",
                                      StatementHandle, CatalogName, static_cast<int>(NameLength1), SchemaName,
                                      static_cast<int>(NameLength2), TableName, static_cast<int>(NameLength3),
                                      ColumnName, static_cast<int>(NameLength4)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // CatalogArgs serves all the catalog functions; the braces give
                                // the members not set below defined values instead of stray stack
                                // contents.
                                CatalogArgs args{};
                                // catalog_text copies nothing: the application's pointer and
                                // length go on as given, so a null pointer or SQL_NTS is left for
                                // the core to interpret.
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                args.table = catalog_text(TableName, NameLength3);
                                args.column = catalog_text(ColumnName, NameLength4);
                                return catalog_internal(stmt, SQL_API_SQLCOLUMNPRIVILEGES, args);
                            });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                       SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                       SQLSMALLINT NameLength3, SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLColumnPrivilegesW", SQL_API_SQLCOLUMNPRIVILEGES,
                                      "( %h, %p, %i, %p, %i, %p, %i, %p, %i )", StatementHandle,
                                      static_cast<void*>(CatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(SchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(TableName), static_cast<int>(NameLength3),
                                      static_cast<void*>(ColumnName), static_cast<int>(NameLength4)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args{};
                                // Fills the four arguments with UTF-8 copies that this object
                                // owns. It has to be a named local declared after args, so that
                                // the copies are still alive while catalog_internal reads them.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.table, TableName, NameLength3},
                                                          {&args.column, ColumnName, NameLength4}});
                                // Checked before the core is called, so that a name with half a
                                // surrogate pair fails the call and no catalog query is started
                                // for it.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLCOLUMNPRIVILEGES, args);
                            });
}
