// SQLStatistics and SQLStatisticsW: a table's indexes and statistics.
#include "catalogs.h"

namespace {

const char source[] = "statistics";

// Sets just the two numeric arguments. The braces value-initialise the rest, so a field that a
// caller doesn't fill starts out zero or null. The name texts are left to the callers because the
// narrow and wide forms obtain them differently. Neither number is range-checked here.
CatalogArgs numbers(SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    CatalogArgs args{};
    args.unique = Unique;
    args.reserved = Reserved;
    return args;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    // Each %S in the trace format consumes two arguments, a text and its length, so six
    // placeholders take nine values. Keep the order of both in step. The work itself sits in the
    // lambda, which runs with the resolved statement.
    return stmt_async_entry(ODBC_CALL("SQLStatistics", SQL_API_SQLSTATISTICS, "( %h, %S, %S, %S, %i, %i )",
                                      StatementHandle, CatalogName, static_cast<int>(NameLength1), SchemaName,
                                      static_cast<int>(NameLength2), TableName, static_cast<int>(NameLength3),
                                      static_cast<int>(Unique), static_cast<int>(Reserved)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args = numbers(Unique, Reserved);
                                args.catalog = catalog_text(CatalogName, NameLength1);
                                args.schema = catalog_text(SchemaName, NameLength2);
                                args.table = catalog_text(TableName, NameLength3);
                                return catalog_internal(stmt, SQL_API_SQLSTATISTICS, args);
                            });
}

// Differs from the narrow form in how names are read: lengths count 16-bit units, and the trace
// shows addresses and lengths instead of the texts.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                 SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    // A poll of a running call never reaches the core: its texts are not read.
    return stmt_async_entry(ODBC_CALL("SQLStatisticsW", SQL_API_SQLSTATISTICS, "( %h, %p, %i, %p, %i, %p, %i, %i, %i )",
                                      StatementHandle, static_cast<void*>(CatalogName), static_cast<int>(NameLength1),
                                      static_cast<void*>(SchemaName), static_cast<int>(NameLength2),
                                      static_cast<void*>(TableName), static_cast<int>(NameLength3),
                                      static_cast<int>(Unique), static_cast<int>(Reserved)),
                            StatementHandle, catalog_finish, [&](Statement* stmt) {
                                CatalogArgs args = numbers(Unique, Reserved);
                                // Takes the addresses of the args fields, so args must be declared
                                // first. It stays a named local so that it lives until
                                // catalog_internal has returned; a temporary would be destroyed at
                                // the end of this statement.
                                wide_catalog_texts texts({{&args.catalog, CatalogName, NameLength1},
                                                          {&args.schema, SchemaName, NameLength2},
                                                          {&args.table, TableName, NameLength3}});
                                // A name with an unpaired surrogate, such as 0xD800 followed by a
                                // plain letter, ends the call here with a diagnostic on the
                                // statement, before catalog_internal runs.
                                if (!texts.ok()) return refuse_lone_surrogate(stmt->diag);
                                return catalog_internal(stmt, SQL_API_SQLSTATISTICS, args);
                            });
}
