// Prints what SQLDescribeCol says of a statement's result columns, for the
// scripts of clients that read descriptions another way to compare with.
// Usage: describe_columns CONNECTION_STRING SQL
// One line per column, fields separated by tabs: name, SQL data type,
// column size and decimal digits, then the column's SQL_DESC_TYPE_NAME.
// Exits non-zero with the diagnostic on failure.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>

namespace {

int fail(SQLSMALLINT kind, SQLHANDLE handle, const char* what) {
    SQLCHAR state[6] = {}, message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(kind, handle, 1, state, &native, message, sizeof message, &length);
    std::fprintf(stderr, "describe_columns: %s failed: [%s] %s\n", what, state, message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: describe_columns CONNECTION_STRING SQL\n");
        return 2;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSMALLINT out = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, nullptr, 0, &out,
                                        SQL_DRIVER_NOPROMPT)))
        return fail(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS)))
        return fail(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[256] = {}, type_name[256] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, i, name, sizeof name, &length, &type, &size, &digits, &nullable)))
            return fail(SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
        if (!SQL_SUCCEEDED(SQLColAttribute(stmt, i, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &length, nullptr)))
            return fail(SQL_HANDLE_STMT, stmt, "SQLColAttribute");
        std::printf("%s\t%d\t%lu\t%d\t%s\n", reinterpret_cast<char*>(name), type, static_cast<unsigned long>(size),
                    digits, reinterpret_cast<char*>(type_name));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
