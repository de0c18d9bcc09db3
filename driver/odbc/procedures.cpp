// SQLProcedures and SQLProceduresW: the procedures a pattern names.
#include "catalogs.h"

namespace {

// A catalog, a schema and a procedure name are packed into a CatalogArgs and passed to the catalog
// core under this function's identifier. The narrow and the wide entry share that core and the
// asynchronous statement entry; the wide one adds a conversion step that can refuse the call.
const char source[] = "procedures";

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                SQLSMALLINT NameLength3) {
    // The lambda captures the parameters by reference and reads them only when the entry runs it,
    // whereas the trace arguments are listed up front.
    return stmt_async_entry(ODBC_CALL("SQLProcedures", SQL_API_SQLPROCEDURES, "( %h, %S, %S, %S )", StatementHandle,
                                      CatalogName, static_cast<int>(NameLength1), SchemaName,
                                      static_cast<int>(NameLength2), ProcName, static_cast<int>(NameLength3)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // Column stays at its initial value, which is how this call
                                // differs from SQLProcedureColumns apart from the identifier.
                                CatalogArgs args{};
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                args.procedure = catalog_text(ProcName, NameLength3);
                                return catalog_internal(stmt, SQL_API_SQLPROCEDURES, args);
                            });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                 SQLSMALLINT NameLength3) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLProceduresW", SQL_API_SQLPROCEDURES, "( %h, %p, %i, %p, %i, %p, %i )",
                                      StatementHandle, static_cast<void*>(CatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(SchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(ProcName), static_cast<int>(NameLength3)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // Declared ahead of texts because the conversion is given the
                                // addresses of its members.
                                CatalogArgs args{};
                                // The lengths are passed on as the application gave them, next to
                                // 16-bit texts, so the conversion has to interpret them, SQL_NTS
                                // included.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.procedure, ProcName, NameLength3}});
                                // The refusal is posted to the statement's own diagnostics, and
                                // its return code becomes the result of the call.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLPROCEDURES, args);
                            });
}
