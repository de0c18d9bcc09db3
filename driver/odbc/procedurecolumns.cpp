// SQLProcedureColumns and SQLProcedureColumnsW: the parameters and result columns of procedures.
#include "catalogs.h"

namespace {

// The calls here pass four names, the last one for a column, to the shared catalog core, which
// serves other catalog functions as well and is told by the function identifier which one is
// meant. The narrow entry wraps each name by itself, and the wide one converts them as a group
// that succeeds or fails as a whole. Both go through the asynchronous statement entry, so the work
// sits in a lambda that the entry decides to run.
const char source[] = "procedurecolumns";

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    // The nine values after the format string match one %h and four %S, since a %S uses up a text
    // and its length.
    return stmt_async_entry(ODBC_CALL("SQLProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS, "( %h, %S, %S, %S, %S )",
                                      StatementHandle, CatalogName, static_cast<int>(NameLength1), SchemaName,
                                      static_cast<int>(NameLength2), ProcName, static_cast<int>(NameLength3),
                                      ColumnName, static_cast<int>(NameLength4)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args{};
                                // Null pointers and unusual lengths are not tested here;
                                // catalog_text receives each pair as the application gave it.
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                // The third name goes to procedure and not to table, the member
                                // that SQLPrimaryKeys fills from the same position.
                                args.procedure = catalog_text(ProcName, NameLength3);
                                args.column = catalog_text(ColumnName, NameLength4);
                                return catalog_internal(stmt, SQL_API_SQLPROCEDURECOLUMNS, args);
                            });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                       SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                       SQLSMALLINT NameLength3, SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLProcedureColumnsW", SQL_API_SQLPROCEDURECOLUMNS,
                                      "( %h, %p, %i, %p, %i, %p, %i, %p, %i )", StatementHandle,
                                      static_cast<void*>(CatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(SchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(ProcName), static_cast<int>(NameLength3),
                                      static_cast<void*>(ColumnName), static_cast<int>(NameLength4)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args{};
                                // The order of the entries follows the parameter list, but the
                                // address in each entry decides where a text ends up. A wrong
                                // address would compile and search by the wrong name. Keep texts
                                // in the scope of the catalog_internal call, so that it lives as
                                // long as args is read.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.procedure, ProcName, NameLength3},
                                                          {&args.column, ColumnName, NameLength4}});
                                // One test covers all four names, so a single one that fails stops
                                // the call before any lookup.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLPROCEDURECOLUMNS, args);
                            });
}
