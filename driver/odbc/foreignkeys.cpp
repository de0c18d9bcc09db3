// SQLForeignKeys and SQLForeignKeysW: the foreign keys between two tables.
#include "catalogs.h"

namespace {

// Gathers six names into one CatalogArgs and runs catalog_internal on it, under the same function
// id for both entries. The entries differ in how a name becomes text: the narrow one calls
// catalog_text for each name, the wide one converts all six together and may refuse them. Both
// hand catalog_finish to stmt_async_entry to complete the call.
const char source[] = "foreignkeys";

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                 SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                 SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                 SQLSMALLINT NameLength6) {
    // Each %S takes two arguments, a text and its length, so the seven conversions here consume
    // thirteen arguments. Adding or dropping a name means changing both sides.
    return stmt_async_entry(ODBC_CALL("SQLForeignKeys", SQL_API_SQLFOREIGNKEYS, "( %h, %S, %S, %S, %S, %S, %S )",
                                      StatementHandle, PKCatalogName, static_cast<int>(NameLength1), PKSchemaName,
                                      static_cast<int>(NameLength2), PKTableName, static_cast<int>(NameLength3),
                                      FKCatalogName, static_cast<int>(NameLength4), FKSchemaName,
                                      static_cast<int>(NameLength5), FKTableName, static_cast<int>(NameLength6)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // The braces value-initialise the struct, so a field this call
                                // does not set holds zero or its default, not leftover stack
                                // contents.
                                CatalogArgs args{};
                                // The fields without a prefix carry the primary key's table and
                                // the fk_ fields the foreign key's. Swapping the groups would turn
                                // the question round.
                                args.catalog = catalog_text(PKCatalogName, NameLength1);
                                args.schema = catalog_text(PKSchemaName, NameLength2);
                                args.table = catalog_text(PKTableName, NameLength3);
                                args.fk_catalog = catalog_text(FKCatalogName, NameLength4);
                                args.fk_schema = catalog_text(FKSchemaName, NameLength5);
                                args.fk_table = catalog_text(FKTableName, NameLength6);
                                return catalog_internal(stmt, SQL_API_SQLFOREIGNKEYS, args);
                            });
}

// The lambda captures the arguments by reference, so it may run only while this call is still on
// the stack.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                  SQLWCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLWCHAR* PKTableName,
                                  SQLSMALLINT NameLength3, SQLWCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                  SQLWCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLWCHAR* FKTableName,
                                  SQLSMALLINT NameLength6) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLForeignKeysW", SQL_API_SQLFOREIGNKEYS,
                                      "( %h, %p, %i, %p, %i, %p, %i, %p, %i, %p, %i, %p, %i )", StatementHandle,
                                      static_cast<void*>(PKCatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(PKSchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(PKTableName), static_cast<int>(NameLength3),
                                      static_cast<void*>(FKCatalogName), static_cast<int>(NameLength4),
                                      static_cast<void*>(FKSchemaName), static_cast<int>(NameLength5),
                                      static_cast<void*>(FKTableName), static_cast<int>(NameLength6)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                // Declared before texts, which is given the addresses of its
                                // fields.
                                CatalogArgs args{};
                                wide_catalog_texts texts({{&args.catalog, PKCatalogName, NameLength1},
                                                          {&args.schema, PKSchemaName, NameLength2},
                                                          {&args.table, PKTableName, NameLength3},
                                                          {&args.fk_catalog, FKCatalogName, NameLength4},
                                                          {&args.fk_schema, FKSchemaName, NameLength5},
                                                          {&args.fk_table, FKTableName, NameLength6}});
                                // Half of a surrogate pair, such as D800 with no low half after
                                // it, has no valid conversion. One such name among the six ends
                                // the call here with a diagnostic, before catalog_internal is
                                // entered.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLFOREIGNKEYS, args);
                            });
}
