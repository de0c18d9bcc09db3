// SQLSpecialColumns and SQLSpecialColumnsW: the columns that identify a table's rows.
#include "catalogs.h"

namespace {

// Answers a request for a table's identifying columns by packing the arguments into a CatalogArgs
// and passing it to catalog_internal, which the function id tells which catalog call this is. The
// narrow and wide exports differ in how they take the three names: one passes each text with its
// length, the other converts from UTF-16 first and can refuse. Both go through stmt_async_entry
// with catalog_finish, so the call can also run asynchronously.
const char source[] = "specialcolumns";

// Fills in the numeric arguments that both exports share. The braces value-initialize the rest, so
// a CatalogArgs member this call does not use holds its default and not garbage.
CatalogArgs numbers(SQLUSMALLINT IdentifierType, SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
    CatalogArgs args{};
    args.identifier_type = IdentifierType;
    args.scope = Scope;
    args.nullable = Nullable;
    return args;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                    SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable) {
    // Each %S takes two arguments, a text and its length, so seven format items cover ten
    // arguments. Adding or dropping one without its partner would shift all that follow.
    return stmt_async_entry(ODBC_CALL("SQLSpecialColumns", SQL_API_SQLSPECIALCOLUMNS, "( %h, %i, %S, %S, %S, %i, %i )",
                                      StatementHandle, static_cast<int>(IdentifierType), CatalogName,
                                      static_cast<int>(NameLength1), SchemaName, static_cast<int>(NameLength2),
                                      TableName, static_cast<int>(NameLength3), static_cast<int>(Scope),
                                      static_cast<int>(Nullable)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args = numbers(IdentifierType, Scope, Nullable);
                                // The lengths go along unchanged, so catalog_text is what
                                // interprets a length such as SQL_NTS.
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                args.table = catalog_text(TableName, NameLength3);
                                return catalog_internal(stmt, SQL_API_SQLSPECIALCOLUMNS, args);
                            });
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLWCHAR* CatalogName,
                                     SQLSMALLINT NameLength1, SQLWCHAR* SchemaName, SQLSMALLINT NameLength2,
                                     SQLWCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                     SQLUSMALLINT Nullable) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLSpecialColumnsW", SQL_API_SQLSPECIALCOLUMNS,
                                      "( %h, %i, %p, %i, %p, %i, %p, %i, %i, %i )", StatementHandle,
                                      static_cast<int>(IdentifierType), static_cast<void*>(CatalogName),
                                      static_cast<int>(NameLength1), static_cast<void*>(SchemaName),
                                      static_cast<int>(NameLength2), static_cast<void*>(TableName),
                                      static_cast<int>(NameLength3), static_cast<int>(Scope),
                                      static_cast<int>(Nullable)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args = numbers(IdentifierType, Scope, Nullable);
                                // Writes the converted names into args through the member
                                // addresses, so args has to be declared first. The object stays in
                                // scope until catalog_internal has returned.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.table, TableName, NameLength3}});
                                // Half of a surrogate pair has no valid UTF-8 form. The call ends
                                // here, before any catalog work starts with a damaged name.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLSPECIALCOLUMNS, args);
                            });
}
