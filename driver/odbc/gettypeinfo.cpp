// SQLGetTypeInfo and SQLGetTypeInfoW: the data types the data source offers.
#include "catalogs.h"

namespace {

// Both exports run one core through stmt_async_entry, with catalog_finish as the finishing step.
// The core passes the request on to catalog_internal, where the function id tells it apart from
// other catalog calls.
const char source[] = "gettypeinfo";

SQLRETURN get_type_info_internal(Statement* stmt, SQLSMALLINT data_type) {
    // The empty braces value-initialise the whole record, so the arguments this call does not have
    // reach catalog_internal with their defaults and not with stack leftovers.
    CatalogArgs args{};
    args.data_type = data_type;
    return catalog_internal(stmt, SQL_API_SQLGETTYPEINFO, args);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return stmt_async_entry(ODBC_CALL("SQLGetTypeInfo", SQL_API_SQLGETTYPEINFO, "( %h, %i )", StatementHandle,
                                      static_cast<int>(DataType)),
                            StatementHandle, catalog_finish,
                            [&](Statement* stmt) { return get_type_info_internal(stmt, DataType); });
}

// The call takes no text: the wide form is the same call.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return stmt_async_entry(ODBC_CALL("SQLGetTypeInfoW", SQL_API_SQLGETTYPEINFO, "( %h, %i )", StatementHandle,
                                      static_cast<int>(DataType)),
                            StatementHandle, catalog_finish,
                            [&](Statement* stmt) { return get_type_info_internal(stmt, DataType); });
}
